#pragma once
// The buffer a plugin writes its answer into, and its size.
#include <cstddef>
#include <string>
#include <string_view>

namespace Orv::Core {

// One MsgSize unit: 1,048,576 UTF-16 code units.
constexpr size_t kMsgSizeUnit = size_t{1} << 20;

struct AnswerBufferSize {
  size_t chars;  // code units of the buffer
  bool raised;   // the setting gave no room and the minimum of one unit is used instead
};

// MsgSize (read with commonFunction::StrToInt) times kMsgSizeUnit. A setting below 1 (0,
// negative, not a number) would leave no room even for the terminator, so it counts as 1.
AnswerBufferSize AnswerBufferSizeFor(const std::string& msgSize);

// The answer buffer of one plugin call. Its memory is reserved address space of which only the
// pages the plugin writes are committed, so a short answer costs a page or two whatever MsgSize
// says. A buffer given back is kept for a later call (a few are kept), its contents not cleared,
// as the plugin interface allows. When no new buffer can be mapped (an address-space limit), a
// call waits for one that another call gives back rather than failing; a thread that already
// holds a buffer (a nested call) does not wait.
//
// Thread-safety: instances belong to one thread; any number may exist at once.
class AnswerBuffer {
 public:
  // Throws std::bad_alloc when the buffer's byte size does not fit in 32 bits, or when no buffer
  // can be had and none is in use elsewhere to wait for.
  explicit AnswerBuffer(size_t chars);
  ~AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  char16_t* data() { return data_; }
  size_t size() const { return chars_; }

  // Places the terminator at outLength held to the buffer (below 0: at 0; past the end: on the
  // last code unit) and returns the text up to the first NUL.
  std::u16string TakeAnswer(int outLength);
  // The same text where it is: valid, and NUL-terminated at its end, until the buffer goes.
  std::u16string_view Answer(int outLength);

 private:
  char16_t* data_ = nullptr;
  size_t chars_ = 0;
};

}  // namespace Orv::Core
