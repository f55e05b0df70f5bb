#pragma once
// The one client of every browser of the program: the main browser, the pop-ups it opens, the
// messages their web process sends, and the answers that go back to the main browser's page.
// Main thread only, except SendResponse.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/orv_adapter.h"
#include "channel/channel_registry.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebInspector WebKitWebInspector;
typedef struct _GtkWidget GtkWidget;

namespace Orv::Adapter {

class ClientHandler {
 public:
  ClientHandler(WebKitSettings* settings, WebKitUserContentManager* contentManager);
  ~ClientHandler();
  ClientHandler(const ClientHandler&) = delete;
  ClientHandler& operator=(const ClientHandler&) = delete;

  // Makes the main browser inside `host`, loading `uri`.
  void CreateMainBrowser(GtkContainer* host, WebKitWebContext* context, const std::string& uri);
  WebKitWebView* GetMainBrowser() const { return mainBrowser_; }
  int BrowserCount() const {
    return static_cast<int>(popups_.size()) + (mainBrowser_ ? 1 : 0) + (devTools_ ? 1 : 0);
  }
  // Every pop-up and the developer-tools window are closed at once, without asking a page.
  void ClosePopupBrowsers();
  // Closes the main browser without asking its page.
  void CloseMainBrowser();

  // Any thread: queues the answer for the main browser's page; dropped when there is none.
  // Bounded: see channel/answer_queue.h.
  static void SendResponse(const std::string& uid, std::u16string_view result);

  // Page requests, on the reader thread of their process's channel.
  Channel::RequestSink requestCallback = nullptr;
  // Takes over the program's end of a web process's media road; false when it cannot.
  std::function<bool(int fd)> serveMedia;
  GtkWindow* mainWindow = nullptr;
  std::string errorPage;  // shown for a failed load; none when empty

  // For the handlers of the engine's signals.
  WebKitWebView* CreatePopup(WebKitWebView* opener);
  void ShowPopup(WebKitWebView* popup);
  void OnBrowserClosed(WebKitWebView* view);
  // The developer-tools window is one of the browsers: it keeps the loop running and is closed
  // with the pop-ups.
  void OnDevToolsOpened(WebKitWebInspector* inspector, GtkWidget* window);
  void OnDevToolsClosed(GtkWidget* window);
  bool OnMessage(WebKitWebView* view, WebKitUserMessage* message);
  // A page asks for its process's channel: the first page of a process gets a new one, and with
  // it the process's media road.
  bool OnChannelRequest(WebKitWebView* view, WebKitUserMessage* message,
                        const std::string& processToken);
  void OnWebProcessGone(WebKitWebView* view, bool crashed);
  void OnLoadFinished(WebKitWebView* view);

 private:
  void Watch(WebKitWebView* view);
  void BecomeMainBrowser(WebKitWebView* view);
  // The web process's end of a new media road (*programEnd: a second descriptor of the program's
  // end, which the caller owns); -1 when none can be made.
  int OpenMediaRoad(int* programEnd);

  WebKitSettings* settings_;
  WebKitUserContentManager* contentManager_;
  WebKitWebView* mainBrowser_ = nullptr;
  std::vector<WebKitWebView*> popups_;
  WebKitWebInspector* devToolsInspector_ = nullptr;
  GtkWidget* devTools_ = nullptr;  // its window
  // The channel of each view's process.
  Channel::ChannelRegistry channels_;
  // The main page crashed and was loaded again, and that load has not finished yet.
  bool reloadingAfterCrash_ = false;
};

}  // namespace Orv::Adapter
