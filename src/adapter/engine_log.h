#pragma once
// The engine's own diagnostics (GLib log domains of the main program) go to one file beside the
// program log, "logs/cef_<date>.log", one whole line per write. Nothing is written when the
// folder "logs" is missing. Thread-safe once started.
#include <string>

namespace Orv::Adapter {

void StartEngineLog(const std::string& file);
void StopEngineLog();
std::string EngineLogFile();

}  // namespace Orv::Adapter
