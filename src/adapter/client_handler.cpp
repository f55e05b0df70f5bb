/*
 * Owns the program's browsers: one main browser, pop-ups in creation order and at most one
 * developer tools window. Each browser's engine signals come back here with `this` as their data.
 * Web process messages go through a name table to small handlers, and a channel request joins or
 * opens the page's channel and hands the web process its socket ends in the reply. The main
 * browser's channel is the target of pushed responses, so every path that loses the main browser
 * (close, destroy, web process end) clears that target. When no browser is left, the GTK main loop
 * is quit.
 */
#include "adapter/client_handler.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "adapter/app_entry.h"
#include "adapter/browser_behaviour.h"
#include "adapter/cookie_store.h"
#include "adapter/dev_tools.h"
#include "adapter/engine_setup.h"
#include "adapter/view_teardown.h"
#include "common/utf16_text.h"
#include "platform/logging.h"
#include "protocol/process_messages.h"
#include "scheme/rpk_password.h"

namespace Orv::Adapter {
using Protocol::ItemOrEmpty;
using Protocol::kChannelMessage;
using Protocol::kEnterAppMessage;
using Protocol::kOpenFileMessage;
using Protocol::kSetRpkPwdMessage;
using Protocol::VariantToStringList;

namespace {

ClientHandler* HandlerOf(gpointer data) { return static_cast<ClientHandler*>(data); }

GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer data) {
  return GTK_WIDGET(HandlerOf(data)->CreatePopup(opener));
}

void OnReadyToShow(WebKitWebView* popup, gpointer data) { HandlerOf(data)->ShowPopup(popup); }

void OnClose(WebKitWebView* view, gpointer data) { HandlerOf(data)->OnBrowserClosed(view); }

gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  return HandlerOf(data)->OnMessage(view, message);
}

void OnProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                         gpointer data) {
  // Only an end the program itself asked for counts as no crash; every other reason lets the main
  // page be reloaded.
  HandlerOf(data)->OnWebProcessGone(view, reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) HandlerOf(data)->OnLoadFinished(view);
}

using Items = std::vector<std::string>;

bool OnChannel(ClientHandler& handler, WebKitWebView* view, WebKitUserMessage* message,
               const Items& items) {
  // A missing first item becomes the empty token, which OnChannelRequest reports as unhandled.
  return handler.OnChannelRequest(view, message, ItemOrEmpty(items, 0));
}

// Stored, yet reported unhandled.
bool OnSetRpkPwd(ClientHandler&, WebKitWebView*, WebKitUserMessage*, const Items& items) {
  SetRpkPwd(ItemOrEmpty(items, 0));
  return false;
}

// Nothing in the program opens files for a page; the message ends here.
bool OnOpenFile(ClientHandler&, WebKitWebView*, WebKitUserMessage*, const Items&) { return false; }

bool OnEnterApp(ClientHandler&, WebKitWebView* view, WebKitUserMessage*, const Items& items) {
  return EnterFromLink(view, ItemOrEmpty(items, 0));
}

// One entry per message name from web processes; a handler's result is what OnMessage returns to
// the signal, whether the message was handled.
struct MessageRoute {
  const char* name;
  bool (*handle)(ClientHandler&, WebKitWebView*, WebKitUserMessage*, const Items&);
};

constexpr MessageRoute kRoutes[] = {
    {kChannelMessage, &OnChannel},
    {kSetRpkPwdMessage, &OnSetRpkPwd},
    {kOpenFileMessage, &OnOpenFile},
    {kEnterAppMessage, &OnEnterApp},
};

}  // namespace

// Every browser made here shares these two objects, so the handler holds its own reference to each
// until it is destroyed.
ClientHandler::ClientHandler(WebKitSettings* settings, WebKitUserContentManager* contentManager)
    : settings_(WEBKIT_SETTINGS(g_object_ref(settings))),
      contentManager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(contentManager))) {}

// Each close goes through OnBrowserClosed, which may quit the main loop once no browser is left;
// the response channels close after every browser is gone.
ClientHandler::~ClientHandler() {
  ClosePopupBrowsers();
  CloseMainBrowser();
  Channel::CloseResponses();
  g_object_unref(settings_);
  g_object_unref(contentManager_);
}

// Every handler is connected with `this` as data, which lets OnBrowserClosed disconnect them all
// at once.
void ClientHandler::Watch(WebKitWebView* view) {
  webkit_web_view_set_cors_allowlist(view, CorsAllowlist());
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view, "close", G_CALLBACK(OnClose), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnProcessTerminated), this);
  AddBrowserBehaviour(*this, view);
}

