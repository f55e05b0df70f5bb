// The harness's copy of the program folder holds what ships, never what a run left there.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The run folder holds what ships (program, settings, store, plugin, an empty web-extension
// folder) and what a run leaves: an earlier log and a cookie file under temp/cache.
TEST(CopyShippedProgramTest, LeavesOutWhatARunLeftBehind) {
  TempFolder run("orv-run");
  for (const char* folder : {"logs", "temp/cache", "packages", "plugins/echo", "web-extension"}) {
    fs::create_directories(run / folder);
  }
  run.Write("Marovane", "program");
  run.Write("shell.ini", "[ShellConfig]\n");
  run.Write("packages/app.wpk", "store");
  run.Write("plugins/echo/echo.pln", "plugin");
  run.Write("logs/shell_2026-1-1.log", "banner of an earlier run");
  run.Write("temp/cache/orva-cookies.json", "{}");
  TempFolder copy("orv-copy");

  e2e::CopyShippedProgram(run.path(), copy.path());

  for (const char* shipped :
       {"Marovane", "shell.ini", "packages/app.wpk", "plugins/echo/echo.pln", "web-extension"}) {
    // Checking the empty web-extension folder shows that folders with nothing in them are copied
    // too.
    EXPECT_TRUE(fs::exists(copy / shipped)) << shipped;
  }
  // One file's content is compared, so a copy that only makes names fails.
  EXPECT_EQ(copy.Read("packages/app.wpk"), "store");
  // Whole folders must be absent, not just emptied.
  EXPECT_FALSE(fs::exists(copy / "logs"));
  EXPECT_FALSE(fs::exists(copy / "temp"));
}

}  // namespace
