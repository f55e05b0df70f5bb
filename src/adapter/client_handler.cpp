#include "adapter/client_handler.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "adapter/cookie_store.h"
#include "adapter/engine_setup.h"
#include "adapter/process_messages.h"
#include "common/common_function.h"
#include "platform/logging.h"

namespace Orv::Adapter {
namespace {

constexpr unsigned kUtf8 = 65001;

using Response = std::pair<std::string, std::string>;  // uid, result as UTF-8

// Answers come from any thread; the main thread takes them in batches, so a flood of pushed
// messages costs one wake-up per batch instead of one per message.
class ResponseQueue {
 public:
  void Push(Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(response));
    if (scheduled_) return;
    scheduled_ = true;
    // Always through the main loop: g_main_context_invoke would run Drain on the posting thread
    // whenever the main thread is not iterating the loop (before it starts, after it ended,
    // during shut-down), racing the main thread for the client handler.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &ResponseQueue::Drain, this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

 private:
  static gboolean Drain(gpointer self) {
    auto* queue = static_cast<ResponseQueue*>(self);
    std::vector<Response> batch;
    {
      std::lock_guard<std::mutex> lock(queue->mutex_);
      batch.assign(std::make_move_iterator(queue->pending_.begin()),
                   std::make_move_iterator(queue->pending_.end()));
      queue->pending_.clear();
      queue->scheduled_ = false;
    }
    OrvAdapter* adapter = g_adapter.load();
    if (adapter && adapter->clientHandler) adapter->clientHandler->DeliverResponses(batch);
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<Response> pending_;
  bool scheduled_ = false;
};

ResponseQueue& Responses() {
  static ResponseQueue* queue = new ResponseQueue;  // lives as long as any thread may post
  return *queue;
}

ClientHandler* HandlerOf(gpointer data) { return static_cast<ClientHandler*>(data); }

GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer data) {
  return GTK_WIDGET(HandlerOf(data)->CreatePopup(opener));
}

void OnReadyToShow(WebKitWebView* popup, gpointer data) { HandlerOf(data)->ShowPopup(popup); }

void OnClose(WebKitWebView* view, gpointer data) { HandlerOf(data)->OnBrowserClosed(view); }

gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  return HandlerOf(data)->OnMessage(view, message);
}

void OnRequest(ClientHandler& handler, const std::vector<std::string>& items) {
  if (!handler.requestCallback) return;
  handler.requestCallback(ItemOrEmpty(items, 0), ItemOrEmpty(items, 1), ItemOrEmpty(items, 2),
                          commonFunction::ToWide(ItemOrEmpty(items, 3), kUtf8));
}

struct MessageRoute {
  const char* name;
  void (*handle)(ClientHandler&, const std::vector<std::string>&);
};

constexpr MessageRoute kRoutes[] = {
    {kRequestMessage, &OnRequest},
};

}  // namespace

ClientHandler::ClientHandler(WebKitSettings* settings, WebKitUserContentManager* contentManager)
    : settings_(WEBKIT_SETTINGS(g_object_ref(settings))),
      contentManager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(contentManager))) {}

ClientHandler::~ClientHandler() {
  ClosePopupBrowsers();
  CloseMainBrowser();
  g_object_unref(settings_);
  g_object_unref(contentManager_);
}

void ClientHandler::Watch(WebKitWebView* view) {
  webkit_web_view_set_cors_allowlist(view, CorsAllowlist());
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view, "close", G_CALLBACK(OnClose), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnUserMessage), this);
  WatchCookies(view);
}

void ClientHandler::CreateMainBrowser(GtkContainer* host, WebKitWebContext* context,
                                      const std::string& uri) {
  if (mainBrowser_) return;
  mainBrowser_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "settings", settings_, "user-content-manager",
                                              contentManager_, nullptr));
  g_object_ref_sink(mainBrowser_);
  Watch(mainBrowser_);
  gtk_container_add(host, GTK_WIDGET(mainBrowser_));
  gtk_widget_show(GTK_WIDGET(mainBrowser_));
  webkit_web_view_load_uri(mainBrowser_, uri.c_str());
}

WebKitWebView* ClientHandler::CreatePopup(WebKitWebView* opener) {
  // A related view shares the opener's web process, so the main page's answers reach it too.
  auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                             "settings", settings_, "user-content-manager",
                                             contentManager_, nullptr));
  g_object_ref_sink(popup);
  popups_.push_back(popup);
  Watch(popup);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
  return popup;
}

void ClientHandler::ShowPopup(WebKitWebView* popup) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
  if (view == mainBrowser_) {
    mainBrowser_ = nullptr;
  } else {
    auto it = std::find(popups_.begin(), popups_.end(), view);
    if (it == popups_.end()) return;
    popups_.erase(it);
  }
  g_signal_handlers_disconnect_by_data(view, this);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (toplevel != widget && gtk_widget_is_toplevel(toplevel) &&
      GTK_WINDOW(toplevel) != mainWindow) {
    gtk_widget_destroy(toplevel);
  } else {
    gtk_widget_destroy(widget);
  }
  g_object_unref(view);
  if (BrowserCount() == 0 && gtk_main_level() > 0) gtk_main_quit();
}

void ClientHandler::ClosePopupBrowsers() {
  while (!popups_.empty()) OnBrowserClosed(popups_.back());
}

void ClientHandler::CloseMainBrowser() {
  if (mainBrowser_) OnBrowserClosed(mainBrowser_);
}

bool ClientHandler::OnMessage(WebKitWebView*, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  for (const MessageRoute& route : kRoutes) {
    if (std::strcmp(route.name, name) == 0) {
      route.handle(*this, VariantToStringList(webkit_user_message_get_parameters(message)));
      return true;
    }
  }
  return false;
}

void ClientHandler::SendResponse(const std::string& uid, const std::u16string& result) {
  Responses().Push({uid, commonFunction::ToNarrow(result, kUtf8)});
}

void ClientHandler::DeliverResponses(const std::vector<std::pair<std::string, std::string>>& batch) {
  if (!mainBrowser_) return;
  for (const auto& [uid, result] : batch) {
    WebKitUserMessage* message =
        webkit_user_message_new(kResponseMessage, StringListToVariant({uid, result}));
    webkit_web_view_send_message_to_page(mainBrowser_, message, nullptr, nullptr, nullptr);
  }
}

}  // namespace Orv::Adapter
