// What the plugin core adds to a plugin call, measured with the echo test plugin:
//   direct   the plugin's PlnOnProcessMessage called straight, as a baseline;
//   1 / 8    OrvCorePostRequest to the response callback, with 1 and with 8 requests in flight,
//            each twice: with a caller that spins while it waits (the core's own cost) and with
//            one that sleeps on a condition variable, as the program's threads do (the cost a
//            real caller sees, its own wake-up included); a round trip ends when the caller
//            has seen the answer;
//   push     EXEC_CALLBACK (the host's OnExecCallback) to the response callback;
//   hop      a bare work item through the work pool, to show how much of a round trip is the
//            pool's thread wake-up rather than the core's own work (spinning and sleeping);
//   burst    10,000 requests to the slow test plugin, each blocking 20 ms, posted at once: all
//            answered?, the longest single OrvCorePostRequest call, the peak of pool threads.
//            Run three times in processes of their own: without a limit, under a thread limit
//            (as `ulimit -u`) and under an address-space limit (as `ulimit -v`).
//   quick    10,000 requests to the echo plugin posted at once, in a process of its own: the
//            time to the last answer and the peak of pool threads (quick calls need no thread
//            beyond a few; target: at most 2 per processor).
// Targets: the core adds at most 5 us at the median over the direct call with one request in
// flight, for either caller; a push takes under 5 us at the median; no post call in a burst takes
// over 1 ms; every request is answered in every case.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/OrvCorePlugin.h"
#include "core/orv_core_api.h"
#include "core/orv_core_pln_manager.h"
#include "platform/program_folder.h"
#include "platform/work_pool.h"
#include "support/thread_limit.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::u16string kArgs = u"{\"volume\":50,\"track\":\"a small request\"}";

// How the caller waits for answers.
enum class Wait { kSpin, kSleep };

std::vector<Clock::time_point> g_ends;            // when the response callback ran, by uid
std::unique_ptr<std::atomic<bool>[]> g_answered;  // by uid
std::atomic<int> g_done{0};
std::atomic<Wait> g_wait{Wait::kSpin};
std::mutex g_doneMutex;
std::condition_variable g_doneChanged;

void OnResponse(const char* uid, const char16_t* /*result*/) {
  const auto now = Clock::now();
  const size_t index = std::strtoul(uid, nullptr, 10);
  g_ends[index] = now;
  g_answered[index].store(true, std::memory_order_release);
  if (g_wait.load(std::memory_order_relaxed) == Wait::kSpin) {
    g_done.fetch_add(1, std::memory_order_release);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(g_doneMutex);
    g_done.fetch_add(1, std::memory_order_release);
  }
  g_doneChanged.notify_one();
}

// Returns once at least `count` answers are in: spinning, or asleep until an answer wakes it.
void AwaitDone(int count) {
  if (g_wait.load(std::memory_order_relaxed) == Wait::kSpin) {
    while (g_done.load(std::memory_order_acquire) < count) {
    }
    return;
  }
  std::unique_lock<std::mutex> lock(g_doneMutex);
  g_doneChanged.wait(lock, [count] { return g_done.load(std::memory_order_acquire) >= count; });
}

struct Stats {
  double median;
  double p99;
};

Stats Summarise(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::vector<std::string> Uids(size_t count) {
  std::vector<std::string> uids;
  for (size_t i = 0; i < count; ++i) uids.push_back(std::to_string(i));
  return uids;
}

Stats DirectCalls(int count) {
  const std::string path = platform::ExecutableFolder().value() + "/plugins/echo/echo.pln";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto process =
      module ? reinterpret_cast<PlnOnProcessMessageFunc>(dlsym(module, "PlnOnProcessMessage"))
             : nullptr;
  if (process == nullptr) {
    std::fprintf(stderr, "echo plugin not found at %s\n", path.c_str());
    std::exit(1);
  }
  auto buffer = std::make_unique<char16_t[]>(1 << 16);
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    int length = 0;
    const auto start = Clock::now();
    process("echo", kArgs.c_str(), buffer.get(), &length);
    micros.push_back(Micros(Clock::now() - start));
  }
  return Summarise(micros);
}

void ResetAnswers(int count) {
  g_ends.assign(count, {});
  g_answered = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(count));
  g_done.store(0);
}

