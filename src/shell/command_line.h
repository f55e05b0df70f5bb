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

// The marker of a sub-process's command line.
inline constexpr char16_t kTypeSwitch[] = u"--type=";

// Fills g_argv and g_argc from the arguments main() received (ANSI code page).
void GetCommandLine(int argc, char** argv);
// 0 when some element of g_argv holds "--type=", otherwise -1.
int FindTypeSwitch();
// The text from the first "--type=" to the end of the first element that holds it; empty when
// none does.
std::u16string FindProcessType();

}  // namespace shell
