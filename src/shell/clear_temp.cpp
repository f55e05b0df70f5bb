#include <sys/stat.h>

#include "settings/shell_settings.h"
#include "shell/process_counters.h"
#include "shell/shell_upgrade.h"
#include "shell/shell_utils.h"

namespace shell {

void ClearTemp(const std::optional<common::ProgramLayout>& layout) {
  // An unknown count could hide a running instance whose cookie jars lie in temp.
  if (g_shellSettings->GetClearTemp() != "1" || !ProcessCountKnown() || ProcessCount() > 1 ||
      !layout) {
    return;
  }
  const std::string& temp = layout->temp;
  struct stat info {};
  if (lstat(temp.c_str(), &info) != 0) return;  // nothing to remove is no failure
  DeleteDirectory(temp);
}

}  // namespace shell
