#pragma once
// The script every frame runs at document start: on "orva" pages it points <audio>, <video> and
// <source> elements whose source is an "orva" URL at the media server instead.
#include <string>

namespace Orv::Adapter {

// `sourcePrefix` is MediaServer::SourcePrefix().
std::string MediaRedirectScript(const std::string& sourcePrefix);

}  // namespace Orv::Adapter
