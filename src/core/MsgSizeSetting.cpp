#include "core/MsgSizeSetting.h"

namespace Orv::Core {

// The setting's default until the settings reader is wired in.
std::string ReadMsgSizeSetting() { return "8"; }

}  // namespace Orv::Core
