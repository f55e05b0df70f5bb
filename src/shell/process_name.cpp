#include "shell/process_name.h"

namespace shell {

std::u16string processName;

}  // namespace shell
