#pragma once
// Switches the process locale for one test and restores it afterwards.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Every test that needs a locale fails loudly when it is missing (locales-all installs them).
#define REQUIRE_LOCALE(scoped) ASSERT_TRUE((scoped).ok()) << "locale not installed"
