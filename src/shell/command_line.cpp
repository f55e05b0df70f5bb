#include "shell/command_line.h"

namespace shell {

std::vector<std::u16string> g_argv;
int g_argc = 0;

}  // namespace shell
