#pragma once
// An owning reference to a script value of the JavaScriptCore GLib API. Holding one keeps the
// value (and its context) alive, so references are dropped as soon as their document goes.
// Web process main thread only.
#include <jsc/jsc.h>

#include <utility>

namespace Orv::WebProcess {

class JsValueRef {
 public:
  JsValueRef() = default;
  // Takes over a reference the caller owns.
  static JsValueRef Adopt(JSCValue* value) { return JsValueRef(value); }
  // Adds a reference of its own.
  static JsValueRef Share(JSCValue* value) {
    return JsValueRef(value ? JSC_VALUE(g_object_ref(value)) : nullptr);
  }
  JsValueRef(const JsValueRef& other) : value_(other.value_) {
    if (value_) g_object_ref(value_);
  }
  JsValueRef(JsValueRef&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  JsValueRef& operator=(JsValueRef other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~JsValueRef() {
    if (value_) g_object_unref(value_);
  }

  JSCValue* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  explicit JsValueRef(JSCValue* value) : value_(value) {}
  JSCValue* value_ = nullptr;
};

}  // namespace Orv::WebProcess
