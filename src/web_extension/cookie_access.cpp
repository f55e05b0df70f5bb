/*
 * Gives scripts on orva pages a `document.cookie` backed by this process's copy of the program's
 * cookie jar. DocumentCleared installs an accessor on each such frame's document. The accessor's
 * static callbacks reach the single instance through `g_cookies`, so the constructor must run
 * before any accessor is installed. Reads answer from the jar for the running document's URL.
 * Assignments the jar accepts are sent to the program tagged with this process's random id, and
 * TakeMessage applies passed-on assignments except those carrying that same id.
 */
#include "web_extension/cookie_access.h"

#include <webkit2/webkit-web-extension.h>

#include <ctime>
#include <string>
#include <utility>

#include "protocol/cookie_jar.h"
#include "protocol/process_messages.h"

namespace Orv::WebProcess {
namespace {

using Protocol::CookieJar;

// The process's one accessor, for the accessor's callbacks.
CookieAccess* g_cookies = nullptr;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The URL of the document whose script is running (frames have their own).
std::string CurrentUrl() {
  JSCContext* context = jsc_context_get_current();
  if (!context) return {};
  // Evaluating `location.href` in the current context yields the running frame's own URL; without
  // a context or a string result the URL is empty.
  JSCValue* href = jsc_context_evaluate(context, "location.href", -1);
  std::string url;
  if (href && jsc_value_is_string(href)) {
    gchar* text = jsc_value_to_string(href);
    url = text ? text : "";
    g_free(text);
  }
  if (href) g_object_unref(href);
  return url;
}

}  // namespace

CookieAccess::CookieAccess(const std::string& jarText, Send send)
    : send_(std::move(send)), jar_(CookieJar::Parse(jarText, Now(), true)) {
  // A random UUID tells this process apart, so TakeMessage can skip its own assignments when the
  // program passes them back.
  gchar* id = g_uuid_string_random();
  id_ = id;
  g_free(id);
  g_cookies = this;
}

char* CookieAccess::ReadCookies(void*) {
  return g_strdup(g_cookies->jar_.Get(CurrentUrl(), Now()).c_str());
}

void CookieAccess::WriteCookie(const char* text, void* pageId) {
  CookieAccess& self = *g_cookies;
  const std::string url = CurrentUrl();
  const std::string assigned = text ? text : "";
  // Text the jar rejects is neither kept nor sent on.
  if (!self.jar_.Set(url, assigned, Now())) return;
  // The page id arrives as the accessor's user data, packed into a pointer by DocumentCleared.
  self.send_(static_cast<uint64_t>(GPOINTER_TO_SIZE(pageId)), self.id_, url, assigned);
}

void CookieAccess::DocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                   WebKitFrame* frame) {
  if (!Protocol::LocateOrvaPage(webkit_frame_get_uri(frame) ? webkit_frame_get_uri(frame) : "")) {
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* document = jsc_context_get_value(context, "document");
  if (document && jsc_value_is_object(document)) {
    jsc_value_object_define_property_accessor(
        document, "cookie", JSC_VALUE_PROPERTY_ENUMERABLE, G_TYPE_STRING,
        G_CALLBACK(&CookieAccess::ReadCookies), G_CALLBACK(&CookieAccess::WriteCookie),
        GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr);
  }
  if (document) g_object_unref(document);
  g_object_unref(context);
}

// The program passes on what other processes' pages assigned.
bool CookieAccess::TakeMessage(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), Protocol::kSetCookieMessage) != 0) {
    return false;
  }
  const std::vector<std::string> items =
      Protocol::VariantToStringList(webkit_user_message_get_parameters(message));
  // A message with other than three items, or carrying this process's own id, is still claimed but
  // changes nothing.
  if (items.size() == 3 && items[0] != id_) jar_.Set(items[1], items[2], Now());
  return true;
}

}  // namespace Orv::WebProcess