// When the caller saw each answer: a round trip ends there, the caller's wake-up included.
class Seen {
 public:
  explicit Seen(int count) : at_(count) {}
  // Marks every answer in before `posted` that has not been seen yet.
  void Look(int posted) {
    const auto now = Clock::now();
    for (int i = firstUnseen_; i < posted; ++i) {
      if (at_[i] == Clock::time_point{} && g_answered[i].load(std::memory_order_acquire)) {
        at_[i] = now;
      }
    }
    while (firstUnseen_ < posted && at_[firstUnseen_] != Clock::time_point{}) ++firstUnseen_;
  }
  Clock::time_point operator[](int i) const { return at_[i]; }

 private:
  std::vector<Clock::time_point> at_;
  int firstUnseen_ = 0;
};

// Requests through the core with `inFlight` outstanding at any time; fills `perSecond`.
Stats RoundTrips(int count, int inFlight, Wait wait, double& perSecond) {
  const auto uids = Uids(count);
  std::vector<Clock::time_point> starts(count);
  ResetAnswers(count);
  Seen seen(count);
  g_wait.store(wait);
  const auto begin = Clock::now();
  for (int posted = 0; posted < count; ++posted) {
    AwaitDone(posted - inFlight + 1);
    seen.Look(posted);
    starts[posted] = Clock::now();
    OrvCorePostRequest(kArgs.c_str(), uids[posted].c_str(), "echo", "echo");
  }
  AwaitDone(count);
  seen.Look(count);
  perSecond = count / std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) micros.push_back(Micros(seen[i] - starts[i]));
  return Summarise(micros);
}

Stats Pushes(int count) {
  const auto uids = Uids(count);
  ResetAnswers(count);
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    Orv::Core::OrvCorePlnManager::OnExecCallback(uids[i].c_str(), kArgs.c_str());
    micros.push_back(Micros(g_ends[i] - start));
  }
  return Summarise(micros);
}

void MarkHop(void* index) { OnResponse(static_cast<const char*>(index), nullptr); }

// A work item that does nothing but answer, 1 in flight.
Stats PoolHops(int count, Wait wait) {
  const auto uids = Uids(count);
  std::vector<Clock::time_point> starts(count);
  ResetAnswers(count);
  Seen seen(count);
  g_wait.store(wait);
  for (int i = 0; i < count; ++i) {
    starts[i] = Clock::now();
    platform::QueueWorkItem(&MarkHop, const_cast<char*>(uids[i].c_str()));
    AwaitDone(i + 1);
    seen.Look(i + 1);
  }
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) micros.push_back(Micros(seen[i] - starts[i]));
  return Summarise(micros);
}

void Print(const char* name, const Stats& s) {
  std::printf("%-46s median %8.2f us   p99 %8.2f us\n", name, s.median, s.p99);
}

constexpr int kBurstRequests = 10000;
std::atomic<int> g_burstSlept{0};
std::atomic<int> g_burstOther{0};

void OnBurstResponse(const char* /*uid*/, const char16_t* result) {
  (std::char_traits<char16_t>::compare(result, u"slept", 6) == 0 ? g_burstSlept : g_burstOther)
      .fetch_add(1);
}

