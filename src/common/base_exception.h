#pragma once
// Exceptions with a short narrow message: what() keeps at most 128 bytes of the text given;
// Text() keeps it whole, for the log (a loader's error names a path and a symbol).
#include <exception>
#include <memory>
#include <string>

namespace base {

class Exception : public std::exception {
 public:
  static constexpr size_t kMaxMessage = 128;

  explicit Exception(const std::string& message);
  Exception(const Exception& other) noexcept;
  Exception& operator=(const Exception& other) noexcept;
  ~Exception() override = default;

  const char* what() const noexcept override { return message_; }
  const char* Text() const noexcept { return text_ ? text_->c_str() : message_; }

 private:
  char message_[kMaxMessage + 1];
  std::shared_ptr<const std::string> text_;  // shared: copies must not throw
};

// The type the foundation and the plugin core throw.
class InternalErrorException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace base
