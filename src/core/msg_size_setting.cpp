/*
 * Reads the MsgSize text from the global shell settings object on each call.
 */
#include "core/msg_size_setting.h"

#include "settings/shell_settings.h"

namespace Orv::Core {

std::string ReadMsgSizeSetting() { return g_shellSettings->GetMsgSize(); }

}  // namespace Orv::Core
