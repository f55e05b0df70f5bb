/*
 * Builds and parses the channel's length-prefixed frames. Each Append writer calls Open, which
 * reserves a 4-byte length and writes the kind byte, then appends its fields; Close then fills in
 * the length, counted from after the prefix. The head writers compute that length ahead, because
 * their last field's bytes go out separately through the two-part SendWhole. FrameReader keeps a
 * mapped buffer whose unread bytes lie between start_ and end_: Space makes room, the caller
 * receives into it and calls Commit, and Next takes one whole frame at a time.
 */
#include "channel/frame.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

namespace Orv::Channel {
namespace {

constexpr size_t kLengthBytes = 4;

// Numbers go out in the machine's byte order through memcpy, which needs no alignment.
void AppendU32(std::string& out, uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

void AppendText(std::string& out, std::string_view text) {
  AppendU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

uint32_t ReadU32(const char* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// Starts a frame; Close fills in its length.
size_t Open(std::string& out, FrameKind kind) {
  const size_t at = out.size();
  AppendU32(out, 0);
  out.push_back(static_cast<char>(kind));
  return at;
}

void Close(std::string& out, size_t at) {
  // For a kind byte followed by one empty text field, the output grows by 4 + 1 + 4 bytes past
  // `at`, so the length is 5: the prefix does not count itself.
  const auto length = static_cast<uint32_t>(out.size() - at - kLengthBytes);
  std::memcpy(&out[at], &length, 4);
}

// Reads `count` text fields that fill `body` exactly.
bool ReadTexts(std::string_view body, std::string_view* fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (body.size() < kLengthBytes) return false;
    const uint32_t length = ReadU32(body.data());
    body.remove_prefix(kLengthBytes);
    if (body.size() < length) return false;
    fields[i] = body.substr(0, length);
    body.remove_prefix(length);
  }
  // Bytes left over after the expected fields make the frame broken, just as a field that runs
  // past the end does.
  return body.empty();
}

}  // namespace

void AppendRequest(std::string& out, std::string_view uid, std::string_view pluginKey,
                   std::string_view actionKey, std::string_view args) {
  const size_t at = Open(out, FrameKind::kRequest);
  AppendText(out, uid);
  AppendText(out, pluginKey);
  AppendText(out, actionKey);
  AppendText(out, args);
  Close(out, at);
}

void AppendAnswer(std::string& out, std::string_view uid, std::string_view result) {
  const size_t at = Open(out, FrameKind::kAnswer);
  AppendText(out, uid);
  AppendText(out, result);
  Close(out, at);
}

void AppendAnswerHead(std::string& out, std::string_view uid, size_t resultBytes) {
  // This is the same length Close would compute: the kind byte, two 4-byte prefixes, the uid and
  // the result still to be sent. A 3-byte uid with 10 result bytes gives 1 + 8 + 3 + 10 = 22.
  AppendU32(out, static_cast<uint32_t>(1 + 2 * kLengthBytes + uid.size() + resultBytes));
  out.push_back(static_cast<char>(FrameKind::kAnswer));
  AppendText(out, uid);
  AppendU32(out, static_cast<uint32_t>(resultBytes));
}

void AppendAck(std::string& out, uint32_t answers, uint64_t bytes) {
  const size_t at = Open(out, FrameKind::kAck);
  AppendU32(out, answers);
  char raw[8];
  std::memcpy(raw, &bytes, 8);
  out.append(raw, 8);
  Close(out, at);
}

void AppendCookie(std::string& out, std::string_view processId, std::string_view url,
                  std::string_view assigned) {
  const size_t at = Open(out, FrameKind::kCookie);
  AppendText(out, processId);
  AppendText(out, url);
  AppendText(out, assigned);
  Close(out, at);
}

void AppendMediaRead(std::string& out, std::string_view url, uint64_t offset, uint64_t length) {
  const size_t at = Open(out, FrameKind::kMediaRead);
  AppendText(out, url);
  AppendText(out, std::to_string(offset));
  AppendText(out, std::to_string(length));
  Close(out, at);
}

void AppendMediaData(std::string& out, std::string_view failure, uint64_t size,
                     std::string_view bytes) {
  const size_t at = Open(out, FrameKind::kMediaData);
  AppendText(out, failure);
  AppendText(out, std::to_string(size));
  AppendText(out, bytes);
  Close(out, at);
}

void AppendMediaDataHead(std::string& out, uint64_t size, size_t byteCount) {
  const std::string decimal = std::to_string(size);
  // There are three prefixes: the empty failure, the decimal size and the chunk. A size of 1000
  // with 512 bytes gives 1 + 12 + 4 + 512 = 529.
  AppendU32(out, static_cast<uint32_t>(1 + 3 * kLengthBytes + decimal.size() + byteCount));
  out.push_back(static_cast<char>(FrameKind::kMediaData));
  AppendText(out, {});
  AppendText(out, decimal);
  AppendU32(out, static_cast<uint32_t>(byteCount));
}

bool SendWhole(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL, a peer that has closed gives an error return instead of a signal; a send
    // of zero bytes also counts as failure.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SendWhole(int fd, std::string_view head, std::string_view tail) {
  while (!head.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(tail.data()), tail.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = tail.empty() ? 1 : 2;
    const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const size_t sent = static_cast<size_t>(n);
    // A write that stops inside the head trims the head and sends both parts again. Once the head
    // is out, whatever went beyond it is trimmed from the tail, and the rest of the tail goes
    // through the single-buffer SendWhole.
    if (sent < head.size()) {
      head.remove_prefix(sent);
      continue;
    }
    tail.remove_prefix(sent - head.size());
    head = {};
  }
  return SendWhole(fd, tail);
}

size_t MaxFrameBytes(FrameKind kind) {
  constexpr size_t kKind = 1;
  constexpr size_t kDecimal = kLengthBytes + 20;  // a text field holding a 64-bit number
  switch (kind) {
    case FrameKind::kAck:
      return kKind + 4 + 8;
    case FrameKind::kMediaRead:
      return kKind + kLengthBytes + kMaxUrlBytes + 2 * kDecimal;
    case FrameKind::kMediaData:
      return kKind + kLengthBytes + kMaxFailureBytes + kDecimal + kLengthBytes + kMediaChunkBytes;
    case FrameKind::kRequest:
    case FrameKind::kAnswer:
    case FrameKind::kCookie:
      return kMaxFrameBytes;
  }
  return 0;  // an unknown kind holds nothing
}

std::optional<uint64_t> DecimalField(std::string_view field) {
  uint64_t value = 0;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  // An empty field, a sign, a space or trailing characters all yield nothing, and so does a value
  // beyond the 64-bit range.
  if (field.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

FrameReader::FrameReader(std::initializer_list<FrameKind> carried) : carried_(0) {
  // Each kind sets the bit at its own value, so kRequest (1) and kCookie (4) give the mask
  // 0b10010.
  for (FrameKind kind : carried) carried_ |= uint32_t{1} << static_cast<uint8_t>(kind);
}

bool FrameReader::Carries(FrameKind kind) const {
  const auto bit = static_cast<uint8_t>(kind);
  // Kind values of 32 and above have no bit in the mask and are refused rather than shifted out of
  // range.
  return bit < 32 && (carried_ >> bit & 1) != 0;
}

FrameReader::~FrameReader() {
  if (buffer_ != nullptr) munmap(buffer_, capacity_);
}

FrameReader& FrameReader::operator=(FrameReader&& other) noexcept {
  if (this == &other) return *this;
  if (buffer_ != nullptr) munmap(buffer_, capacity_);
  carried_ = other.carried_;
  buffer_ = std::exchange(other.buffer_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  start_ = std::exchange(other.start_, 0);
  end_ = std::exchange(other.end_, 0);
  return *this;
}

char* FrameReader::Space(size_t least) {
  if (start_ == end_) start_ = end_ = 0;
  if (capacity_ - end_ >= least) return buffer_ + end_;
  // Bytes already taken at the front are reclaimed by moving the unread rest down before the
  // buffer grows.
  if (start_ > 0) {
    std::memmove(buffer_, buffer_ + start_, Buffered());
    end_ -= start_;
    start_ = 0;
  }
  if (capacity_ - end_ >= least) return buffer_ + end_;
  // Doubling keeps the growth of a long frame to a few remappings; what it reaches is bounded
  // by what arrived.
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // With 300 KiB buffered at offset 0 and `least` at 256 KiB, `wanted` is max(556, 600) KiB,
  // rounded up to whole pages.
  const size_t wanted = (std::max(end_ + least, 2 * end_) + page - 1) / page * page;
  void* grown = buffer_ == nullptr ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : mremap(buffer_, capacity_, wanted, MREMAP_MAYMOVE);
  // On failure mremap leaves the old mapping in place, so buffer_ and capacity_ are still
  // consistent.
  if (grown == MAP_FAILED) throw std::bad_alloc();
  buffer_ = static_cast<char*>(grown);
  capacity_ = wanted;
  return buffer_ + end_;
}

FrameReader::Status FrameReader::Next(Frame& frame) {
  if (Buffered() < kLengthBytes) return Status::kNeedMore;
  const uint32_t length = ReadU32(buffer_ + start_);
  // A zero length cannot hold even the kind byte, so it is broken at once instead of waited for.
  if (length == 0 || length > kMaxFrameBytes) return Status::kBroken;
  // The kind byte is checked as soon as it arrives, before the rest of the frame is buffered.
  if (Buffered() == kLengthBytes) return Status::kNeedMore;
  const auto kind = static_cast<FrameKind>(buffer_[start_ + kLengthBytes]);
  if (!Carries(kind) || length > MaxFrameBytes(kind)) return Status::kBroken;
  if (Buffered() - kLengthBytes < length) return Status::kNeedMore;
  std::string_view body(buffer_ + start_ + kLengthBytes, length);
  frame.kind = kind;
  body.remove_prefix(1);
  bool whole = false;
  switch (frame.kind) {
    case FrameKind::kRequest:
      whole = ReadTexts(body, frame.fields, 4);
      break;
    case FrameKind::kAnswer:
      whole = ReadTexts(body, frame.fields, 2);
      break;
    case FrameKind::kCookie:
    case FrameKind::kMediaRead:
    case FrameKind::kMediaData:
      whole = ReadTexts(body, frame.fields, 3);
      break;
    case FrameKind::kAck:
      // An acknowledgement has a fixed size: a 4-byte count and an 8-byte byte total, 12 bytes
      // after the kind byte.
      whole = body.size() == 12;
      if (whole) {
        frame.ackAnswers = ReadU32(body.data());
        std::memcpy(&frame.ackBytes, body.data() + 4, 8);
      }
      break;
  }
  if (!whole) return Status::kBroken;
  // A frame is consumed only when it is whole. A broken frame leaves start_ where it was, so later
  // calls stop at the same place.
  start_ += kLengthBytes + length;
  return Status::kFrame;
}

}  // namespace Orv::Channel
