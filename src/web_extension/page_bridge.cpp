#include "web_extension/page_bridge.h"

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "protocol/process_messages.h"
#include "settings/shell_settings.h"
#include "web_extension/bridge_script.h"
#include "web_extension/client_app.h"
#include "web_extension/client_app_extension_handler.h"
#include "web_extension/web_log.h"

namespace Orv::Adapter {
namespace {

struct Bridge {
  WebKitWebExtension* extension = nullptr;
  std::unique_ptr<ClientApp> app;
  std::unique_ptr<ClientAppExtensionHandler> handler;
  // The current document of each live frame.
  std::unordered_map<WebKitFrame*, std::shared_ptr<ScriptContext>> frames;
  uint64_t lastContextId = 0;
};

Bridge& TheBridge() {
  static auto* bridge = new Bridge;  // the process ends without tearing the engine down
  return *bridge;
}

void Release(ScriptContext& script) {
  if (script.released) return;
  script.released = true;
  script.invoker = {};
  TheBridge().app->ReleaseContext(script.id);
}

void ReleasePage(uint64_t pageId) {
  for (auto& [frame, script] : TheBridge().frames) {
    if (script->pageId == pageId) Release(*script);
  }
}

void OnFrameGone(gpointer, GObject* frame) {
  auto& frames = TheBridge().frames;
  auto found = frames.find(reinterpret_cast<WebKitFrame*>(frame));
  if (found == frames.end()) return;
  Release(*found->second);
  frames.erase(found);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  Bridge& bridge = TheBridge();
  const uint64_t pageId = webkit_web_page_get_id(page);
  auto found = bridge.frames.find(frame);
  if (found == bridge.frames.end()) {
    // The frame's first document (the engine may make it only when a script first looks).
    g_object_weak_ref(G_OBJECT(frame), OnFrameGone, nullptr);
  } else if (webkit_frame_is_main_frame(frame)) {
    // The main frame's next document: the old one has gone with every frame it held.
    ReleasePage(pageId);
  } else {
    Release(*found->second);
  }
  auto script = std::make_shared<ScriptContext>();
  script->id = ++bridge.lastContextId;
  script->pageId = pageId;
  script->frameId = webkit_frame_get_id(frame);
  bridge.frames[frame] = script;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  InstallBridge(context, script, *bridge.handler);
  g_object_unref(context);
}

// A "Response" may carry several answers, a uid and a result each; they go one by one, in order.
bool Deliver(const char* name, std::vector<std::string> items) {
  ClientApp& app = *TheBridge().app;
  if (items.size() <= 2 || std::strcmp(name, kResponseMessage) != 0) {
    return app.OnProcessMessageReceived(name, items);
  }
  bool handled = false;
  for (size_t i = 0; i < items.size(); i += 2) {
    std::vector<std::string> answer{std::move(items[i]),
                                    i + 1 < items.size() ? std::move(items[i + 1]) : std::string()};
    handled = app.OnProcessMessageReceived(name, answer) || handled;
  }
  return handled;
}

gboolean OnPageMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool handled =
      Deliver(name, VariantToStringList(webkit_user_message_get_parameters(message)));
  // The program paces its answers by these replies: one means the page is done with it.
  webkit_user_message_send_reply(message, webkit_user_message_new(name, nullptr));
  return handled;
}

void OnPageGone(gpointer pageId, GObject*) {
  ReleasePage(static_cast<uint64_t>(GPOINTER_TO_SIZE(pageId)));
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
  g_object_weak_ref(G_OBJECT(page), OnPageGone,
                    GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))));
}

void SendToProgram(uint64_t pageId, const char* name, const std::vector<std::string>& items) {
  WebKitWebPage* page = webkit_web_extension_get_page(TheBridge().extension, pageId);
  if (page == nullptr) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name, StringListToVariant(items)), nullptr, nullptr, nullptr);
}

}  // namespace

void StartPageBridge(WebKitWebExtension* extension, const std::string& programFolder,
                     const std::string& startupConfig) {
  StartWebProcessLog(programFolder);
  Bridge& bridge = TheBridge();
  bridge.extension = extension;
  bridge.app = std::make_unique<ClientApp>(startupConfig);
  const std::string homeUrl =
      programFolder.empty() ? std::string() : ShellSettings(programFolder).GetUrl();
  bridge.handler = std::make_unique<ClientAppExtensionHandler>(*bridge.app, programFolder, homeUrl,
                                                               &SendToProgram);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
}

}  // namespace Orv::Adapter