void ClientHandler::CreateMainBrowser(GtkContainer* host, WebKitWebContext* context,
                                      const std::string& uri) {
  // A second call keeps the first browser and ignores `uri`.
  if (mainBrowser_) return;
  mainBrowser_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings_, "user-content-manager",
      contentManager_, "website-policies", WebsitePolicies(), nullptr));
  // Owns the floating reference; the matching unref is in OnBrowserClosed, after the widget is
  // destroyed.
  g_object_ref_sink(mainBrowser_);
  Watch(mainBrowser_);
  gtk_container_add(host, GTK_WIDGET(mainBrowser_));
  gtk_widget_show(GTK_WIDGET(mainBrowser_));
  // Before the load starts, so the first load's LOAD_FINISHED already reaches OnLoadFinished.
  BecomeMainBrowser(mainBrowser_);
  webkit_web_view_load_uri(mainBrowser_, uri.c_str());
}

void ClientHandler::BecomeMainBrowser(WebKitWebView* view) {
  mainBrowser_ = view;
  // The target follows the view's current channel; OnChannelRequest sets it again once the main
  // page opens or joins one.
  Channel::SetResponseTarget(channels_.Of(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // The main window going takes the view with it; a closed page must get no more messages.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer self) {
                     auto* handler = static_cast<ClientHandler*>(self);
                     // Only while the destroyed widget is still main: if another view has taken
                     // over, its target stays.
                     if (GTK_WIDGET(handler->GetMainBrowser()) == destroyed) {
                       Channel::SetResponseTarget(nullptr);
                     }
                   }),
                   this);
}

WebKitWebView* ClientHandler::CreatePopup(WebKitWebView* opener) {
  // A related view shares the opener's web process, so the main page's answers reach it too.
  auto* popup = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", settings_, "user-content-manager",
      contentManager_, "website-policies", WebsitePolicies(), nullptr));
  // Owned here as with the main browser; the reference is dropped in OnBrowserClosed.
  g_object_ref_sink(popup);
  // With the main browser gone, the next browser made takes its place.
  if (mainBrowser_ == nullptr) {
    BecomeMainBrowser(popup);
  } else {
    popups_.push_back(popup);
  }
  Watch(popup);
  // The window is made only at ready-to-show, when ShowPopup can read the size the page asked for.
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
  return popup;
}

void ClientHandler::ShowPopup(WebKitWebView* popup) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A size the page did not ask for stays 0, giving 800 by 600; a window.open with
  // "width=300,height=200" gives a 300 by 200 window.
  GdkRectangle geometry{0, 0, 0, 0};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &geometry);
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width > 0 ? geometry.width : 800,
                              geometry.height > 0 ? geometry.height : 600);
  if (mainWindow) gtk_window_set_transient_for(GTK_WINDOW(window), mainWindow);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  // A pop-up's window closing is its browser closing.
  g_signal_connect_swapped(window, "delete-event", G_CALLBACK(webkit_web_view_try_close), popup);
  gtk_widget_show_all(window);
}

void ClientHandler::OnBrowserClosed(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  // Forgotten first, so nothing more is sent through a closing page's channel.
  channels_.Forget(view);
  if (view == mainBrowser_) {
    mainBrowser_ = nullptr;
    Channel::SetResponseTarget(nullptr);
  } else {
    auto it = std::find(popups_.begin(), popups_.end(), view);
    // A view that is neither main nor a listed pop-up is not owned here; returning keeps it from
    // being unreferenced.
    if (it == popups_.end()) return;
    popups_.erase(it);
  }
  // Removes every handler connected with `this`, the destroy handler of BecomeMainBrowser
  // included, so destroying the widget below runs none of them.
  g_signal_handlers_disconnect_by_data(view, this);
  DestroyEngineHelpers(view);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  // A pop-up fills a window of its own, which goes with it; the main window is kept, and only the
  // view inside it is destroyed.
  if (toplevel != widget && gtk_widget_is_toplevel(toplevel) &&
      GTK_WINDOW(toplevel) != mainWindow) {
    gtk_widget_destroy(toplevel);
  } else {
    gtk_widget_destroy(widget);
  }
  g_object_unref(view);
  // The level check keeps gtk_main_quit from being called when no loop runs, as when the
  // destructor runs after the loop has ended.
  if (BrowserCount() == 0 && gtk_main_level() > 0) gtk_main_quit();
}

void ClientHandler::ClosePopupBrowsers() {
  while (!popups_.empty()) OnBrowserClosed(popups_.back());
  if (devTools_) CloseDevTools(devToolsInspector_);
}

