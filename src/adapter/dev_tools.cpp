#include "adapter/dev_tools.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "adapter/client_handler.h"

namespace Orv::Adapter {
namespace {

constexpr char kHandlerKey[] = "orv-inspector-handler";
constexpr char kWindowKey[] = "orv-inspector-window";
constexpr char kWindowTitle[] = "DevTools";
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 700;

gboolean RefuseMenuClick(GtkWidget*, GdkEventButton* event, gpointer) {
  return gdk_event_triggers_context_menu(reinterpret_cast<GdkEvent*>(event));
}

gboolean RefuseMenuKey(GtkWidget*, gpointer) { return TRUE; }

// The inspector's own view is no browser of ours: its menu is refused before the engine sees
// the click.
void RefuseContextMenu(GtkWidget* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(RefuseMenuClick), nullptr);
  g_signal_connect(view, "popup-menu", G_CALLBACK(RefuseMenuKey), nullptr);
}

ClientHandler* HandlerOf(WebKitWebInspector* inspector) {
  return static_cast<ClientHandler*>(g_object_get_data(G_OBJECT(inspector), kHandlerKey));
}

gboolean OnWindowDelete(GtkWidget*, GdkEvent*, gpointer inspector) {
  webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(inspector));
  return TRUE;  // the window goes when the inspector has closed
}

// The window leaves the handler's browsers first, then goes.
void DestroyWindow(WebKitWebInspector* inspector) {
  auto* window = static_cast<GtkWidget*>(g_object_steal_data(G_OBJECT(inspector), kWindowKey));
  if (!window) return;
  if (ClientHandler* handler = HandlerOf(inspector)) handler->OnDevToolsClosed(window);
  gtk_widget_destroy(window);
}

void OnClosed(WebKitWebInspector* inspector, gpointer) { DestroyWindow(inspector); }

// A window of our own, owned by the browser's window.
gboolean OnOpenWindow(WebKitWebInspector* inspector, gpointer browser) {
  GtkWidget* view = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector));
  if (!view) return FALSE;
  RefuseContextMenu(view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GtkWidget* owner = gtk_widget_get_toplevel(GTK_WIDGET(browser));
  if (gtk_widget_is_toplevel(owner))
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnWindowDelete), inspector);
  g_object_set_data(G_OBJECT(inspector), kWindowKey, window);
  if (ClientHandler* handler = HandlerOf(inspector)) handler->OnDevToolsOpened(inspector, window);
  gtk_widget_show_all(window);
  return TRUE;
}

// The engine docks a new inspector in the browser; it is moved to its own window at once.
gboolean OnAttach(WebKitWebInspector* inspector, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        webkit_web_inspector_detach(WEBKIT_WEB_INSPECTOR(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(inspector), g_object_unref);
  return FALSE;
}

}  // namespace

void ShowDevTools(ClientHandler& handler, WebKitWebView* browser) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(browser);
  if (!HandlerOf(inspector)) {
    g_object_set_data(G_OBJECT(inspector), kHandlerKey, &handler);
    g_signal_connect(inspector, "attach", G_CALLBACK(OnAttach), nullptr);
    g_signal_connect(inspector, "open-window", G_CALLBACK(OnOpenWindow), browser);
    g_signal_connect(inspector, "closed", G_CALLBACK(OnClosed), nullptr);
  }
  webkit_web_inspector_show(inspector);
}

void CloseDevTools(WebKitWebInspector* inspector) {
  webkit_web_inspector_close(inspector);
  DestroyWindow(inspector);  // when the engine has not done so yet
}

}  // namespace Orv::Adapter
