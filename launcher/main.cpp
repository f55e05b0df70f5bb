// starter: starts the main program "Marovane" from its own folder with the items of a URL-style
// argument ("scheme://item,item/") as arguments, and ends at once.
#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "launch_arguments.h"
#include "platform/process_start.h"
#include "platform/program_folder.h"
#include "start_failure.h"

namespace {

constexpr char kMainProgram[] = "Marovane";

void StartMainProgram(int argc, const char* const* argv) {
  const std::optional<std::string> found = platform::ExecutableFolder();
  // Never a program of the same name from wherever the caller stands.
  if (!found) {
    launcher::ReportUnknownFolder();
    return;
  }
  const std::string& folder = *found;
  const std::string target = folder + "/" + kMainProgram;
  const std::vector<std::string> arguments = launcher::MainProgramArguments(argc, argv);
  const platform::ProcessStart start = platform::StartProcess(target, arguments, folder);
  if (start.error != 0) launcher::ReportStartFailure(target, start.error);
}

}  // namespace

int main(int argc, char** argv) {
  // The argument is text in the locale's narrow encoding.
  std::setlocale(LC_ALL, "");
  try {
    StartMainProgram(argc, argv);
  } catch (...) {
    // Only an allocation failure can land here; whoever called the starter always gets 0.
  }
  return 0;
}
