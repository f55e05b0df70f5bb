#pragma once
// Saving an "orva" URL to a file. WebKit hands downloads to its network process, which knows
// nothing of this scheme, so the program reads the file itself, through the same routes a
// page's request takes, and writes it one store chunk at a time: a large file is never held
// whole. The file gets its name only once it is complete, so a failed or interrupted save
// leaves nothing behind. Main-thread callers; the work runs on the scheme worker between other
// requests.
#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "scheme/client_scheme_handler.h"

namespace Orv::Scheme {

struct DownloadSource {
  std::string uri;
  std::string suggestedName;  // the last part of the URL's file path
  bool found = false;
  std::string failure;  // why not found, for the log
  std::unique_ptr<SchemeBody> body;
};

// The file name a download of `uri` is offered under: the last component of the package
// file's path or of the local file's path; "download" when there is none.
std::string DownloadName(const std::string& uri);

// Routes `uri` with `handler` on the scheme worker; `ready` runs on the thread of `main`.
void OpenDownload(std::shared_ptr<Adapter::ClientSchemeHandler> handler, const std::string& uri,
                  GMainContext* main, std::function<void(std::shared_ptr<DownloadSource>)> ready);

// Writes the source's body to `path` (replacing a file there) on the scheme worker; `done`
// runs on the thread of `main` with an empty text on success, else what went wrong.
void SaveDownload(std::shared_ptr<DownloadSource> source, const std::string& path,
                  GMainContext* main, std::function<void(const std::string& error)> done);

}  // namespace Orv::Scheme
