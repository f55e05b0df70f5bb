#pragma once
// Points the log facility at a file of a temporary folder for one test.
#include <string>

#include "platform/logging.h"
#include "support/temp_folder.h"

class LogCapture {
 public:
  LogCapture() { platform::logging::Initialize({folder_ / "test.log", folder_ / "fallback.log"}); }
  ~LogCapture() { platform::logging::CloseLogFile(); }
  std::string Text() const { return folder_.Read("test.log"); }

 private:
  TempFolder folder_;
};
