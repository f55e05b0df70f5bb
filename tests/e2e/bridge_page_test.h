#pragma once
// Bridge pages report "BRIDGE <name> <value>" lines and "BRIDGE error ..." on any fault; a
// page that reported an error fails its test.
#include <string>

#include "page_test.h"

class BridgePageTest : public e2e::PageTest {
 protected:
  // The value of the page's report `name`, waited for.
  std::string Report(const std::string& name) {
    const auto value = folder_.WaitForPageReport("BRIDGE " + name + " ");
    return value ? *value : "<no report " + name + ">";
  }

  void TearDown() override {
    if (!program_) return;
    EXPECT_EQ(folder_.EngineLog().find("BRIDGE error "), std::string::npos) << folder_.EngineLog();
    EXPECT_EQ(StopProgram(), 1);
  }
};
