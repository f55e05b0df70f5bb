/*
 * Turns a failed load of a view into an error page. OnLoadFailed logs each failure and lets
 * cancelled loads pass. Otherwise it stores the failure on the view under kFailureKey and loads
 * the program folder's error page as a file URI. When that page fails too, IsErrorPage recognises
 * it and the stored failure is shown as built-in HTML, so a missing page ends after one retry.
 */
#include "adapter/load_error_handler.h"

#include <webkit2/webkit2.h>

#include "adapter/load_error_page.h"
#include "platform/logging.h"

namespace Orv::Adapter {
namespace {

constexpr const char* kLogSource = "client_handler.cpp";

void LogFailure(const GError* error, const char* failingUri) {
  LOG_AT_POSITION(kLogSource, __LINE__, INFO) << "ErrorCode:" << error->code;
  LOG_AT_POSITION(kLogSource, __LINE__, INFO) << "errorText:" << error->message;
  LOG_AT_POSITION(kLogSource, __LINE__, INFO) << "failedUrl:" << failingUri;
}

// The first failure of a view, kept while its error page is tried.
struct Failure {
  std::string uri;
  std::string text;
};

constexpr char kFailureKey[] = "orv-load-failure";

void ShowBuiltInPage(WebKitWebView* view, const Failure& failure) {
  const std::string page = BuiltInErrorPage(failure.uri, failure.text);
  // The failing URI is the content URI, so the built-in text stands under the address that failed.
  webkit_web_view_load_alternate_html(view, page.c_str(), failure.uri.c_str(), nullptr);
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* failingUri, GError* error,
                      gpointer errorPagePath) {
  const char* uri = failingUri ? failingUri : "";
  LogFailure(error, uri);
  // Returning TRUE also keeps the engine's own error page from being shown.
  if (IsCancelledLoad(error)) return TRUE;  // the view keeps what it shows
  const std::string& page = *static_cast<const std::string*>(errorPagePath);
  if (!page.empty() && IsErrorPage(uri, page)) {
    // The program folder's error page cannot be loaded either (it may not exist): the window
    // says itself what failed first.
    const auto* first = static_cast<const Failure*>(g_object_get_data(G_OBJECT(view), kFailureKey));
    if (first) ShowBuiltInPage(view, *first);
    return TRUE;
  }
  // Setting the key again frees the failure stored before, so the view holds the latest failure
  // that was not its own error page.
  auto* failure = new Failure{uri, LoadFailureText(error)};
  g_object_set_data_full(G_OBJECT(view), kFailureKey, failure,
                         [](gpointer data) { delete static_cast<Failure*>(data); });
  g_autofree gchar* pageUri =
      page.empty() ? nullptr : g_filename_to_uri(page.c_str(), nullptr, nullptr);
  if (pageUri) {
    webkit_web_view_load_uri(view, pageUri);
  } else {
    ShowBuiltInPage(view, *failure);
  }
  return TRUE;
}

}  // namespace

void WatchLoadErrors(WebKitWebView* view, const std::string& errorPagePath) {
  // The path is copied; the handler owns the copy, which is deleted when the signal is
  // disconnected.
  g_signal_connect_data(
      view, "load-failed", G_CALLBACK(OnLoadFailed), new std::string(errorPagePath),
      [](gpointer page, GClosure*) { delete static_cast<std::string*>(page); }, GConnectFlags{});
}

bool IsCancelledLoad(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

std::string ErrorPagePath(const std::string& programFolder) {
  return programFolder + "/" + kErrorPage;
}

bool IsErrorPage(const std::string& failingUri, const std::string& errorPagePath) {
  // Compare files, not texts: the engine may spell the URI differently (escapes, a fragment).
  std::string uri = failingUri.substr(0, failingUri.find_first_of("?#"));
  g_autofree gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!path) return false;
  g_autofree gchar* canonical = g_canonicalize_filename(path, nullptr);
  g_autofree gchar* expected = g_canonicalize_filename(errorPagePath.c_str(), nullptr);
  return g_strcmp0(canonical, expected) == 0;
}

}  // namespace Orv::Adapter
