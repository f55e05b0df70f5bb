#include "adapter/app_entry.h"

#include <webkit2/webkit2.h>

#include "common/common_function.h"
#include "platform/logging.h"
#include "scheme/scheme_request.h"

namespace Orv::Adapter {
namespace {

constexpr char kStartedKey[] = "orv-app-entry-started";

bool IsOrva(const char* uri) { return uri != nullptr && g_ascii_strncasecmp(uri, "orva:", 5) == 0; }

// The one rule for entering: from a page of another origin, into a package page only.
bool LeadsIn(const char* from, const std::string& to) {
  if (from == nullptr || IsOrva(from)) return false;
  if (IsPackagePageUri(to)) return true;
  if (IsOrva(to.c_str())) {
    LOG(WARNING) << "【AppEntry】" << platform::logging::EscapeControls(from)
                 << " does not lead in: " << platform::logging::EscapeControls(to);
  }
  return false;
}

// The address each main-frame load started with.
void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  g_object_set_data_full(G_OBJECT(view), kStartedKey, g_strdup(uri ? uri : ""), g_free);
}

// A load that started at another origin's address fails at a package page only when its
// server redirected it there: the engine cancels that redirect, and the program loads the page.
gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* failingUri, GError* error,
                      gpointer) {
  const auto* started = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kStartedKey));
  if (failingUri == nullptr ||
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      !LeadsIn(started, failingUri)) {
    return FALSE;
  }
  LOG(INFO) << "【AppEntry】" << started << " leads into " << failingUri;
  const std::string target = failingUri;
  webkit_web_view_load_uri(view, target.c_str());
  return TRUE;
}

}  // namespace

bool IsPackagePageUri(const std::string& uri) {
  const Scheme::SchemeUrl url = Scheme::SplitSchemeUrl(uri);
  if (url.path.empty()) return false;
  const std::string path = commonFunction::UrlDecodeToAnsi(url.path);
  // The package route's "<file>" paths are local files: never entered from another origin.
  return Scheme::ChooseRoute(path) == Scheme::Route::kPackage &&
         !Scheme::NamesLocalFile(Scheme::SplitPackagePath(path));
}

bool EnterFromLink(WebKitWebView* view, const std::string& uri) {
  const char* current = webkit_web_view_get_uri(view);
  if (!LeadsIn(current, uri)) return false;
  LOG(INFO) << "【AppEntry】" << platform::logging::EscapeControls(current) << " links into "
            << platform::logging::EscapeControls(uri);
  webkit_web_view_load_uri(view, uri.c_str());
  return true;
}

void WatchAppEntry(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
}

}  // namespace Orv::Adapter
