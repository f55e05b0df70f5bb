/*
 * Converts main()'s arguments once into the shared UTF-16 g_argv and g_argc, which start-up then
 * searches for the "--type=" switch that marks a sub-process.
 */
#include "shell/command_line.h"

#include "common/common_function.h"
#include "shell/log_position.h"

namespace shell {

std::vector<std::u16string> g_argv;
int g_argc = 0;

void GetCommandLine(int argc, char** argv) {
  g_argv.clear();
  g_argc = 0;
  if (argc <= 0 || argv == nullptr) {
    LOG(ERROR) << "【shell::GetCommandLine】Unable to parse command line";
    return;
  }
  // Stops at the first null entry, so g_argc counts only the arguments that were actually
  // converted.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    g_argv.push_back(commonFunction::StrToWstr(argv[i]));
  }
  g_argc = static_cast<int>(g_argv.size());
}

std::u16string FindProcessType() {
  for (const std::u16string& element : g_argv) {
    // The switch may sit anywhere in an element: for "a--type=gpu" this returns "--type=gpu".
    const size_t at = element.find(kTypeSwitch);
    if (at != std::u16string::npos) return element.substr(at);
  }
  return {};
}

int FindTypeSwitch() {
  for (const std::u16string& element : g_argv) {
    if (element.find(kTypeSwitch) != std::u16string::npos) return 0;
  }
  return -1;
}

}  // namespace shell
