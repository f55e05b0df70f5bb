// Requests under load and under limits: a burst of blocking plugin calls, no thread to be had,
// and the process ending with requests in flight.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/orv_core_api.h"
#include "core_test_support.h"
#include "platform/work_pool.h"
#include "support/thread_limit.h"

namespace {

using coretest::Responses;
using coretest::Results;
using Results16 = std::vector<std::u16string>;

void Post(const std::string& uid, const std::string& key, const std::string& action,
          const std::u16string& args) {
  OrvCorePostRequest(args.c_str(), uid.c_str(), key.c_str(), action.c_str());
}

class BlockingBurst : public coretest::CoreTest {};

TEST_F(BlockingBurst, EveryRequestIsAnsweredAndNoneWaitsForTheBlockedOnes) {
  // Each call blocks for 2 s; were they run a few at a time, the quick echo would wait.
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i) Post("burst", "slow", "sleep", u"2000");
  Post("burst-echo", "echo", "echo", u"not held up");
  const auto echo = Responses::WaitFor("burst-echo", 1);
  EXPECT_EQ(Results(echo), Results16{u"not held up"});
  EXPECT_LT(Responses::For("burst").size(), size_t{kRequests}) << "the echo came last";
  EXPECT_EQ(Results(Responses::WaitFor("burst", kRequests)), Results16(kRequests, u"slept"));
  EXPECT_GT(platform::SharedWorkPool().Counts().peakWorkers, size_t{2});
}

// Runs in a process of its own: the thread limit stays.
std::string NoThreadScenario() {
  if (std::string failure = threadlimit::LimitThreads(0); !failure.empty()) return failure;
  coretest::StartHostLog();
  coretest::StartCore();
  g_coreResponseCallback = &Responses::Callback;
  Post("alone", "echo", "echo", u"anyone there?");
  const auto replies = Results(Responses::WaitFor("alone", 1));
  if (replies != Results16{u"OnTaskAction other Err。"}) return "the request was not answered";
  const std::string log = coretest::HostLogText();
  if (log.find(":ERROR:") == std::string::npos ||
      log.find("no thread could run the request; msgId:alone, actionKey: echo") ==
          std::string::npos) {
    return "no ERROR line for the request: " + log;
  }
  return {};
}

TEST(NoThread, TheOneRequestGetsTheErrorReplyAndAnErrorLine) {
  EXPECT_IN_FRESH_PROCESS(NoThreadScenario);
}

std::string ThreadLimitAfterStartScenario() {
  coretest::StartHostLog();
  coretest::StartCore();
  g_coreResponseCallback = &Responses::Callback;
  // Loaded before the process leaves root: the build folder may be private to root.
  Post("warm-up", "slow", "sleep", u"0");
  if (Results(Responses::WaitFor("warm-up", 1)) != Results16{u"slept"}) return "no warm-up answer";
  if (std::string failure = threadlimit::LimitThreads(100000); !failure.empty()) return failure;
  if (!threadlimit::ThreadCanStart()) return "threads cannot start before the limit";
  // The resident workers have started; from now on no further thread can.
  for (int i = 0; i < 100 && platform::SharedWorkPool().Counts().workers < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (std::string failure = threadlimit::LimitThreads(0); !failure.empty()) return failure;
  constexpr int kRequests = 12;
  for (int i = 0; i < kRequests; ++i) Post("limited", "slow", "sleep", u"20");
  if (Results(Responses::WaitFor("limited", kRequests)) != Results16(kRequests, u"slept")) {
    return "requests were lost or failed under the thread limit";
  }
  return {};
}

TEST(NoThread, RequestsWaitForTheBusyWorkersWhenNoFurtherThreadCanStart) {
  EXPECT_IN_FRESH_PROCESS(ThreadLimitAfterStartScenario);
}

// The process ends the ordinary way (static destructors, exit handlers) while plugin calls
// block, more wait in the queue, and a plugin thread pushes.
[[noreturn]] void ExitWithRequestsInFlight() {
  coretest::StartHostLog();
  coretest::StartCore();
  g_coreResponseCallback = &Responses::Callback;
  for (int i = 0; i < 200; ++i) Post("in-flight", "slow", "sleep", u"500");
  Post("pushing", "pusher", "push", u"pushing|1000|0");
  Responses::WaitFor("pushing", 2);
  std::exit(0);
}

TEST(ShutDown, ExitWithRequestsInFlightIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithRequestsInFlight(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
