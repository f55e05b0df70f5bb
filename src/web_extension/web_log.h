#pragma once
// The program log of a web process: the same daily file the program writes, in the program
// folder the process was handed. No banners: the process is the engine's, not the program's.
// Call once on the main thread at start.
#include <string>

namespace Orv::WebProcess {

// Nothing is logged when `programFolder` is empty; never a file outside the program folder.
void StartWebProcessLog(const std::string& programFolder);

}  // namespace Orv::WebProcess
