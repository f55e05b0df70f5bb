#pragma once
// The road of plugin answers to the main browser's page, from any thread, bounded at both ends.
//
// Answers queue here and the main thread sends them in order, in "Response" messages of one
// or more answers (uid, result, uid, result, ...). The web process acknowledges every chunk of
// answers once its page has run their callbacks (a message sent with a reply handler is
// answered by the engine when the page is done with it), so at most kInFlightMessages answers /
// kInFlightBytes are on their way at any time: a page that is busy stops the sending, not the
// window. Behind that, the queue holds at most
// kPendingMessages / kPendingBytes; a thread other than the main thread that pushes into a full
// queue waits until there is room. It does not wait while the main thread serves a page request
// (a plugin called there may need a lock the pusher holds), while no main browser exists (the
// answers are dropped then), or after shut-down; the main thread itself never waits.
#include <cstddef>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

inline constexpr size_t kPendingMessages = 16384;
inline constexpr size_t kPendingBytes = size_t{64} << 20;
inline constexpr size_t kInFlightMessages = 4096;
inline constexpr size_t kInFlightBytes = size_t{16} << 20;
inline constexpr size_t kAckEveryMessages = 256;
inline constexpr size_t kAckEveryBytes = size_t{1} << 20;

// Any thread. `result` is UTF-8.
void PushResponse(std::string uid, std::string result);
// Main thread: the view answers go to from now on (null: none; queued answers are dropped).
// Forgets what was on its way to the previous one. The first call names the main thread.
void SetResponseTarget(WebKitWebView* view);
// Main thread: a page request is being served on the main thread, where a plugin may need a
// lock a pushing thread holds; pushers do not wait meanwhile.
void EnterPageRequest();
void LeavePageRequest();
// Main thread: no answer goes anywhere any more; waiting pushers return.
void CloseResponses();

// Answers queued and answers on their way, for tests and benchmarks.
struct ResponseCounts {
  size_t pending = 0;
  size_t inFlight = 0;
};
ResponseCounts CountResponses();

}  // namespace Orv::Adapter