void ClientHandler::OnDevToolsOpened(WebKitWebInspector* inspector, GtkWidget* window) {
  devToolsInspector_ = inspector;
  devTools_ = window;
}

void ClientHandler::OnDevToolsClosed(GtkWidget* window) {
  if (window != devTools_) return;
  devTools_ = nullptr;
  devToolsInspector_ = nullptr;
  // Developer tools closing last can be what leaves no browser, so the same end check as in
  // OnBrowserClosed runs here.
  if (BrowserCount() == 0 && gtk_main_level() > 0) gtk_main_quit();
}

void ClientHandler::CloseMainBrowser() {
  if (mainBrowser_) OnBrowserClosed(mainBrowser_);
}

bool ClientHandler::OnMessage(WebKitWebView* view, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  for (const MessageRoute& route : kRoutes) {
    // Names are compared exactly; an unknown name falls through to false, leaving the message to
    // any other handler.
    if (std::strcmp(route.name, name) == 0) {
      // Handlers read items past the end of the list as empty through ItemOrEmpty.
      return route.handle(*this, view, message,
                          VariantToStringList(webkit_user_message_get_parameters(message)));
    }
  }
  return false;
}

bool ClientHandler::OnChannelRequest(WebKitWebView* view, WebKitUserMessage* message,
                                     const std::string& processToken) {
  // Without a process token nothing is opened and the request is unhandled.
  if (processToken.empty()) return false;
  // When Join finds a channel for this token, the reply carries no descriptors, since handOver
  // stays null.
  std::shared_ptr<Channel::PageChannel> channel = channels_.Join(view, processToken);
  GUnixFDList* handOver = nullptr;
  if (!channel) {
    // Open fills the first two; the third is the media road's web end, or -1 when there is none.
    int webEnds[3] = {-1, -1, -1};
    int mediaEnd = -1;
    webEnds[2] = OpenMediaRoad(&mediaEnd);
    // The media road ends with the channel.
    channel = channels_.Open(view, processToken, {requestCallback, &TakeCookie}, &webEnds[0],
                             &webEnds[1], mediaEnd);
    // If Open fails, only the media road's web end is closed here.
    if (!channel) {
      if (webEnds[2] >= 0) close(webEnds[2]);
      return false;
    }
    // The list owns the web process's ends from here; they are closed here once the reply is sent.
    handOver = g_unix_fd_list_new_from_array(webEnds, webEnds[2] >= 0 ? 3 : 2);
  }
  // A pop-up's channel never becomes the response target.
  if (view == mainBrowser_) Channel::SetResponseTarget(channel);
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kChannelMessage, nullptr, handOver));
  // The reply message keeps its own reference to the list, so this one can be dropped.
  if (handOver) g_object_unref(handOver);
  return true;
}

// Returns the web process's end of a new socket pair and stores the program's end in *programEnd.
// Both are -1 when there is no media server, the pair cannot be made, or serveMedia refuses.
int ClientHandler::OpenMediaRoad(int* programEnd) {
  *programEnd = -1;
  int ends[2];
  if (!serveMedia || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  // The program keeps a duplicate of the end given to serveMedia. If the duplicate fails, kept is
  // -1: the road still opens, with no program end.
  const int kept = fcntl(ends[0], F_DUPFD_CLOEXEC, 0);
  // On refusal the duplicate and the web end are closed; ends[0] was already handed to serveMedia.
  if (!serveMedia(ends[0])) {
    if (kept >= 0) close(kept);
    close(ends[1]);
    return -1;
  }
  *programEnd = kept;
  return ends[1];
}

void ClientHandler::OnWebProcessGone(WebKitWebView* view, bool crashed) {
  // Any view loses its channel here, since that channel's web process is gone.
  channels_.Forget(view);
  if (view != mainBrowser_) return;
  Channel::SetResponseTarget(nullptr);
  // The main page comes back in a new process, unless it was that page's first load that
  // crashed again.
  if (!crashed || reloadingAfterCrash_) return;
  LOG(ERROR) << "【ClientHandler】 the main page's web process ended; the page is loaded again";
  reloadingAfterCrash_ = true;
  webkit_web_view_reload(view);
}

void ClientHandler::OnLoadFinished(WebKitWebView* view) {
  // A finished load of the main page lets the next crash reload it once more.
  if (view == mainBrowser_) reloadingAfterCrash_ = false;
}

void ClientHandler::SendResponse(const std::string& uid, std::u16string_view result) {
  // Converted from UTF-16 to UTF-8 and pushed through whichever channel is the current response
  // target.
  Channel::PushResponse(uid, commonFunction::Utf16ToUtf8(result));
}

}  // namespace Orv::Adapter
