#pragma once
// The answer to one "orva" request: the About page, a file from a package store (or the data
// store), or a local file, and the HTTP form of that answer for the request's "Range" header.
// A handler is made per request and used by one thread; the settings are shared read-only.
#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/program_layout.h"
#include "scheme/scheme_body.h"
#include "scheme/scheme_request.h"

namespace Orv::Scheme {

struct SchemeSettings {
  common::ProgramLayout layout;  // packages/ and data/ of the program folder
  std::string packageKey;        // key of the ".wpk" stores; a secret
  std::string aboutPage;
};

struct SchemeAnswer {
  bool found = false;  // false: 404
  std::string mimeType = "text/html";
  std::unique_ptr<SchemeBody> body;  // set whenever found
  std::string failure;  // why a package file was not found: the store and the cause, logged
  // For a window that would show this answer: what went wrong, "\n", what to check (Chinese).
  // Set when the answer is not the file asked for: not found, or a local file that cannot be
  // read (found, with an empty body, as a page's request gets it).
  std::string notice;
};

// The error domain of a document that could not be served; the message is the answer's notice.
GQuark SchemeLoadErrorQuark();

struct ResponsePlan {
  int status = 404;
  std::string mimeType;
  std::vector<std::pair<std::string, std::string>> headers;
  uint64_t start = 0;  // of the body bytes to send
  uint64_t count = 0;
};

}  // namespace Orv::Scheme

namespace Orv::Adapter {

class ClientSchemeHandler {
 public:
  explicit ClientSchemeHandler(std::shared_ptr<const Scheme::SchemeSettings> settings);

  // Routes the raw URL of a request. Never throws: a failure is a 404.
  Scheme::SchemeAnswer ProcessRequest(const std::string& uri);

  // Opens the stores a request for `uri` reads, as that request would open them: the package
  // store it names and the data store, with the data-store key set so far. Quiet: what cannot
  // be opened is left for the request (see FileManager::OpenAhead).
  void OpenStoresFor(const std::string& uri);

  Scheme::SchemeAnswer LoadAboutPage();
  Scheme::SchemeAnswer LoadPackageFile(const std::string& decodedPath);
  Scheme::SchemeAnswer LoadLocalFile(const std::string& decodedQuery);

 private:
  Scheme::SchemeAnswer Route(const std::string& uri);
  std::string PackageStore(const Scheme::PackageLocation& location) const;
  std::string DataStore() const;

  std::shared_ptr<const Scheme::SchemeSettings> settings_;
};

}  // namespace Orv::Adapter

namespace Orv::Scheme {

// Status, headers and byte window for `answer`, given the request's "Range" value if it had one:
// 206 with "Content-Range" for a satisfiable single range, 416 for one that is not, 200 for
// none (or one that is malformed or names several ranges), 404 when nothing was found. Every
// plan carries "Accept-Ranges", "Content-Length" and the cross-origin headers.
ResponsePlan PlanResponse(const SchemeAnswer& answer, const std::optional<std::string>& range);

// The bytes of the plan's window, read from the answer's body; nothing when memory for them
// cannot be had. A short read leaves fewer bytes and the plan's "Content-Length" says so.
std::optional<std::string> ReadPlannedBody(SchemeAnswer& answer, ResponsePlan& plan);

// Reason phrase of the statuses a plan may carry.
const char* StatusText(int status);

}  // namespace Orv::Scheme
