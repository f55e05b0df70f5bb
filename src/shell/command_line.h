#pragma once
// The process's command line as the entry function found it. Written once on the main thread at
// start, read during start-up, emptied once the browser host has started.
#include <string>
#include <vector>

namespace shell {

// Element 0 is the program path, the others are the arguments, each as UTF-16 text.
extern std::vector<std::u16string> g_argv;
// Number of elements of g_argv; 0 when the command line could not be taken.
extern int g_argc;

}  // namespace shell
