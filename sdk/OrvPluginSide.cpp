// The plugin side of the plugin interface for plugins built outside this repository: compile it
// into the plugin together with your own source (docs/plugins.md gives the one command). It
// needs nothing but OrvCorePlugin.h and the C++ standard library. The plugin writes to the
// program's daily log through g_pfnPlnLog / g_pfnPlnWLog.
#include <cstring>

#include "OrvCorePlugin.h"

PlnLogFunc g_pfnPlnLog = nullptr;
PlnWLogFunc g_pfnPlnWLog = nullptr;
PlnExecCallbackFunc g_pfnPlnExecCallback = nullptr;

extern "C" {

// The host's log needs no setting up: the plugin logs through the host's callbacks.
void PlnInitiliaze() {}

void PlnSetParam(const char* name, void* function) {
  if (name == nullptr) return;
  if (std::strcmp(name, "LOG") == 0) {
    g_pfnPlnLog = reinterpret_cast<PlnLogFunc>(function);
  } else if (std::strcmp(name, "WLOG") == 0) {
    g_pfnPlnWLog = reinterpret_cast<PlnWLogFunc>(function);
  } else if (std::strcmp(name, "EXEC_CALLBACK") == 0) {
    g_pfnPlnExecCallback = reinterpret_cast<PlnExecCallbackFunc>(function);
  }
}

int PlnUnInitialize() {
  g_pfnPlnLog = nullptr;
  g_pfnPlnWLog = nullptr;
  g_pfnPlnExecCallback = nullptr;
  return 0;
}

}  // extern "C"
