#pragma once
#include <string>

namespace shell {

// The sub-process type ("--type=..." as the command line gave it); empty in the main program.
// Set once during start-up, read afterwards.
extern std::u16string processName;

}  // namespace shell
