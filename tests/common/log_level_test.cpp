/*
 * Checks that the program's log severity is trace only when the trace variable holds exactly "1",
 * and info when it is unset, "0", empty or any other text. Each case sets or clears the variable
 * before asking. TearDown clears it again, so later tests start with it unset.
 */
#include "common/log_level.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/logging.h"

namespace {

struct LevelCase {
  const char* value;  // null: the variable is not set
  int severity;
};

class ProgramLogSeverityTest : public testing::TestWithParam<LevelCase> {
 protected:
  void TearDown() override { unsetenv(common::kTraceVariable); }
};

TEST_P(ProgramLogSeverityTest, TraceOnlyWhenAskedForWithOne) {
  if (GetParam().value == nullptr) {
    unsetenv(common::kTraceVariable);
  } else {
    // The overwrite flag of 1 replaces any value left by an earlier case, so only this case's text
    // is seen.
    setenv(common::kTraceVariable, GetParam().value, 1);
  }
  EXPECT_EQ(common::ProgramLogSeverity(), GetParam().severity);
}

INSTANTIATE_TEST_SUITE_P(Values, ProgramLogSeverityTest,
                         testing::Values(LevelCase{nullptr, platform::logging::LOG_INFO},
                                         LevelCase{"1", platform::logging::LOG_TRACE},
                                         LevelCase{"0", platform::logging::LOG_INFO},
                                         LevelCase{"", platform::logging::LOG_INFO},
                                         LevelCase{"yes", platform::logging::LOG_INFO}));

}  // namespace
