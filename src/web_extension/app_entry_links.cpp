/*
 * On each main-frame document, the program's script world evaluates the embedded script and passes
 * the function it yields a native callback, which forwards each URL it receives to the page's view
 * as kEnterAppMessage. The constructor ties the world's signal to this instance and the destructor
 * cuts that tie before dropping the world, so no signal reaches a destroyed instance.
 */
#include "web_extension/app_entry_links.h"

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "protocol/process_messages.h"
#include "web_extension/js_value_ref.h"
#include "web_extension/scripts/app_entry_links.js.h"

namespace Orv::WebProcess {
namespace {

constexpr char kSourceUri[] = "orv://app-entry-links.js";

// Holds the page id, not the page: SendLink looks the page up on every call, so a page that is
// gone by then sends nothing.
struct LinkSender {
  WebKitWebExtension* extension;
  guint64 pageId;
};

void SendLink(const char* url, gpointer data) {
  const auto* sender = static_cast<const LinkSender*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(sender->extension, sender->pageId);
  if (page == nullptr || url == nullptr) return;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(Protocol::kEnterAppMessage, Protocol::StringListToVariant({url})),
      nullptr, nullptr, nullptr);
}

}  // namespace

AppEntryLinks::AppEntryLinks(WebKitWebExtension* extension)
    : extension_(extension), world_(webkit_script_world_new()) {
  g_signal_connect(world_, "window-object-cleared", G_CALLBACK(OnDocumentCleared), this);
}

AppEntryLinks::~AppEntryLinks() {
  g_signal_handlers_disconnect_by_data(world_, this);
  g_object_unref(world_);
}

// Every main-frame document; the listener itself leaves documents of "orva" alone (they navigate
// as any page does), as the frame's address may still be the last document's here.
void AppEntryLinks::OnDocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                      WebKitFrame* frame, gpointer self) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* links = static_cast<AppEntryLinks*>(self);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const JsValueRef install = JsValueRef::Adopt(
      jsc_context_evaluate_with_source_uri(context, kAppEntryLinksJs, -1, kSourceUri, 1));
  // One sender per document, freed with g_free when the engine drops the native function.
  auto* sender = g_new(LinkSender, 1);
  *sender = {links->extension_, webkit_web_page_get_id(page)};
  const JsValueRef send = JsValueRef::Adopt(jsc_value_new_function(
      context, nullptr, G_CALLBACK(SendLink), sender, g_free, G_TYPE_NONE, 1, G_TYPE_STRING));
  // The script's completion value must be a function; anything else leaves the document without a
  // listener.
  if (install && jsc_value_is_function(install.get())) {
    JsValueRef::Adopt(
        jsc_value_function_call(install.get(), JSC_TYPE_VALUE, send.get(), G_TYPE_NONE));
  }
  g_object_unref(context);
}

}  // namespace Orv::WebProcess
