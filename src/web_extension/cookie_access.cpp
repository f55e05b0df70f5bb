#include "web_extension/cookie_access.h"

#include <webkit2/webkit-web-extension.h>

#include <ctime>
#include <string>

#include "protocol/cookie_jar.h"
#include "protocol/process_messages.h"

namespace Orv::WebProcess {
namespace {

using Adapter::CookieJar;

struct State {
  WebKitWebExtension* extension = nullptr;
  CookieJar jar;
  std::string id;  // this process among the program's web processes
};

State& TheState() {
  static State* state = new State;  // pages may call in until the process ends
  return *state;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The URL of the document whose script is running (frames have their own).
std::string CurrentUrl() {
  JSCContext* context = jsc_context_get_current();
  if (!context) return {};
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

gchar* ReadCookies(gpointer) { return g_strdup(TheState().jar.Get(CurrentUrl(), Now()).c_str()); }

void WriteCookie(const gchar* text, gpointer pageId) {
  State& state = TheState();
  const std::string url = CurrentUrl();
  const std::string assigned = text ? text : "";
  if (!state.jar.Set(url, assigned, Now())) return;
  WebKitWebPage* page = webkit_web_extension_get_page(state.extension, GPOINTER_TO_SIZE(pageId));
  if (!page) return;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(Adapter::kSetCookieMessage,
                              Adapter::StringListToVariant({state.id, url, assigned})),
      nullptr, nullptr, nullptr);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  if (!Adapter::LocateOrvaPage(webkit_frame_get_uri(frame) ? webkit_frame_get_uri(frame) : "")) {
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* document = jsc_context_get_value(context, "document");
  if (document && jsc_value_is_object(document)) {
    jsc_value_object_define_property_accessor(
        document, "cookie", JSC_VALUE_PROPERTY_ENUMERABLE, G_TYPE_STRING, G_CALLBACK(ReadCookies),
        G_CALLBACK(WriteCookie), GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr);
  }
  if (document) g_object_unref(document);
  g_object_unref(context);
}

// The program passes on what other processes' pages assigned.
gboolean OnExtensionMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), Adapter::kSetCookieMessage) != 0) {
    return FALSE;
  }
  const std::vector<std::string> items =
      Adapter::VariantToStringList(webkit_user_message_get_parameters(message));
  State& state = TheState();
  if (items.size() == 3 && items[0] != state.id) state.jar.Set(items[1], items[2], Now());
  return TRUE;
}

}  // namespace

void StartCookieAccess(WebKitWebExtension* extension, const GVariant* data) {
  State& state = TheState();
  state.extension = extension;
  gchar* id = g_uuid_string_random();
  state.id = id;
  g_free(id);
  const gchar* jar = nullptr;
  auto* dict = const_cast<GVariant*>(data);
  if (dict && g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT) &&
      g_variant_lookup(dict, Adapter::kInitCookies, "&s", &jar) && jar) {
    state.jar = CookieJar::Parse(jar, Now(), true);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(OnExtensionMessage), nullptr);
}

}  // namespace Orv::WebProcess
