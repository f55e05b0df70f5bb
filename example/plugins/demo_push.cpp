// Example plugin "demopush": "start" with a count N answers "started" at once, then pushes
// "tick 1" .. "tick N" to the same uid, one every half second, from a thread of its own.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/OrvCorePlugin.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

extern "C" ORV_PLN_EXPORT void PlnOnProcessMessage(const char* actionKey, const char16_t* args,
                                                   char16_t* out, int* outLength) {
  std::u16string answer = u"unknown action";
  if (std::strcmp(actionKey, "start") == 0) {
    // args is "uid|count": the plugin side does not learn the request's uid otherwise.
    const std::u16string text = args;
    const std::string narrow(text.begin(), text.end());
    const size_t bar = narrow.find('|');
    const std::string uid = narrow.substr(0, bar);
    const int count = bar == std::string::npos ? 3 : std::atoi(narrow.c_str() + bar + 1);
    std::thread([uid, count] {
      for (int i = 1; i <= count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::u16string tick = Wide("tick " + std::to_string(i));
        if (g_pfnPlnExecCallback) g_pfnPlnExecCallback(uid.c_str(), tick.c_str());
      }
    }).detach();
    answer = u"started";
  }
  answer.copy(out, answer.size());
  *outLength = static_cast<int>(answer.size());
}
