#pragma once
// The web process's end of the bridge's private channel: page requests and cookie assignments go
// out as frames, the program's answers come in and go to the page callbacks, and the process
// acknowledges what its pages are done with, which paces the program's writers. The socket is
// non-blocking and read from a source on the main loop; nothing here ever waits for the program.
// What is sent before the channel arrives waits here, in order. Web process main thread only.
#include <glib-unix.h>
#include <glib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channel/frame.h"
#include "web_extension/answer_view.h"
#include "web_extension/delivery_turns.h"

namespace Orv::WebProcess {

using Channel::Frame;
using Channel::FrameReader;

class WebChannel {
 public:
  // Runs the callbacks of answers in a row for one uid, in order.
  using Deliver = void (*)(std::string_view uid, const std::vector<std::string_view>& results);

  // Delivers the first of `answers` and as many after it as it can in one go, in order; the
  // count it took (at least 1).
  using DeliverFront = size_t (*)(std::span<const AnswerView> answers);

  // Runs at the end of each turn that delivered answers.
  using Settle = void (*)();

  explicit WebChannel(Deliver deliver, Settle settle = nullptr)
      : deliver_(deliver), settle_(settle) {}
  explicit WebChannel(DeliverFront deliver, Settle settle = nullptr)
      : deliverFront_(deliver), settle_(settle) {}
  WebChannel(const WebChannel&) = delete;
  WebChannel& operator=(const WebChannel&) = delete;

  // Takes over the process's ends of a new channel: `fd` carries requests out and answers in,
  // `ackFd` acknowledgements out.
  void Attach(int fd, int ackFd);
  bool Attached() const { return fd_ >= 0; }
  // Whether a channel was attached and has closed since.
  bool Lost() const { return lost_; }
  void SendRequest(std::string_view uid, std::string_view pluginKey, std::string_view actionKey,
                   std::string_view args);
  // A cookie assignment goes the requests' way, so the program has it before it answers any
  // request the page makes after it.
  void SendCookie(std::string_view processId, std::string_view url, std::string_view assigned);
  DeliveryTurns& Turns() { return turns_; }
  // Requests sent between these two leave together, at the second.
  void HoldRequests();
  void ReleaseRequests();

 private:
  // Sends what was queued, unless a delivery or a hand-over is under way.
  void Queued();
  static gboolean OnReadable(gint fd, GIOCondition condition, gpointer self);
  static gboolean OnWritable(gint fd, GIOCondition condition, gpointer self);
  static gboolean OnAckWritable(gint fd, GIOCondition condition, gpointer self);
  // False when the channel closed or broke.
  bool ReadAndDeliver();
  // False when a callback closed the channel.
  bool DeliverRuns(const std::vector<Frame>& answers);
  void CountDelivered(size_t answers, size_t bytes);
  // Queues the acknowledgement of every answer delivered so far.
  void AckDelivered();
  void Flush();
  // Writes what `out` holds from `start` on; false when the socket broke. Leaves `source` watching
  // for room when the socket is full.
  bool FlushTo(int fd, std::string& out, size_t& start, GSource*& source, GUnixFDSourceFunc then);
  void Close(const char* why);

  Deliver deliver_ = nullptr;
  DeliverFront deliverFront_ = nullptr;
  std::vector<AnswerView> views_;  // the answers of the run being delivered
  Settle settle_;
  int fd_ = -1;
  int ackFd_ = -1;
  GSource* ackWriteSource_ = nullptr;
  std::string ackOut_;
  size_t ackOutStart_ = 0;
  GSource* readSource_ = nullptr;
  GSource* writeSource_ = nullptr;
  int held_ = 0;  // hand-overs under way (HoldRequests)
  bool delivering_ = false;
  bool readyNow_ = false;  // the read source's ready time is set to run in the next turn
  bool lost_ = false;
  FrameReader reader_;
  std::string out_;
  size_t outStart_ = 0;
  uint32_t unackedAnswers_ = 0;
  uint64_t unackedBytes_ = 0;
  DeliveryTurns turns_;
  uint64_t delivered_ = 0;  // answers, ever
};

}  // namespace Orv::WebProcess
