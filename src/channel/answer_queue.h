#pragma once
// The bridge's road in the program: one private channel per web process (a socketpair whose
// other end the web process holds), a reader thread per channel that hands page requests and
// cookie assignments to their sinks, and the answers, from whatever thread has them, written
// straight to the main browser's page's channel, in order, length-framed
// (protocol/channel_frame.h).
//
// Bounds: at most kInFlightMessages answers / kInFlightBytes are on their way at any time (the
// web process acknowledges what its page is done with, every kAckEveryMessages answers or
// kAckEveryBytes); behind that at most kPendingMessages / kPendingBytes wait. A thread that
// pushes into a full queue waits until there is room, so a page that stops reading stops the
// writers; the main thread and the channels' readers never wait: what they push into a full
// queue is dropped (and logged). With no target (no main browser, its process gone, shut down)
// answers are dropped and nobody waits. A writer sees a closed channel at once (no SIGPIPE).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Orv::Adapter {

inline constexpr size_t kPendingMessages = 16384;
inline constexpr size_t kPendingBytes = size_t{64} << 20;
inline constexpr size_t kInFlightMessages = 4096;
inline constexpr size_t kInFlightBytes = size_t{16} << 20;
inline constexpr size_t kAckEveryMessages = 256;
inline constexpr size_t kAckEveryBytes = size_t{1} << 20;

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

class PageChannel;

// Main thread: a new channel and its reader thread. *webEnd and *webAckEnd get the web process's
// ends (requests out and answers in; acknowledgements out), which the caller hands over and then
// closes. Null (and -1) when no socket can be made. While the answer queue is full the reader
// takes no more requests (the acknowledgements have their own socket, so they still arrive).
std::shared_ptr<PageChannel> OpenChannel(ChannelSinks sinks, int* webEnd, int* webAckEnd);
// Whether the channel still carries anything (its reader has not ended).
bool ChannelOpen(const PageChannel& channel);

// Any thread. uid and result are UTF-8.
void PushResponse(std::string uid, std::string result);
// Main thread: the channel answers go to from now on (null: none). Queued answers are dropped
// when it changes: they were for a page that is no longer the main page.
void SetResponseTarget(std::shared_ptr<PageChannel> channel);
// Main thread: no answer goes anywhere any more; waiting pushers return; every channel closes.
void CloseResponses();

// Answers queued and answers on their way, for tests and benchmarks.
struct ResponseCounts {
  size_t pending = 0;
  size_t inFlight = 0;
};
ResponseCounts CountResponses();

}  // namespace Orv::Adapter
