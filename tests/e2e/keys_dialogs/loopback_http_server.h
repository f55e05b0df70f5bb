#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the end-to-end tests: fixed answers by path, and two
// misbehaving ones (an answer that never comes, a body cut short). One thread per connection;
// every connection is closed after its answer. Thread-safe.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct HttpAnswer {
  enum class Kind { kWhole, kNever, kCutShort };
  std::string status = "200 OK";
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::string> headers;  // extra "Name: value" lines
  Kind kind = Kind::kWhole;

  static HttpAnswer Page(std::string html) {
    HttpAnswer answer;
    answer.body = std::move(html);
    return answer;
  }
  static HttpAnswer Never() {
    HttpAnswer answer;
    answer.kind = Kind::kNever;
    return answer;
  }
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Before or while the program runs; unknown paths get 404.
  void Serve(const std::string& path, HttpAnswer answer);
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const;
  // How many requests for `path` (query ignored) have arrived so far.
  int RequestsFor(const std::string& path) const;

 private:
  void AcceptLoop();
  void Answer(int connection);

  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, HttpAnswer> answers_;
  std::map<std::string, int> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace e2e
