#pragma once
// A test of pages in the real program: a private display, a temporary program folder and the
// program once the test starts it. The program must still run at the test's end (a page never
// ends it), and is then ended as the desktop would end it.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "harness.h"

namespace e2e {

class PageTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "no Xvfb display"; }
  void TearDown() override { StopProgram(); }

  // Ends the started program with SIGTERM; its exit code (nothing when none was started).
  std::optional<int> StopProgram() {
    if (!program_) return std::nullopt;
    EXPECT_TRUE(program_->Running()) << "the program ended early";
    program_->Signal(SIGTERM);
    const std::optional<int> code = program_->Wait();
    program_.reset();
    return code;
  }

  Display display_;
  ProgramFolder folder_;
  std::unique_ptr<Program> program_;
};

}  // namespace e2e
