#pragma once
// What the plugin core's tests share: a response collector installed as the shell's response
// callback, the host log, and access to the test plugins' own exports.
//
// The test programs run from a folder laid out as the program folder: plugins/K/K.pln beside
// the executable, and logs/ for the plugins' daily log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace coretest {

struct Response {
  std::string uid;
  std::u16string result;
};

// Collects every response the core delivers. Thread-safe.
class Responses {
 public:
  // Installed into g_coreResponseCallback.
  static void Callback(const char* uid, const char16_t* result);
  // The responses for uid once there are `count` of them, or what arrived within `timeout`.
  static std::vector<Response> WaitFor(
      const std::string& uid, size_t count,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The responses for uid that have arrived so far.
  static std::vector<Response> For(const std::string& uid);
  static size_t Total();
};

// The results only, in arrival order.
std::vector<std::u16string> Results(const std::vector<Response>& responses);

// Host log in a fresh temporary file; its whole text so far.
void StartHostLog();
std::string HostLogText();

// plugins/<key>/<key>.pln beside the test executable.
std::string PluginFile(const std::string& key);

// An export of a test plugin; opens the plugin (the host's later load gets the same module).
template <typename Function>
Function PluginExport(const std::string& key, const char* name) {
  void* module = dlopen(PluginFile(key).c_str(), RTLD_NOW | RTLD_LOCAL);
  return module == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(module, name));
}

// Initialises the core once per process, with the collector as the response callback.
// Loads the settings of the test program's folder and starts the core on its layout.
void StartCore();

class CoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
};

// Runs `scenario` in a fresh process (the test program started again), for behaviour that
// changes the process for good, such as closing the core. The scenario returns an empty text
// when all went well, else what went wrong.
#define EXPECT_IN_FRESH_PROCESS(scenario)                                              \
  do {                                                                                 \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                    \
    EXPECT_EXIT(::coretest::ExitWith(scenario()), ::testing::ExitedWithCode(0), "^$"); \
  } while (false)

[[noreturn]] void ExitWith(const std::string& failure);

}  // namespace coretest
