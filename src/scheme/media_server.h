#pragma once
// Media of "orva" URLs for <audio> and <video>: the engine's media pipeline plays only http(s)
// and blob sources, so the same routes are served over HTTP on 127.0.0.1, at an address that
// holds a secret made for this run. Bodies are streamed one store chunk at a time, with byte
// ranges. The server lives on the scheme worker thread; Start and the destructor may be called
// from any other thread.
#include <memory>
#include <string>

#include "scheme/client_scheme_handler.h"

namespace Orv::Adapter {

class MediaServer {
 public:
  // Listens on a free loopback port; nothing when no port can be had.
  static std::unique_ptr<MediaServer> Start(std::shared_ptr<const SchemeSettings> settings);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>/<secret>/media?src=": append the percent-encoded "orva" URL.
  const std::string& SourcePrefix() const { return prefix_; }

  struct State;

 private:
  explicit MediaServer(std::unique_ptr<State> state, std::string prefix);
  std::unique_ptr<State> state_;
  std::string prefix_;
};

// 32 random bytes from the kernel as 64 hexadecimal digits.
std::string MakeRunSecret();

}  // namespace Orv::Adapter
