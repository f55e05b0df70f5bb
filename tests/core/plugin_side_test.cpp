// The plugin side of the plugin interface, as the main program exports it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "common/OrvCorePlugin.h"
#include "platform/logging.h"
#include "platform/program_folder.h"
#include "support/today.h"

namespace {

// Do-nothing functions whose only use is to supply distinct addresses to store.
void FakeLog(int, const char*) {}
void FakeWLog(int, const char16_t*) {}
void FakeExec(const char*, const char16_t*) {}

// Records which of the three global callback slots are set, compared as a whole.
struct Stored {
  bool log, wlog, exec;
  bool operator==(const Stored&) const = default;
};

Stored StoredNow() {
  return {g_pfnPlnLog != nullptr, g_pfnPlnWLog != nullptr, g_pfnPlnExecCallback != nullptr};
}

// dlopen(nullptr) gives the main program's handle. dlsym must find all three entry points under
// these exact names, at the addresses the program itself uses, so plugins can reach them by name.
TEST(PluginSide, ProgramExportsTheEntryPoints) {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(dlsym(self, "PlnInitiliaze"), reinterpret_cast<void*>(&PlnInitiliaze));
  EXPECT_EQ(dlsym(self, "PlnSetParam"), reinterpret_cast<void*>(&PlnSetParam));
  EXPECT_EQ(dlsym(self, "PlnUnInitialize"), reinterpret_cast<void*>(&PlnUnInitialize));
}

// Each case first clears every slot with PlnUnInitialize, then calls PlnSetParam once. Only the
// exact upper-case names "LOG", "WLOG" and "EXEC_CALLBACK" fill their own slot. A differently
// cased name, a longer or shorter name, an empty name or a null name fills none.
TEST(PluginSide, SetParamStoresOnlyTheExactNames) {
  struct Case {
    const char* name;
    void* function;
    Stored stored;
  } cases[] = {
      {"LOG", reinterpret_cast<void*>(&FakeLog), {true, false, false}},
      {"WLOG", reinterpret_cast<void*>(&FakeWLog), {false, true, false}},
      {"EXEC_CALLBACK", reinterpret_cast<void*>(&FakeExec), {false, false, true}},
      {"log", reinterpret_cast<void*>(&FakeLog), {false, false, false}},
      {"LOGGER", reinterpret_cast<void*>(&FakeLog), {false, false, false}},
      {"EXEC", reinterpret_cast<void*>(&FakeExec), {false, false, false}},
      {"", reinterpret_cast<void*>(&FakeLog), {false, false, false}},
      {nullptr, reinterpret_cast<void*>(&FakeLog), {false, false, false}},
  };
  // The function is called through the dlsym result, the way a loaded plugin would find it.
  auto setParam =
      reinterpret_cast<PlnSetParamFunc>(dlsym(dlopen(nullptr, RTLD_NOW), "PlnSetParam"));
  ASSERT_NE(setParam, nullptr);
  for (const Case& c : cases) {
    PlnUnInitialize();
    setParam(c.name, c.function);
    EXPECT_EQ(StoredNow(), c.stored) << (c.name ? c.name : "(null)");
  }
  // A direct call at the end checks that the slot holds the very function passed.
  PlnSetParam("LOG", reinterpret_cast<void*>(&FakeLog));
  EXPECT_EQ(g_pfnPlnLog, &FakeLog);
}

// Clearing an already empty set of slots still returns 0 and leaves them empty.
TEST(PluginSide, UnInitializeForgetsEveryCallbackAndReturnsZero) {
  PlnSetParam("LOG", reinterpret_cast<void*>(&FakeLog));
  PlnSetParam("WLOG", reinterpret_cast<void*>(&FakeWLog));
  PlnSetParam("EXEC_CALLBACK", reinterpret_cast<void*>(&FakeExec));
  EXPECT_EQ(PlnUnInitialize(), 0);
  EXPECT_EQ(StoredNow(), (Stored{false, false, false}));
  EXPECT_EQ(PlnUnInitialize(), 0);
  EXPECT_EQ(StoredNow(), (Stored{false, false, false}));
}

// Month and day are written without zero padding.
TEST(PluginSide, DatesHaveNoLeadingZeros) {
  EXPECT_EQ(PlnFormatDate(2025, 3, 5), "2025-3-5");
  EXPECT_EQ(PlnFormatDate(2026, 12, 31), "2026-12-31");
  EXPECT_EQ(PlnFormatDate(2030, 10, 1), "2030-10-1");
}

// The plugin's date string must match the date in the log file name. After PlnInitiliaze, the
// current log file is the program's daily shell log, and the starting banner precedes any later
// entry.
TEST(PluginSide, InitializeLogsIntoTheProgramsDailyFile) {
  const std::u16string date = PlnGetDateString();
  EXPECT_EQ(std::string(date.begin(), date.end()), TodayAsLogDate());

  PlnInitiliaze();
  const std::string marker = "after the banner " + std::to_string(getpid());
  LOG(INFO) << marker;
  const std::string file =
      platform::ExecutableFolder().value() + "/logs/shell_" + TodayAsLogDate() + ".log";
  EXPECT_EQ(platform::logging::CurrentLogFile(), file);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The banner's rule lines are 45 '=' characters each.
  const std::string rule = std::string(45, '=') + "\n";
  const size_t start = text.str().find(
      ":INFO:OrvCorePlugin.h(138)] ========OrvCorePlugin.log starting===========\n");
  ASSERT_NE(start, std::string::npos) << text.str();
  EXPECT_NE(text.str().find(":INFO:OrvCorePlugin.h(137)] " + rule), std::string::npos);
  EXPECT_NE(text.str().find(":INFO:OrvCorePlugin.h(139)] " + rule), std::string::npos);
  // The marker follows the banner's starting line, so the banner was written first.
  EXPECT_GT(text.str().find(marker), start);
}

}  // namespace
