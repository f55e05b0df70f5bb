#include "adapter/load_error_handler.h"

#include <webkit2/webkit2.h>

#include "platform/logging.h"

namespace Orv::Adapter {
namespace {

constexpr const char* kLogSource = "client_handler.cpp";

void LogFailure(const GError* error, const char* failingUri) {
  LOG_AT_POSITION(kLogSource, __LINE__, INFO) << "ErrorCode:" << error->code;
  LOG_AT_POSITION(kLogSource, __LINE__, INFO) << "errorText:" << error->message;
  LOG_AT_POSITION(kLogSource, __LINE__, INFO) << "failedUrl:" << failingUri;
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* failingUri, GError* error,
                      gpointer errorPagePath) {
  const char* uri = failingUri ? failingUri : "";
  LogFailure(error, uri);
  if (IsCancelledLoad(error)) return TRUE;  // the view keeps what it shows
  const std::string& page = *static_cast<const std::string*>(errorPagePath);
  if (page.empty() || IsErrorPage(uri, page)) return TRUE;
  g_autofree gchar* pageUri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
  if (pageUri) webkit_web_view_load_uri(view, pageUri);
  return TRUE;
}

}  // namespace

void WatchLoadErrors(WebKitWebView* view, const std::string& errorPagePath) {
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
