#include "shell/process_counters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/program_layout.h"
#include "log_capture.h"
#include "shell/startup_config.h"
#include "support/temp_folder.h"

namespace {

// The counters are opened once per process; this is the only test of the program that opens
// them (ctest runs each test in a process of its own).
TEST(ProcessCountersTest, CountersThatCannotBeOpenedAreLoggedWithTheReasonAndCountNothing) {
  TempFolder program;
  TempFolder runtime;  // private to the user, as the program's runtime folder must be
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string name = runtime.path() + shell::ShareMemoryName(program.path()) + "-counters";
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);  // somebody else's to read: refused
  close(fd);
  LogCapture log;
  shell::OpenProcessCounters(common::ProgramLayout::Of(program.path()));
  shell::RaiseProcessCount();
  EXPECT_EQ(shell::ProcessCount(), 0);
  unlink(name.c_str());
  EXPECT_NE(log.Text().find("ERROR:process_counters.cpp"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find(
                name + " cannot be opened; processes are not counted: " + std::strerror(EPERM)),
            std::string::npos)
      << log.Text();
}

}  // namespace
