#include "core/answer_buffer.h"

#include <cctype>
#include <cstdint>
#include <new>

namespace Orv::Core {
namespace {

// The decimal number at the start of the text, as atoi reads it; saturated instead of overflowing.
long long ReadLeadingNumber(const std::string& text) {
  constexpr long long kCap = 1'000'000'000;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kCap) value = kCap;
  }
  return negative ? -value : value;
}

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
  const long long units = ReadLeadingNumber(msgSize);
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
