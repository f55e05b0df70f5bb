#pragma once
// The buffer a plugin writes its answer into, and its size.
#include <cstddef>
#include <memory>
#include <string>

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

// The answer buffer of one plugin call on the calling thread. The thread keeps its buffer for its
// later calls, so a small answer does not pay for allocating and faulting in a large buffer on
// every request; the contents are not cleared in between, as the plugin interface allows. A
// nested call on the same thread gets a buffer of its own.
class AnswerBuffer {
 public:
  // Throws std::bad_alloc when the buffer's byte size does not fit in 32 bits or memory is short.
  explicit AnswerBuffer(size_t chars);
  ~AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  char16_t* data() { return data_; }
  size_t size() const { return chars_; }

  // Places the terminator at outLength held to the buffer (below 0: at 0; past the end: on the
  // last code unit) and returns the text up to the first NUL.
  std::u16string TakeAnswer(int outLength);

 private:
  char16_t* data_ = nullptr;
  size_t chars_ = 0;
  std::unique_ptr<char16_t[]> own_;  // set for a nested call only
  bool usesThreadBuffer_ = false;
};

}  // namespace Orv::Core
