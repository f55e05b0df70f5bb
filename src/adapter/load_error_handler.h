#pragma once
// A failed load: three lines in the program log, then the local error page in place of what
// failed, except for a load that was cancelled or replaced. When the error page itself cannot be
// loaded (it may not exist), or the program folder is unknown, the program's own page says what
// failed and what to check (adapter/load_error_page.h); the error page is never tried again and
// again. The engine reports failures of the main frame only. Main thread only.
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GError GError;

namespace Orv::Adapter {

inline constexpr char kErrorPage[] = "packages/defaultpage/loaderror.html";

// Handles the load failures of `view`, showing the page at `errorPagePath` (the program's own
// when empty).
void WatchLoadErrors(WebKitWebView* view, const std::string& errorPagePath);

// True for a load that was cancelled or replaced by another, or turned into a download.
bool IsCancelledLoad(const GError* error);
// Path of the error page in `programFolder`.
std::string ErrorPagePath(const std::string& programFolder);
// True when `failingUri` is the error page at `errorPagePath` (any spelling of its file URI).
bool IsErrorPage(const std::string& failingUri, const std::string& errorPagePath);

}  // namespace Orv::Adapter
