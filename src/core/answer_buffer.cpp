#include "core/answer_buffer.h"

#include <cstdint>
#include <new>

#include "common/common_function.h"

namespace Orv::Core {
namespace {

struct ThreadBuffer {
  std::unique_ptr<char16_t[]> data;
  size_t chars = 0;
  bool busy = false;
};

thread_local ThreadBuffer t_buffer;

// Room for at least the terminator, and a byte size that fits in 32 bits.
void CheckSize(size_t chars) {
  if (chars == 0 || chars > UINT32_MAX / sizeof(char16_t)) throw std::bad_alloc();
}

std::unique_ptr<char16_t[]> Allocate(size_t chars) {
  return std::unique_ptr<char16_t[]>(new char16_t[chars]);  // not cleared, not touched
}

}  // namespace

AnswerBufferSize AnswerBufferSizeFor(const std::string& msgSize) {
  const int units = commonFunction::StrToInt(msgSize);
  if (units < 1) return {kMsgSizeUnit, true};
  return {static_cast<size_t>(units) * kMsgSizeUnit, false};
}

AnswerBuffer::AnswerBuffer(size_t chars) : chars_(chars) {
  CheckSize(chars);
  if (t_buffer.busy) {
    own_ = Allocate(chars);
    data_ = own_.get();
    return;
  }
  if (t_buffer.chars != chars) {
    t_buffer.data.reset();
    t_buffer.chars = 0;
    t_buffer.data = Allocate(chars);
    t_buffer.chars = chars;
  }
  t_buffer.busy = true;
  usesThreadBuffer_ = true;
  data_ = t_buffer.data.get();
}

AnswerBuffer::~AnswerBuffer() {
  if (usesThreadBuffer_) t_buffer.busy = false;
}

std::u16string AnswerBuffer::TakeAnswer(int outLength) {
  size_t end = outLength < 0 ? 0 : static_cast<size_t>(outLength);
  if (end >= chars_) end = chars_ - 1;
  data_[end] = u'\0';
  return std::u16string(data_);
}

}  // namespace Orv::Core
