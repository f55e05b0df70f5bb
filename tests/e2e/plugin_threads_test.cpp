// What plugins do to the program's threads and its end: requests that block hold at most the
// work pool's cap of threads, and a plugin that cannot unload does not keep the program from
// ending.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "bridge_pages.h"
#include "harness.h"

namespace {

using bridge_pages::Page;
using e2e::Eventually;
using namespace std::chrono_literals;

constexpr int kWorkPoolCap = 512;
// Threads the program may start for itself while the requests come (engine, GLib); far fewer
// than the requests beyond the cap.
constexpr int kOwnThreadsMargin = 32;
constexpr int kBlockedRequests = 1000;

int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

class PluginThreadsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "no Xvfb display"; }

  void Start(const std::string& body) {
    folder_.Write("bridge_lib.js", bridge_pages::kLibrary);
    folder_.Write("start.html", Page(body));
    folder_.WriteSettings(
        {{"HomeUrl", {{"URL", "\\start.html"}}}, {"ShellConfig", {{"WindowMaximize", "0"}}}});
    program_ = std::make_unique<e2e::Program>(folder_, display_);
  }

  std::string Report(const std::string& name) {
    const auto value = folder_.WaitForPageReport("BRIDGE " + name + " ");
    return value ? *value : "<no report " + name + ">";
  }

  // Lets the plugin's "wait" calls for `gate` answer.
  void OpenGate(const std::string& gate) { folder_.Write("plugins/gate/" + gate, ""); }

  e2e::Display display_;
  e2e::ProgramFolder folder_;
  std::unique_ptr<e2e::Program> program_;
};

TEST_F(PluginThreadsTest, BlockedRequestsHoldAtMostThePoolsCapOfThreadsAndAllAreAnswered) {
  std::string body = R"JS(
    report('ready', await ask('first', 'gate', 'waiting', ''));
    await ask('start', 'gate', 'wait', 'start');
    var answered = 0, wrong = 0, all = [];
    for (var i = 0; i < COUNT; i++) {
      all.push(ask('w' + i, 'gate', 'wait', 'open').then(function(text) {
        if (text !== 'opened') wrong++;
        answered++;
      }));
    }
    report('posted', COUNT);
    await Promise.all(all);
    report('answered', answered + ':' + wrong);
  )JS";
  for (size_t at; (at = body.find("COUNT")) != std::string::npos;) {
    body.replace(at, 5, std::to_string(kBlockedRequests));
  }
  Start(body);
  ASSERT_EQ(Report("ready"), "0");
  const int before = ThreadsOf(program_->pid());
  ASSERT_GT(before, 0);
  OpenGate("start");
  ASSERT_EQ(Report("posted"), std::to_string(kBlockedRequests));

  int most = 0;
  auto sample = [&] {
    most = std::max(most, ThreadsOf(program_->pid()));
    return false;
  };
  // The pool fills up to its cap; it is then watched a while longer for threads beyond it.
  EXPECT_TRUE(Eventually([&] {
    sample();
    return most >= before + kWorkPoolCap - 2 * kOwnThreadsMargin;
  }));
  Eventually(sample, 2s);
  EXPECT_LE(most, before + kWorkPoolCap + kOwnThreadsMargin);

  OpenGate("open");
  EXPECT_EQ(Report("answered"), std::to_string(kBlockedRequests) + ":0");
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(), 1);
}

// One plugin's calls all block, more of them than the pool has threads; a request to another
// plugin, posted after them, is still answered while they block, and they all are once the
// plugin lets go.
TEST_F(PluginThreadsTest, APluginThatHoldsThePoolLeavesThreadsToTheOthers) {
  constexpr int kHeld = 600;
  std::string body = R"JS(
    report('ready', await ask('first', 'gate', 'waiting', ''));
    var answered = 0, wrong = 0, all = [];
    for (var i = 0; i < COUNT; i++) {
      all.push(ask('h' + i, 'gate', 'wait', 'let-go').then(function(text) {
        if (text !== 'opened') wrong++;
        answered++;
      }));
    }
    report('other', await ask('other', 'echo', 'echo', 'not held up') + ':' + answered);
    await Promise.all(all);
    report('answered', answered + ':' + wrong);
  )JS";
  body.replace(body.find("COUNT"), 5, std::to_string(kHeld));
  Start(body);
  ASSERT_EQ(Report("ready"), "0");
  const int before = ThreadsOf(program_->pid());
  ASSERT_GT(before, 0);

  EXPECT_EQ(Report("other"), "not held up:0") << "the other plugin's request waited";
  const int most = ThreadsOf(program_->pid());
  EXPECT_LE(most, before + kWorkPoolCap + kOwnThreadsMargin);

  OpenGate("let-go");
  EXPECT_EQ(Report("answered"), std::to_string(kHeld) + ":0");
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(), 1);
}

// The page's plugin starts a thread its unloading waits for, then the program is asked to end.
struct EndCase {
  const char* name;
  bool bySignal;  // else the user closes the window and answers the question with OK
};

class PluginThatCannotUnloadTest : public PluginThreadsTest,
                                   public testing::WithParamInterface<EndCase> {};

TEST_P(PluginThatCannotUnloadTest, DoesNotKeepTheProgramFromEnding) {
  Start("report('hold', await ask('h', 'gate', 'hold', ''));");
  ASSERT_EQ(Report("hold"), "holding");
  if (GetParam().bySignal) {
    program_->Signal(SIGTERM);
  } else {
    const auto window = program_->WaitForMainWindow(display_);
    ASSERT_TRUE(window);
    display_.PressKeys(*window, {"alt+F4"});
    const auto question = display_.WaitForWindow({"--name", "^提示$"});
    ASSERT_TRUE(question);
    display_.PressKeys(*question, {"Return"});
  }
  EXPECT_EQ(program_->Wait(), 1);
  EXPECT_NE(folder_.ProgramLog().find("==========shell.log ending"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ends, PluginThatCannotUnloadTest,
                         testing::Values(EndCase{"Sigterm", true}, EndCase{"LastWindow", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
