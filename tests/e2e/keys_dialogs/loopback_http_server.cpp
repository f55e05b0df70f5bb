/*
 * Serves fixed HTTP answers on a loopback port chosen by the kernel. The constructor binds and
 * listens, then starts an accept thread that polls the listener alongside the read end of a stop
 * pipe. Each accepted socket gets its own thread running Answer, which reads one request path,
 * counts it, looks up the registered answer and writes one response before closing. The mutex
 * guards the answer table, the request counts and the thread list. The stop-pipe byte is never
 * read, so once written it wakes every poll on that pipe at once.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace e2e {
namespace {

// Loops because send may write fewer bytes than asked; an error or zero gives up and leaves the
// response short. MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Whether `fd` has something to read before `stop` does.
bool ReadableBefore(int fd, int stop) {
  pollfd waits[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  int ready;
  do {
    ready = poll(waits, 2, -1);
  } while (ready < 0 && errno == EINTR);
  // A readable stop pipe wins even when request bytes are also waiting, so shutdown is never
  // delayed by a pending request.
  return ready > 0 && !waits[1].revents && waits[0].revents;
}

// The path of the request line "GET /path?query HTTP/1.1", without the query; nothing when the
// server stops first. The engine opens connections ahead of requests and keeps them until its
// idle timeout (a minute), so a read must not outlast the server.
std::optional<std::string> RequestPath(int fd, int stop) {
  std::string request;
  char buffer[2048];
  // Stops at the blank line ending the headers or past 64 KiB; a closed connection ends the loop
  // with what has arrived.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (!ReadableBefore(fd, stop)) return std::nullopt;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  // For "GET /a?b=1 HTTP/1.1": start is 3, end is 6, so substr(4, 2) gives "/a". Text with no
  // space yields an empty optional, which Answer closes without counting.
  const size_t start = request.find(' ');
  if (start == std::string::npos) return {};
  const size_t end = request.find_first_of(" ?", start + 1);
  return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port lets the kernel pick a free one, which getsockname reads back into port_.
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on the loopback interface");
  }
  port_ = ntohs(address.sin_port);
  // Started last, so the thread sees a listening socket and a set port.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  (void)write(stopPipe_[1], "x", 1);
  // The acceptor is joined first so no new connection thread is added while the list is swapped
  // out and joined.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

void LoopbackHttpServer::Serve(const std::string& path, HttpAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = std::move(answer);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackHttpServer::RequestsFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void LoopbackHttpServer::AcceptLoop() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents) return;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, connection] { Answer(connection); });
  }
}

void LoopbackHttpServer::Answer(int connection) {
  const std::optional<std::string> request = RequestPath(connection, stopPipe_[0]);
  if (!request) {
    close(connection);
    return;
  }
  const std::string& path = *request;
  HttpAnswer answer;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unknown paths are counted too.
    ++requests_[path];
    const auto found = answers_.find(path);
    if (found != answers_.end()) {
      // Copied so the lock is released before any blocking send or poll.
      answer = found->second;
      known = true;
    }
  }
  if (known && answer.kind == HttpAnswer::Kind::kNever) {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    // The connection stays open, with nothing sent, until the destructor writes to the stop pipe.
    poll(&stop, 1, -1);  // held until the server ends
    close(connection);
    return;
  }
  const std::string& body = known ? answer.body : std::string("not found");
  // A body cut short announces ten times its length and ends early.
  const size_t announced =
      answer.kind == HttpAnswer::Kind::kCutShort ? body.size() * 10 + 1000 : body.size();
  std::string head = "HTTP/1.1 " + (known ? answer.status : std::string("404 Not Found")) + "\r\n";
  head += "Content-Type: " + (known ? answer.contentType : std::string("text/plain")) + "\r\n";
  head += "Content-Length: " + std::to_string(announced) + "\r\n";
  for (const std::string& header : answer.headers) head += header + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  SendAll(connection, head + body);
  shutdown(connection, SHUT_RDWR);
  close(connection);
}

}  // namespace e2e
