#include "web_extension/web_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/logging.h"
#include "web_extension/allocator_trim.h"

namespace Orv::WebProcess {
namespace {

using Channel::AnswerBytes;
using Channel::AppendAck;
using Channel::AppendCookie;
using Channel::AppendRequest;
using Channel::FrameKind;

// Answers run per turn of the main loop, so input and drawing keep their turns in a flood: at
// most this many, for at most this long.
constexpr size_t kAnswersPerTurn = 1024;
constexpr gint64 kTurnMicros = 1000;
// The clock is read after each run of at most this many answers.
constexpr size_t kAnswersPerCheck = 128;
constexpr size_t kReadBytes = size_t{256} << 10;
// The bounds the program's writers keep (channel/answer_queue.h): acknowledge well before.
constexpr uint32_t kAckEveryAnswers = 256;
constexpr uint64_t kAckEveryBytes = uint64_t{1} << 20;
// And at the end of each turn that leaves at least this many answers unacknowledged, so the
// program's window opens again as soon as a flood's short turns are done, not only at the 256th.
constexpr uint32_t kAckAtTurnEnd = 32;
// The priority the engine's own main-loop work runs at (its run-loop dispatcher and timers):
// equal turns with it, so neither a flood of answers nor the page's own work starves the other.
constexpr int kEnginePriority = G_PRIORITY_HIGH_IDLE;

GSource* WatchFd(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer self) {
  GSource* source = g_unix_fd_source_new(fd, condition);
  // GLib's documented way: the fd source calls its callback as a GUnixFDSourceFunc.
  g_source_set_callback(source, G_SOURCE_FUNC(callback), self, nullptr);
  g_source_set_priority(source, kEnginePriority);
  g_source_attach(source, nullptr);
  return source;
}

int64_t ThreadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void Drop(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

void WebChannel::Attach(int fd, int ackFd) {
  if (fd_ >= 0) {
    close(fd);
    close(ackFd);
    return;
  }
  for (int end : {fd, ackFd}) {
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    fcntl(end, F_SETFD, FD_CLOEXEC);
  }
  fd_ = fd;
  ackFd_ = ackFd;
  lost_ = false;
  reader_ = FrameReader();
  unackedAnswers_ = 0;
  unackedBytes_ = 0;
  readSource_ = WatchFd(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &OnReadable, this);
  Flush();
}

void WebChannel::SendRequest(std::string_view uid, std::string_view pluginKey,
                             std::string_view actionKey, std::string_view args) {
  AppendRequest(out_, uid, pluginKey, actionKey, args);
  Queued();
}

void WebChannel::SendCookie(std::string_view processId, std::string_view url,
                            std::string_view assigned) {
  AppendCookie(out_, processId, url, assigned);
  Queued();
}

void WebChannel::Queued() {
  // Callbacks that ask again while answers are delivered are sent when the delivery ends, and
  // the requests of one hand-over when it ends.
  if (delivering_ || held_ > 0) return;
  Flush();
}

void WebChannel::HoldRequests() { ++held_; }

void WebChannel::ReleaseRequests() {
  if (held_ > 0 && --held_ == 0) Queued();
}

gboolean WebChannel::OnReadable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<WebChannel*>(data);
  // Setting the ready time wakes the main context even when it changes nothing.
  if (self->readyNow_) {
    g_source_set_ready_time(self->readSource_, -1);
    self->readyNow_ = false;
  }
  const gint64 started = g_get_monotonic_time();
  const int64_t startedCpu = ThreadCpuMicros();
  const uint64_t deliveredBefore = self->delivered_;
  self->delivering_ = true;
  const bool open = self->ReadAndDeliver();
  self->delivering_ = false;
  if (self->unackedAnswers_ >= kAckAtTurnEnd) self->AckDelivered();
  self->Flush();
  const bool delivered = self->delivered_ != deliveredBefore;
  if (delivered) {
    const gint64 took = g_get_monotonic_time() - started;
    self->turns_.longestMicros = std::max<int64_t>(self->turns_.longestMicros, took);
    self->turns_.longestCpuMicros =
        std::max(self->turns_.longestCpuMicros, ThreadCpuMicros() - startedCpu);
    ++self->turns_.turns;
    NoteAllocatorWork();
  }
  // What the callbacks left for later (an awaited answer's continuation) runs now rather than
  // in a later turn of the engine's loop; what it sends leaves at once. The page's own work,
  // as its callbacks' is when they run through the engine, so not timed as delivery.
  if (delivered && self->settle_) {
    self->HoldRequests();
    self->settle_();
    self->ReleaseRequests();
  }
  if (!open) {
    self->Close("the program closed the bridge's channel");
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

bool WebChannel::ReadAndDeliver() {
  const gint64 turnEnd = g_get_monotonic_time() + kTurnMicros;
  size_t delivered = 0;
  bool drained = false;
  std::vector<Frame> answers;
  for (;;) {
    // The answers already here go first, in runs of one uid.
    answers.clear();
    Frame frame;
    FrameReader::Status status = FrameReader::Status::kNeedMore;
    while (delivered + answers.size() < kAnswersPerTurn && answers.size() < kAnswersPerCheck &&
           (status = reader_.Next(frame)) == FrameReader::Status::kFrame) {
      if (frame.kind != FrameKind::kAnswer) return false;
      answers.push_back(frame);
    }
    if (answers.empty() && status == FrameReader::Status::kBroken) return false;
    if (!answers.empty()) {
      if (!DeliverRuns(answers)) return true;
      delivered += answers.size();
      if (delivered >= kAnswersPerTurn || g_get_monotonic_time() >= turnEnd) {
        // What is left runs in the next turn, even when nothing more arrives.
        g_source_set_ready_time(readSource_, 0);
        readyNow_ = true;
        return true;
      }
      continue;
    }
    if (drained) return true;
    char* space = reader_.Space(kReadBytes);
    const ssize_t n = recv(fd_, space, reader_.SpaceSize(), 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      drained = true;
      continue;
    }
    // A read that did not fill the space took all there was: what comes later wakes the
    // source again, so the turn needs no read that finds nothing.
    drained = static_cast<size_t>(n) < reader_.SpaceSize();
    reader_.Commit(static_cast<size_t>(n));
  }
}

bool WebChannel::DeliverRuns(const std::vector<Frame>& answers) {
  if (deliverFront_) {
    views_.clear();
    for (const Frame& frame : answers) views_.push_back({frame.fields[0], frame.fields[1]});
    for (size_t first = 0; first < views_.size();) {
      const size_t took = std::clamp<size_t>(deliverFront_(std::span(views_).subspan(first)), 1,
                                             views_.size() - first);
      // A callback may have closed the page's road; the frames' views are gone with it then.
      if (fd_ < 0) return false;
      size_t bytes = 0;
      for (size_t i = first; i < first + took; ++i) {
        bytes += AnswerBytes(views_[i].uid, views_[i].result);
      }
      CountDelivered(took, bytes);
      delivered_ += took;
      first += took;
    }
    return true;
  }
  std::vector<std::string_view> results;
  for (size_t first = 0; first < answers.size();) {
    const std::string_view uid = answers[first].fields[0];
    size_t end = first;
    size_t bytes = 0;
    results.clear();
    while (end < answers.size() && answers[end].fields[0] == uid) {
      results.push_back(answers[end].fields[1]);
      bytes += AnswerBytes(uid, answers[end].fields[1]);
      ++end;
    }
    deliver_(uid, results);
    // A callback may have closed the page's road; the frames' views are gone with it then.
    if (fd_ < 0) return false;
    CountDelivered(end - first, bytes);
    delivered_ += end - first;
    first = end;
  }
  return true;
}

void WebChannel::CountDelivered(size_t answers, size_t bytes) {
  unackedAnswers_ += static_cast<uint32_t>(answers);
  unackedBytes_ += bytes;
  if (unackedAnswers_ < kAckEveryAnswers && unackedBytes_ < kAckEveryBytes) return;
  AckDelivered();
}

void WebChannel::AckDelivered() {
  AppendAck(ackOut_, unackedAnswers_, unackedBytes_);
  unackedAnswers_ = 0;
  unackedBytes_ = 0;
}

void WebChannel::Flush() {
  if (fd_ < 0) return;
  if (!writeSource_ && !FlushTo(fd_, out_, outStart_, writeSource_, &OnWritable)) {
    Close("the bridge's channel could not be written");
    return;
  }
  if (!ackWriteSource_ &&
      !FlushTo(ackFd_, ackOut_, ackOutStart_, ackWriteSource_, &OnAckWritable)) {
    Close("the bridge's channel could not be written");
  }
}

bool WebChannel::FlushTo(int fd, std::string& out, size_t& start, GSource*& source,
                         GUnixFDSourceFunc then) {
  while (start < out.size()) {
    const ssize_t n = send(fd, out.data() + start, out.size() - start, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (start >= kReadBytes) {
        out.erase(0, start);
        start = 0;
      }
      source = WatchFd(fd, G_IO_OUT, then, this);
      return true;
    }
    if (n <= 0) return false;
    start += static_cast<size_t>(n);
  }
  out.clear();
  start = 0;
  return true;
}

gboolean WebChannel::OnWritable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<WebChannel*>(data);
  Drop(self->writeSource_);
  self->Flush();
  return G_SOURCE_REMOVE;
}

gboolean WebChannel::OnAckWritable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<WebChannel*>(data);
  Drop(self->ackWriteSource_);
  self->Flush();
  return G_SOURCE_REMOVE;
}

void WebChannel::Close(const char* why) {
  if (fd_ < 0) return;
  LOG(ERROR) << "【WebChannel】 " << why;
  // The sources go when their callbacks return; they are unreferenced here.
  Drop(readSource_);
  Drop(writeSource_);
  Drop(ackWriteSource_);
  close(fd_);
  close(ackFd_);
  fd_ = ackFd_ = -1;
  lost_ = true;
  readyNow_ = false;
  out_.clear();
  outStart_ = 0;
  ackOut_.clear();
  ackOutStart_ = 0;
}

}  // namespace Orv::WebProcess
