#pragma once
// Where a download is offered to be saved: the user's documents folder and a file name that
// stays inside it whatever the server or page suggested. Any thread.
#include <string>

namespace Orv::Adapter {

// `suggested` as one plain file name: path separators become '_', control characters and
// leading dots and blanks go, invalid UTF-8 is mended, at most 255 bytes (the extension kept);
// "download" when nothing is left.
std::string SafeDownloadName(const std::string& suggested);

// The user's documents folder (XDG, else "~/Documents"), created when missing; empty when it
// is unknown or cannot be made.
std::string DocumentsFolder();

// The documents folder, "/" and the safe form of `name`; empty when there is no documents folder.
std::string GetDownloadPath(const std::string& name);

}  // namespace Orv::Adapter
