#include "web_extension/page_bridge.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/logging.h"
#include "protocol/process_messages.h"
#include "web_extension/allocator_trim.h"
#include "web_extension/bridge_script.h"
#include "web_extension/media_road.h"

namespace Orv::WebProcess {
namespace {

// The one bridge of the process, for the callbacks the engine and the channel call without one.
PageBridge* g_bridge = nullptr;

std::string NewToken() {
  gchar* token = g_uuid_string_random();
  std::string text = token;
  g_free(token);
  return text;
}

}  // namespace

PageBridge::PageBridge(WebKitWebExtension* extension, const std::string& programFolder,
                       const std::string& startupConfig, const std::string& homeUrl)
    : extension_(extension),
      app_(startupConfig),
      handler_(app_, programFolder, homeUrl, *this),
      channel_(&PageBridge::DeliverAnswers, &PageBridge::SettleDocuments),
      processToken_(NewToken()) {
  g_bridge = this;
  if (extension_) g_object_set_data(G_OBJECT(extension_), kDeliveryTurnsKey, &channel_.Turns());
}

void PageBridge::Release(ScriptContext& script) {
  if (script.released) return;
  // What the document asked for before it went still goes.
  handler_.HandOverQueuedRequests(script);
  script.released = true;
  script.invoker = {};
  script.batch = {};
  script.batchState = {};
  script.settle = {};
  script.undefinedValue = {};
  app_.ReleaseContext(script.id);
}

void PageBridge::ReleasePage(uint64_t pageId) {
  for (auto& [frame, script] : frames_) {
    if (script->pageId == pageId) Release(*script);
  }
}

void PageBridge::OnFrameGone(gpointer self, GObject* frame) {
  auto* bridge = static_cast<PageBridge*>(self);
  auto found = bridge->frames_.find(reinterpret_cast<WebKitFrame*>(frame));
  if (found == bridge->frames_.end()) return;
  bridge->Release(*found->second);
  bridge->frames_.erase(found);
  NoteAllocatorWork();  // the document's objects go with it
}

void PageBridge::DocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                 WebKitFrame* frame) {
  const uint64_t pageId = webkit_web_page_get_id(page);
  auto found = frames_.find(frame);
  if (found == frames_.end()) {
    // The frame's first document (the engine may make it only when a script first looks).
    g_object_weak_ref(G_OBJECT(frame), &PageBridge::OnFrameGone, this);
  } else if (webkit_frame_is_main_frame(frame)) {
    // The main frame's next document: the old one has gone with every frame it held.
    ReleasePage(pageId);
  } else {
    Release(*found->second);
  }
  if (found != frames_.end()) NoteAllocatorWork();  // the frame's last document went
  // A page that the engine loads into a new process (a process swap) is made there before its
  // load is committed, and what it sends the program meanwhile is dropped, maybe never answered:
  // the page asks again once its first document is there, and so does every main document while
  // the process has no channel.
  if (webkit_frame_is_main_frame(frame) &&
      (pagesBeforeFirstDocument_.erase(pageId) != 0 || !channel_.Attached())) {
    AskForChannel(page);
  }
  auto script = std::make_shared<ScriptContext>();
  script->id = ++lastContextId_;
  script->pageId = pageId;
  script->frameId = webkit_frame_get_id(frame);
  frames_[frame] = script;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  InstallBridge(context, script, handler_);
  g_object_unref(context);
}

size_t PageBridge::DeliverAnswers(std::span<const AnswerView> answers) {
  return g_bridge->app_.DeliverFront(answers);
}

void PageBridge::SettleDocuments() { g_bridge->app_.SettleDocuments(); }

void PageBridge::OnChannelReply(GObject* page, GAsyncResult* result, gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  if (bridge->asksInFlight_ > 0) --bridge->asksInFlight_;
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  if (!reply) {
    // The engine cancels what a page sends while it is being loaded into a new process (a
    // process swap); the page's next document asks again.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      LOG(WARNING) << "【PageBridge】 no channel to the program: " << (error ? error->message : "");
    }
    g_clear_error(&error);
    return;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int count = fds ? g_unix_fd_list_get_length(fds) : 0;
  if ((count == 2 || count == 3) && !bridge->channel_.Attached()) {
    if (count == 3) {
      const int mediaFd = g_unix_fd_list_get(fds, 2, nullptr);
      if (mediaFd >= 0) WebProcess::AttachMediaRoad(mediaFd);
    }
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    const int ackFd = g_unix_fd_list_get(fds, 1, nullptr);
    if (fd >= 0 && ackFd >= 0) {
      bridge->channel_.Attach(fd, ackFd);
    } else {
      if (fd >= 0) close(fd);
      if (ackFd >= 0) close(ackFd);
    }
  }
  g_object_unref(reply);
}

// The program hands the channel over in its reply; each page also names this process, so the
// program knows which process (and channel) each of its views has.
void PageBridge::AskForChannel(WebKitWebPage* page) {
  ++asksInFlight_;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(Protocol::kChannelMessage,
                              Protocol::StringListToVariant({processToken_})),
      nullptr, &PageBridge::OnChannelReply, this);
}

void PageBridge::OnPageGone(gpointer pageId, GObject*) {
  const auto id = static_cast<uint64_t>(GPOINTER_TO_SIZE(pageId));
  g_bridge->pagesBeforeFirstDocument_.erase(id);
  g_bridge->ReleasePage(id);
  NoteAllocatorWork();
}

void PageBridge::PageCreated(WebKitWebPage* page) {
  AskForChannel(page);
  pagesBeforeFirstDocument_.insert(webkit_web_page_get_id(page));
  g_object_weak_ref(G_OBJECT(page), &PageBridge::OnPageGone,
                    GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))));
}

// A channel that was cut off, or never came, is asked for again by the next thing sent and by
// the next document.
void PageBridge::AskIfNoChannel(uint64_t pageId) {
  if (channel_.Attached() || asksInFlight_ > 0) return;
  if (WebKitWebPage* page = webkit_web_extension_get_page(extension_, pageId)) AskForChannel(page);
}

void PageBridge::SendCookie(uint64_t pageId, const std::string& processId, const std::string& url,
                            const std::string& assigned) {
  AskIfNoChannel(pageId);
  channel_.SendCookie(processId, url, assigned);
}

void PageBridge::SendRequest(uint64_t pageId, const Adapter::PageRequest& request) {
  AskIfNoChannel(pageId);
  channel_.SendRequest(request.uid, request.pluginKey, request.actionKey, request.args);
}

void PageBridge::SendOpenFile(uint64_t pageId, std::string_view uid) {
  SendToView(pageId, Protocol::kOpenFileMessage, uid);
}

void PageBridge::SendRpkPwd(uint64_t pageId, std::string_view key) {
  SendToView(pageId, Protocol::kSetRpkPwdMessage, key);
}

void PageBridge::SendToView(uint64_t pageId, const char* name, std::string_view item) {
  WebKitWebPage* page = webkit_web_extension_get_page(extension_, pageId);
  if (page == nullptr) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name, Protocol::StringListToVariant({std::string(item)})),
      nullptr, nullptr, nullptr);
}

}  // namespace Orv::WebProcess
