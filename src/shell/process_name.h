#pragma once
#include <string>

namespace shell {

// The sub-process type ("--type=..." as the command line gave it); empty in the main program,
// "--type=renderer" in the web process. Set once during start-up on the main thread, read
// afterwards (also by the crash handler).
extern std::u16string processName;

}  // namespace shell
