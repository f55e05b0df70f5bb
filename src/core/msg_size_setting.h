#pragma once
#include <string>

namespace Orv::Core {

// The MsgSize setting as text (a decimal number of 1,048,576-code-unit units).
std::string ReadMsgSizeSetting();

}  // namespace Orv::Core
