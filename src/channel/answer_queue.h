#pragma once
// The answers' way to the page: the answers, from whatever thread has them, written straight to
// the main browser's page's channel (page_channel.h), in order, length-framed (frame.h).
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

namespace Orv::Channel {

inline constexpr size_t kPendingMessages = 16384;
inline constexpr size_t kPendingBytes = size_t{64} << 20;
inline constexpr size_t kInFlightMessages = 4096;
inline constexpr size_t kInFlightBytes = size_t{16} << 20;
inline constexpr size_t kAckEveryMessages = 256;
inline constexpr size_t kAckEveryBytes = size_t{1} << 20;

class PageChannel;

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

// A channel's share of the queue's state; it belongs to the queue's lock.
struct AnswerWindow {
  size_t inFlightMessages = 0;
  size_t inFlightBytes = 0;
  bool writing = false;
  bool readingPaused = false;
  bool flushAsked = false;  // its reader is woken to write what is queued
};

// What a channel tells the queue (page_channel.cpp).
namespace AnswerQueue {
// Main thread: a new channel (shut down at once when the queue is closed).
void Adopt(const std::shared_ptr<PageChannel>& channel);
// The calling thread is a channel's reader (true): it never waits for room; or, for a while,
// not (false): it runs a plugin's call, which may wait like any worker's.
void BecomeReader(bool reader = true);
// Reader thread: the page is done with these answers.
void Acknowledge(const std::shared_ptr<PageChannel>& channel, size_t answers, size_t bytes);
// Reader thread: whether to take more requests now. While the queue is full the reader leaves
// them in the socket, so the page's process keeps what it sends beyond the bounds; it is woken
// when there is room again.
bool MayRead(const std::shared_ptr<PageChannel>& channel);
// Reader thread, woken: writes what waits.
void Flush(const std::shared_ptr<PageChannel>& channel);
// The channel carries nothing any more: its queue goes, waiting pushers return.
void Gone(const std::shared_ptr<PageChannel>& channel);
}  // namespace AnswerQueue

}  // namespace Orv::Channel
