// Example plugin "demoecho": answers "echo" with the text it was given.
#include <cstring>
#include <string>

#include "common/OrvCorePlugin.h"

extern "C" ORV_PLN_EXPORT void PlnOnProcessMessage(const char* actionKey, const char16_t* args,
                                                   char16_t* out, int* outLength) {
  const std::u16string answer =
      std::strcmp(actionKey, "echo") == 0 ? std::u16string(args) : u"unknown action";
  answer.copy(out, answer.size());
  *outLength = static_cast<int>(answer.size());
}
