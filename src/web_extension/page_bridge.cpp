#include "web_extension/page_bridge.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "protocol/process_messages.h"
#include "platform/logging.h"
#include "web_extension/bridge_script.h"
#include "web_extension/client_app.h"
#include "web_extension/client_app_extension_handler.h"
#include "web_extension/web_channel.h"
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
  std::unique_ptr<WebChannel> channel;
  std::string processToken;  // this process among the program's web processes
  bool askingForChannel = false;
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

void DeliverAnswer(std::string_view uid, std::string_view result) {
  TheBridge().app->DeliverAnswer(uid, result);
}

void OnChannelReply(GObject* page, GAsyncResult* result, gpointer) {
  Bridge& bridge = TheBridge();
  bridge.askingForChannel = false;
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  if (!reply) {
    LOG(ERROR) << "【PageBridge】 no channel to the program: " << (error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (fds && g_unix_fd_list_get_length(fds) == 2 && !bridge.channel->Attached()) {
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    const int ackFd = g_unix_fd_list_get(fds, 1, nullptr);
    if (fd >= 0 && ackFd >= 0) {
      bridge.channel->Attach(fd, ackFd);
    } else {
      if (fd >= 0) close(fd);
      if (ackFd >= 0) close(ackFd);
    }
  }
  g_object_unref(reply);
}

// The program hands the channel over in its reply; each page also names this process, so the
// program knows which process (and channel) each of its views has.
void AskForChannel(WebKitWebPage* page) {
  Bridge& bridge = TheBridge();
  bridge.askingForChannel = true;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kChannelMessage, StringListToVariant({bridge.processToken})),
      nullptr, &OnChannelReply, nullptr);
}

void OnPageGone(gpointer pageId, GObject*) {
  ReleasePage(static_cast<uint64_t>(GPOINTER_TO_SIZE(pageId)));
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  AskForChannel(page);
  g_object_weak_ref(G_OBJECT(page), OnPageGone,
                    GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))));
}

void SendToProgram(uint64_t pageId, const char* name, const std::vector<std::string>& items) {
  Bridge& bridge = TheBridge();
  WebKitWebPage* page = webkit_web_extension_get_page(bridge.extension, pageId);
  if (std::strcmp(name, kRequestMessage) == 0) {
    // A channel that was cut off is asked for again by the next request.
    if (!bridge.channel->Attached() && !bridge.askingForChannel && page) AskForChannel(page);
    bridge.channel->SendRequest(ItemOrEmpty(items, 0), ItemOrEmpty(items, 1),
                                ItemOrEmpty(items, 2), ItemOrEmpty(items, 3));
    return;
  }
  if (page == nullptr) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name, StringListToVariant(items)), nullptr, nullptr, nullptr);
}

}  // namespace

void StartPageBridge(WebKitWebExtension* extension, const std::string& programFolder,
                     const std::string& startupConfig, const std::string& homeUrl) {
  StartWebProcessLog(programFolder);
  Bridge& bridge = TheBridge();
  bridge.extension = extension;
  bridge.app = std::make_unique<ClientApp>(startupConfig);
  bridge.channel = std::make_unique<WebChannel>(&DeliverAnswer);
  gchar* token = g_uuid_string_random();
  bridge.processToken = token;
  g_free(token);
  bridge.handler = std::make_unique<ClientAppExtensionHandler>(*bridge.app, programFolder, homeUrl,
                                                               &SendToProgram);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
}

}  // namespace Orv::Adapter
