#pragma once
// The key of the "data" package store as a page last set it. Written on the main thread, read
// by the scheme's worker thread; each call sees a whole value. A secret: never log it.
#include <string>

namespace Orv::Adapter {

void SetRpkPwd(const std::string& pwd);
std::string GetRpkPwd();

}  // namespace Orv::Adapter
