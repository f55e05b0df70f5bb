// A web process that asks for the bridge's channel again and again, with fresh tokens, costs the
// program no descriptors or threads beyond one channel, and the real page still gets its
// answers. A second extension in the web process (a test fixture) stands for a compromised one.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "bridge_pages.h"
#include "harness.h"

namespace {

using e2e::Display;
using e2e::Program;
using e2e::ProgramFolder;

size_t DescriptorsOf(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

long ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

TEST(BridgeChannelFloodTest, FreshTokensAgainAndAgainCostOneChannelAndTheRealPageIsAnswered) {
  Display display;
  ASSERT_TRUE(display.ok()) << "no Xvfb display";
  ProgramFolder folder;
  std::filesystem::copy_file(CHANNEL_FLOOD_EXTENSION,
                             folder.File("web-extension/channel_flood_extension.so"));
  folder.Write("bridge_lib.js", bridge_pages::kLibrary);
  folder.Write("flood.html", bridge_pages::Page(R"JS(
    var flood = await new Promise(function(resolve) {
      window.floodDone = function(answered, kept) { resolve(answered + ':' + kept); };
    });
    report('flood', flood);
    report('echo', await ask('after', 'echo', 'echo', 'still answered'));
  )JS"));
  folder.WriteSettings(
      {{"HomeUrl", {{"URL", "\\flood.html"}}}, {"ShellConfig", {{"WindowMaximize", "0"}}}});
  Program program(folder, display);
  // Each ask got a new channel: its two sockets and its media road.
  EXPECT_EQ(folder.WaitForPageReport("BRIDGE flood "), "300:900");
  EXPECT_EQ(folder.WaitForPageReport("BRIDGE echo "), "still answered");
  // Before: one channel, reader thread and media thread per ask, kept for good (940 descriptors
  // after 300 asks). A descriptor or a thread per ask left behind would pass 300.
  EXPECT_TRUE(e2e::Eventually([&] { return DescriptorsOf(program.pid()) < 300; }))
      << DescriptorsOf(program.pid()) << " descriptors";
  EXPECT_TRUE(e2e::Eventually([&] { return ThreadsOf(program.pid()) < 300; }))
      << ThreadsOf(program.pid()) << " threads";
  EXPECT_TRUE(program.Running()) << "the program ended on its own";
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
}

}  // namespace
