/*
 * Keeps a truncated copy of the message in a fixed buffer, and the full text in a shared string
 * only when it was longer. Copies then share that string and never allocate.
 */
#include "common/base_exception.h"

#include <algorithm>
#include <cstring>

namespace base {

// For a 200-byte message, bytes 0 to 127 are copied, message_[128] gets the NUL, and text_ holds
// all 200 bytes.
Exception::Exception(const std::string& message) {
  const size_t n = std::min(message.size(), kMaxMessage);
  std::memcpy(message_, message.data(), n);
  message_[n] = '\0';
  if (message.size() > kMaxMessage) text_ = std::make_shared<const std::string>(message);
}

Exception::Exception(const Exception& other) noexcept : std::exception(other), text_(other.text_) {
  std::memcpy(message_, other.message_, sizeof message_);
}

Exception& Exception::operator=(const Exception& other) noexcept {
  if (this == &other) return *this;  // memcpy must not copy onto itself
  std::memcpy(message_, other.message_, sizeof message_);
  text_ = other.text_;
  return *this;
}

}  // namespace base
