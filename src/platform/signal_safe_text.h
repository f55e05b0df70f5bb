#pragma once
// Text built in a fixed buffer without allocating, for code that runs in a signal handler. What
// does not fit is cut off; the text stays NUL-terminated.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

template <size_t Capacity>
class SignalSafeText {
 public:
  SignalSafeText& Append(std::string_view text) {
    for (char c : text) Put(c);
    return *this;
  }
  SignalSafeText& AppendUnsigned(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) Put(digits[--count]);
    return *this;
  }
  // At least `width` digits, with leading zeros.
  SignalSafeText& AppendPadded(uint64_t value, int width) {
    uint64_t limit = 1;
    for (int i = 1; i < width; ++i) {
      limit *= 10;
      if (value < limit) Put('0');
    }
    return AppendUnsigned(value);
  }
  // "0x" and 16 hexadecimal digits.
  SignalSafeText& AppendHex(uint64_t value) {
    Append("0x");
    for (int shift = 60; shift >= 0; shift -= 4) Put("0123456789abcdef"[(value >> shift) & 0xF]);
    return *this;
  }

  const char* data() const { return buffer_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {buffer_, size_}; }

 private:
  void Put(char c) {
    if (size_ + 1 < Capacity) {
      buffer_[size_++] = c;
      buffer_[size_] = '\0';
    }
  }

  char buffer_[Capacity] = {};
  size_t size_ = 0;
};

}  // namespace platform
