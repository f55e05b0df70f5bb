#pragma once
// What this process is: empty in the main program's browser process, the text from "--type=" on
// in a sub-process ("--type=renderer" in the web process). Set once at start on the main thread,
// read afterwards (also by the crash handler).
#include <string>

namespace shell {

extern std::u16string processName;

}  // namespace shell
