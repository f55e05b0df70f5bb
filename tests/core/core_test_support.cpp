/*
 * Implements the helpers the core tests share: one process-wide response collector guarded by a
 * single mutex and condition variable, a host log in a fresh temporary folder that is removed at
 * exit, and a one-time start of the settings, the core and the callback. Callback appends under
 * the lock and wakes all waiters, while WaitFor, For and Total read the same list. SetUpTestSuite
 * installs the callback, so it must run before any test posts a request.
 */
#include "core_test_support.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/program_layout.h"
#include "core/orv_core_api.h"
#include "platform/logging.h"
#include "platform/program_folder.h"
#include "settings/shell_settings.h"

namespace coretest {
namespace {

struct Collected {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Response> all;
};

Collected& State() {
  static auto* state = new Collected;  // plugin threads may still answer during exit
  return *state;
}

// The caller must already hold state.lock. Returns copies of the responses for uid, in arrival
// order.
std::vector<Response> ForLocked(Collected& state, const std::string& uid) {
  std::vector<Response> matching;
  for (const Response& r : state.all) {
    if (r.uid == uid) matching.push_back(r);
  }
  return matching;
}

}  // namespace

void Responses::Callback(const char* uid, const char16_t* result) {
  Collected& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.all.push_back({uid, result});
  state.arrived.notify_all();
}

std::vector<Response> Responses::WaitFor(const std::string& uid, size_t count,
                                         std::chrono::milliseconds timeout) {
  Collected& state = State();
  std::unique_lock<std::mutex> guard(state.lock);
  // The predicate rescans the whole list on each wakeup. On timeout, wait_for returns whatever
  // matched so far, so callers check the count themselves.
  state.arrived.wait_for(guard, timeout, [&] { return ForLocked(state, uid).size() >= count; });
  return ForLocked(state, uid);
}

std::vector<Response> Responses::For(const std::string& uid) {
  Collected& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return ForLocked(state, uid);
}

size_t Responses::Total() {
  Collected& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.all.size();
}

std::vector<std::u16string> Results(const std::vector<Response>& responses) {
  std::vector<std::u16string> results;
  for (const Response& r : responses) results.push_back(r.result);
  return results;
}

namespace {

std::string& HostLogFolder() {
  // Never destroyed, so RemoveHostLog, when run at exit, still finds the path.
  static auto* dir = new std::string;
  return *dir;
}

void RemoveHostLog() {
  const std::string& dir = HostLogFolder();
  // The path is empty when StartHostLog never ran, and then nothing is removed.
  if (dir.empty()) return;
  // The log is closed before its two files are removed. rmdir then removes the folder, which only
  // succeeds once it is empty.
  platform::logging::CloseLogFile();
  std::remove((dir + "/host.log").c_str());
  std::remove((dir + "/debug.log").c_str());
  rmdir(dir.c_str());
}

}  // namespace

void StartHostLog() {
  char pattern[] = "/tmp/orv_core_test_XXXXXX";
  // mkdtemp creates a folder with a unique name and rewrites the X's of pattern in place.
  HostLogFolder() = mkdtemp(pattern);
  platform::logging::Initialize({HostLogFolder() + "/host.log", HostLogFolder() + "/debug.log"});
  std::atexit(RemoveHostLog);
}

std::string HostLogText() {
  // Reads the file logging is writing to at this moment, in binary so that every byte is kept.
  std::ifstream in(platform::logging::CurrentLogFile(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string PluginFile(const std::string& key) {
  return platform::ExecutableFolder().value() + "/plugins/" + key + "/" + key + ".pln";
}

void StartCore() {
  // As the program does: its settings and its layout, from the test program's folder.
  const std::optional<common::ProgramLayout> layout = common::FindProgramLayout();
  settings::LoadShellSettings(layout);
  OrvCoreInitialize(layout);
}

void CoreTest::SetUpTestSuite() {
  // A static local is initialised once per process. However many suites derive from CoreTest, the
  // log, the core and the callback are each set up once.
  static const bool started = [] {
    StartHostLog();
    StartCore();
    g_coreResponseCallback = &Responses::Callback;
    return true;
  }();
  (void)started;
}

void ExitWith(const std::string& failure) {
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::fflush(stderr);
  // _Exit runs no atexit handlers, so the log is removed here first.
  RemoveHostLog();
  std::_Exit(failure.empty() ? 0 : 1);
}

}  // namespace coretest
