#pragma once
// The program's end of a web process's media road: the engine's media player in that process
// reads "orva" media through a source element of ours, which asks here for one piece at a time
// (channel/frame.h). Each road has a thread that answers its reads in turn, through the same
// routes as every other "orva" request, reading the store itself. Nothing listens anywhere.
#include <memory>

#include "scheme/client_scheme_handler.h"

namespace Orv::Scheme {

// Takes over `fd` and answers the reads that come on it until the web process closes its end or
// sends something else. False (and `fd` closed) when no thread can be started.
bool ServeMediaReads(int fd, std::shared_ptr<const SchemeSettings> settings);

}  // namespace Orv::Scheme
