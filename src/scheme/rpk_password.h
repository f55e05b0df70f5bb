#pragma once
// The key of the data store ("data/paper.npk") as last set by a page. Written by the client
// handler on the GTK main thread, read by the scheme worker; each call sees a whole value.
// A secret: never log it.
#include <string>

namespace Orv::Adapter {

void SetRpkPwd(const std::string& key);
std::string GetRpkPwd();

}  // namespace Orv::Adapter
