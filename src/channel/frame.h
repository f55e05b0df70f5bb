#pragma once
// The frames of the bridge's private channel (a socketpair per web process): page requests and
// cookie assignments one way, answers and acknowledgements of answers the other way. Each frame is
// its length (4 bytes, the machine's order: both ends are on one machine), a kind byte and its
// fields; a text field is its length (4 bytes) and its bytes (UTF-8, NULs kept). A frame longer
// than kMaxFrameBytes, of an unknown kind, or whose fields do not fill it exactly is broken: the
// reader stops there. Reentrant; each reader is used by one thread.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace Orv::Channel {

enum class FrameKind : uint8_t {
  kRequest = 1,  // web -> program: uid, pluginKey, actionKey, args
  kAnswer = 2,   // program -> web: uid, result
  kAck = 3,      // web -> program: answers (count) and their bytes the page is done with
  kCookie = 4,   // web -> program: process id, page URL, assigned cookie text
  // The media road (a socket of its own): the web process's media source asks, the program
  // answers each read in turn.
  kMediaRead = 5,  // web -> program: orva URL, offset, length (decimal)
  kMediaData = 6,  // program -> web: failure (empty when read), the file's size (decimal), bytes
};

inline constexpr size_t kMaxFrameBytes = size_t{1} << 30;
// The most one media read returns: a store chunk, so each read decrypts one chunk.
inline constexpr size_t kMediaChunkBytes = size_t{1} << 20;
// The longest URL a media read may name (as long as browsers take).
inline constexpr size_t kMaxUrlBytes = size_t{2} << 20;
// The longest failure text a media answer may carry.
inline constexpr size_t kMaxFailureBytes = 4096;
// The longest frame of `kind` (its kind byte and fields): an acknowledgement is two numbers, a
// media read a URL and two numbers, media data a failure, a number and one chunk; requests,
// answers and cookie assignments carry what a page or a plugin made, up to kMaxFrameBytes.
size_t MaxFrameBytes(FrameKind kind);

void AppendRequest(std::string& out, std::string_view uid, std::string_view pluginKey,
                   std::string_view actionKey, std::string_view args);
void AppendAnswer(std::string& out, std::string_view uid, std::string_view result);
// An answer's frame up to its result, whose `resultBytes` bytes follow it on the socket: a long
// result goes out from where it is, not copied into the frame.
void AppendAnswerHead(std::string& out, std::string_view uid, size_t resultBytes);
void AppendAck(std::string& out, uint32_t answers, uint64_t bytes);
void AppendCookie(std::string& out, std::string_view processId, std::string_view url,
                  std::string_view assigned);
void AppendMediaRead(std::string& out, std::string_view url, uint64_t offset, uint64_t length);
void AppendMediaData(std::string& out, std::string_view failure, uint64_t size,
                     std::string_view bytes);
// A read piece's frame up to its bytes, whose `byteCount` bytes follow it on the socket: a chunk
// goes out from where it was read, not copied into the frame.
void AppendMediaDataHead(std::string& out, uint64_t size, size_t byteCount);
// Writes all of `bytes` to a blocking socket, waiting while it is full; false once the socket is
// closed (no SIGPIPE).
bool SendWhole(int fd, std::string_view bytes);
// The same for `head` followed by `tail`, in as few writes as the socket takes.
bool SendWhole(int fd, std::string_view head, std::string_view tail);
// A decimal field of a media frame; nothing when it is not one.
std::optional<uint64_t> DecimalField(std::string_view field);
// The bytes an answer counts for in the flow-control bounds.
inline size_t AnswerBytes(std::string_view uid, std::string_view result) {
  return uid.size() + result.size();
}

struct Frame {
  FrameKind kind = FrameKind::kAck;
  std::string_view fields[4];  // views into the reader's buffer, valid until its next Space()
  uint32_t ackAnswers = 0;
  uint64_t ackBytes = 0;
};

// Reads the frames of one socket. A frame's header is checked as soon as it is here: a kind the
// socket does not carry, or a length beyond what that kind can hold, is broken at once. The
// buffer grows only as bytes arrive (at most twice what is buffered, plus one read), never to
// what a header announces: a sender cannot make the reader hold memory it has not sent.
class FrameReader {
 public:
  enum class Status { kNeedMore, kFrame, kBroken };

  // Takes frames of every kind.
  FrameReader() = default;
  // Takes only frames of these kinds.
  explicit FrameReader(std::initializer_list<FrameKind> carried);
  ~FrameReader();
  FrameReader(FrameReader&& other) noexcept { *this = std::move(other); }
  FrameReader& operator=(FrameReader&& other) noexcept;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Where to put up to SpaceSize() (at least `least`) more bytes read from the channel; Commit
  // says how many arrived.
  char* Space(size_t least);
  size_t SpaceSize() const { return capacity_ - end_; }
  void Commit(size_t count) { end_ += count; }

  Status Next(Frame& frame);
  // Bytes received and not yet taken as frames.
  size_t Buffered() const { return end_ - start_; }
  // Bytes the reader holds room for.
  size_t Capacity() const { return capacity_; }

 private:
  bool Carries(FrameKind kind) const;

  uint32_t carried_ = ~uint32_t{0};  // bit n: kind n
  // Pages mapped for the reader and grown by remapping: a long frame's bytes are neither copied
  // nor zero-filled again as it grows, and only the pages its bytes reach are touched.
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace Orv::Channel
