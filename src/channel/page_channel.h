#pragma once
// The program's end of the bridge's channel to one web process: a socketpair whose other end the
// web process holds, plus a second one for its acknowledgements, and a reader thread that hands
// page requests and cookie assignments to their sinks (frames: frame.h). The answers go out
// through the answer queue (answer_queue.h).
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "channel/answer_queue.h"
#include "channel/frame.h"

namespace Orv::Channel {

// Called on a channel's reader thread for each page request, in the order they were sent.
using RequestSink = void (*)(const std::string& uid, const std::string& pluginKey,
                             const std::string& actionKey, std::string_view args);
// Called on a channel's reader thread for each cookie assignment, in order with the requests:
// what a page assigned is taken before any request it made later.
using CookieSink = void (*)(const std::string& processId, const std::string& url,
                            const std::string& assigned);
struct ChannelSinks {
  RequestSink request = nullptr;  // null: requests are dropped
  CookieSink cookie = nullptr;    // null: assignments are dropped
};

// One web process's channel: its descriptors, and its share of the answer queue.
class PageChannel {
 public:
  PageChannel(int fd, int ackFd, int wakeFd, int tiedFd)
      : fd_(fd), ackFd_(ackFd), wakeFd_(wakeFd), tiedFd_(tiedFd) {}
  ~PageChannel() {
    close(fd_);
    close(ackFd_);
    close(wakeFd_);
    if (tiedFd_ >= 0) close(tiedFd_);
  }
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  int fd() const { return fd_; }
  int ackFd() const { return ackFd_; }
  int wakeFd() const { return wakeFd_; }
  // Asks the reader thread to write what is waiting (for a thread that must not write itself).
  void Wake() const {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
  // Ends the reader and every write in progress: both see the channel closed.
  void ShutDown() const {
    shutdown(fd_, SHUT_RDWR);
    shutdown(ackFd_, SHUT_RDWR);
    if (tiedFd_ >= 0) shutdown(tiedFd_, SHUT_RDWR);
  }

  // Blocks while the page is slow to read; false once the channel is closed.
  bool WriteAll(std::string_view bytes, std::string_view tail = {}) const {
    return SendWhole(fd_, bytes, tail);
  }
  // Bytes written that the web process has not read yet.
  size_t Unread() const {
    int bytes = 0;
    return ioctl(fd_, SIOCOUTQ, &bytes) == 0 && bytes > 0 ? static_cast<size_t>(bytes) : 0;
  }

  AnswerWindow window;  // the answer queue's
  // The one writer's (AnswerWindow::writing) bytes, kept so each write does not map them anew.
  std::string writeBuffer;
  std::atomic<bool> gone{false};

 private:
  const int fd_;
  const int ackFd_;
  const int wakeFd_;
  const int tiedFd_;
};

// Main thread: a new channel and its reader thread. *webEnd and *webAckEnd get the web process's
// ends (requests out and answers in; acknowledgements out), which the caller hands over and then
// closes. Null (and -1) when no socket can be made. While the answer queue is full the reader
// takes no more requests (the acknowledgements have their own socket, so they still arrive).
// `tiedFd` (taken over; -1: none) is a socket that ends with the channel: it is shut down when
// the channel is (the web process's media road goes with its channel).
// The reader thread holds the channel while it runs: once it ends (the web process closed its
// end, a malformed frame, CloseChannel) and nobody else holds it, its descriptors are closed.
std::shared_ptr<PageChannel> OpenChannel(ChannelSinks sinks, int* webEnd, int* webAckEnd,
                                         int tiedFd = -1);
// Whether the channel still carries anything (its reader has not ended).
bool ChannelOpen(const PageChannel& channel);
// Any thread: ends the channel; its reader hands it to the answer queue as gone.
void CloseChannel(const PageChannel& channel);

}  // namespace Orv::Channel
