#pragma once
// The page bridge in a web process: `cef.message` in every new document of every frame, the
// callback registry fed by the answers the channel brings, and registrations forgotten as soon
// as their document goes. Owned by the web process's one extension object, which hands it the
// engine's signals. Web process main thread only.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "web_extension/client_app.h"
#include "web_extension/client_app_extension_handler.h"
#include "web_extension/script_context.h"
#include "web_extension/web_channel.h"

typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _WebKitWebPage WebKitWebPage;
typedef struct _WebKitFrame WebKitFrame;
typedef struct _WebKitScriptWorld WebKitScriptWorld;
typedef struct _GAsyncResult GAsyncResult;

namespace Orv::WebProcess {

class PageBridge final : private Adapter::ProgramPort {
 public:
  // `homeUrl` as the program handed it over (UTF-8).
  PageBridge(WebKitWebExtension* extension, const std::string& programFolder,
             const std::string& startupConfig, const std::string& homeUrl);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // A new page: it asks for the process's channel and is watched until it goes.
  void PageCreated(WebKitWebPage* page);
  // A frame's new document: the bridge goes into it.
  void DocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame);
  // A page's cookie assignment, to the program in order with the process's requests.
  void SendCookie(uint64_t pageId, const std::string& processId, const std::string& url,
                  const std::string& assigned);

 private:
  static void OnFrameGone(gpointer self, GObject* frame);
  static void OnPageGone(gpointer pageId, GObject* page);
  static void OnChannelReply(GObject* page, GAsyncResult* result, gpointer self);
  static size_t DeliverAnswers(std::span<const AnswerView> answers);
  static void SettleDocuments();
  void Release(ScriptContext& script);
  void ReleasePage(uint64_t pageId);
  void AskForChannel(WebKitWebPage* page);
  void AskIfNoChannel(uint64_t pageId);
  void SendRequest(uint64_t pageId, const Adapter::PageRequest& request) override;
  void SendOpenFile(uint64_t pageId, std::string_view uid) override;
  void SendRpkPwd(uint64_t pageId, std::string_view key) override;
  void HoldRequests() override { channel_.HoldRequests(); }
  void ReleaseRequests() override { channel_.ReleaseRequests(); }
  // A user message of one text to the program, for the page's view.
  void SendToView(uint64_t pageId, const char* name, std::string_view item);

  WebKitWebExtension* extension_;
  Adapter::ClientApp app_;
  Adapter::ClientAppExtensionHandler handler_;
  // The current document of each live frame.
  std::unordered_map<WebKitFrame*, std::shared_ptr<ScriptContext>> frames_;
  uint64_t lastContextId_ = 0;
  WebChannel channel_;
  std::string processToken_;  // this process among the program's web processes
  // Asks for the channel not answered yet (one may never be: see DocumentCleared).
  unsigned asksInFlight_ = 0;
  // Pages made whose main frame has no document yet.
  std::unordered_set<uint64_t> pagesBeforeFirstDocument_;
};

}  // namespace Orv::WebProcess