// Bytes of address space this process uses now.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// 10,000 quick calls at once; the pool starts no thread per call.
int RunQuickBurst() {
  OrvCoreInitialize(common::FindProgramLayout());
  g_coreResponseCallback = &OnBurstResponse;
  OrvCorePostRequest(u"warm", "warm", "echo", "echo");  // loads the plugin
  while (g_burstOther < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_burstOther = 0;
  std::vector<std::string> uids = Uids(kBurstRequests);
  const auto begin = Clock::now();
  for (int i = 0; i < kBurstRequests; ++i) {
    OrvCorePostRequest(kArgs.c_str(), uids[i].c_str(), "echo", "echo");
  }
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (g_burstOther < kBurstRequests && Clock::now() < deadline) std::this_thread::yield();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  const size_t peak = platform::SharedWorkPool().Counts().peakWorkers;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const bool met = g_burstOther == kBurstRequests && peak <= 2 * cores;
  std::printf(
      "quick burst of %d echo calls: answered %d in %.1f ms; peak pool threads %zu "
      "(target <= 2 x %zu processors = %zu) %s\n",
      kBurstRequests, g_burstOther.load(), ms, peak, cores, 2 * cores, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met ? 0 : 1;
}

// The burst, in a process of its own under `limit` ("none", "threads" or "memory").
int RunBurst(const std::string& limit) {
  std::string setup;
  if (limit == "threads") {
    setup = threadlimit::LimitThreads(32);
    if (setup.empty()) setup = "32 threads beyond those running";
  } else if (limit == "memory") {
    const rlimit as{AddressSpaceInUse() + (rlim_t{1} << 30), RLIM_INFINITY};
    setup = setrlimit(RLIMIT_AS, &as) == 0 ? "1 GiB of address space beyond that in use"
                                           : "setrlimit(RLIMIT_AS) failed";
  } else if (limit == "quick") {
    return RunQuickBurst();
  } else {
    setup = "no limit";
  }
  OrvCoreInitialize(common::FindProgramLayout());
  g_coreResponseCallback = &OnBurstResponse;
  OrvCorePostRequest(u"0", "warm", "slow", "sleep");  // loads the plugin, which pushes once
  while (g_burstSlept < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_burstSlept = 0;
  g_burstOther = 0;

  std::vector<std::string> uids = Uids(kBurstRequests);
  double longestPost = 0;
  const auto begin = Clock::now();
  for (int i = 0; i < kBurstRequests; ++i) {
    const auto start = Clock::now();
    OrvCorePostRequest(u"20", uids[i].c_str(), "slow", "sleep");
    longestPost = std::max(longestPost, Micros(Clock::now() - start));
  }
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (g_burstSlept + g_burstOther < kBurstRequests && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const auto counts = platform::SharedWorkPool().Counts();
  const int answered = g_burstSlept + g_burstOther;
  std::printf(
      "burst of %d blocking calls, %s: answered %d (%d plugin answers, %d error "
      "replies) in %.1f s; longest post %.1f us; peak pool threads %zu; refused thread "
      "starts %zu; target (all answered, no post over 1 ms): %s\n",
      kBurstRequests, setup.c_str(), answered, g_burstSlept.load(), g_burstOther.load(), seconds,
      longestPost, counts.peakWorkers, counts.failedStarts,
      answered == kBurstRequests && longestPost <= 1000.0 ? "met" : "MISSED");
  std::fflush(stdout);
  return answered == kBurstRequests ? 0 : 1;
}

// Runs this program again for one burst and waits for it.
void BurstInOwnProcess(const char* limit) {
  std::string self = platform::ExecutableFolder().value() + "/core_bench";
  std::string option = std::string("--burst=") + limit;
  char* argv[] = {self.data(), option.data(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::printf("burst (%s) could not be started\n", limit);
    return;
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) std::printf("burst (%s) ended abnormally\n", limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--burst=", 8) == 0) return RunBurst(argv[1] + 8);

  OrvCoreInitialize(common::FindProgramLayout());
  g_coreResponseCallback = &OnResponse;

  double warmRate = 0;
  RoundTrips(2000, 8, Wait::kSpin, warmRate);  // loads the plugin

  const Stats direct = DirectCalls(200000);
  Print("direct PlnOnProcessMessage", direct);
  const Stats push = Pushes(200000);
  Print("EXEC_CALLBACK -> response", push);
  for (const Wait wait : {Wait::kSpin, Wait::kSleep}) {
    const char* caller = wait == Wait::kSpin ? "caller spins" : "caller sleeps";
    double rate1 = 0;
    double rate8 = 0;
    const Stats one = RoundTrips(20000, 1, wait, rate1);
    const Stats eight = RoundTrips(50000, 8, wait, rate8);
    const Stats hop = PoolHops(20000, wait);
    Print((std::string("post -> response, 1 in flight, ") + caller).c_str(), one);
    Print((std::string("post -> response, 8 in flight, ") + caller).c_str(), eight);
    Print((std::string("work pool hop alone, 1 in flight, ") + caller).c_str(), hop);
    std::printf("requests per second, %s: %.0f (1 in flight), %.0f (8 in flight)\n", caller, rate1,
                rate8);
    const double added = one.median - direct.median;
    std::printf(
        "%s: core adds %.2f us at the median over the direct call with 1 in flight (%.2f us "
        "with 8), of which the pool hop %.2f us; target <= 5 us: %s\n",
        caller, added, eight.median - direct.median, hop.median, added <= 5.0 ? "met" : "MISSED");
  }
  std::printf("push median %.2f us; target < 5 us: %s\n", push.median,
              push.median < 5.0 ? "met" : "MISSED");
  std::fflush(stdout);

  for (const char* limit : {"quick", "none", "threads", "memory"}) BurstInOwnProcess(limit);
  return 0;
}
