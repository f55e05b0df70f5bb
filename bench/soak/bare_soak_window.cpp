// The soak's reference: a bare WebKitGTK window, with no extension of ours, on the soak's cycle
// page served over http from a folder by a libsoup server in this process (ranges included, as
// media seeking needs). Its data (cookies, IndexedDB, caches) is kept under the given folder, as
// the program keeps its own under temp/. Each title the page sets is written to standard output
// at once (the soak page reports through it); a window.open makes a window that closes when the
// page closes it.
// Usage: bench_bare_soak_window <site folder> <data folder> <page path and query>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

const char* TypeOf(const std::string& path) {
  const auto endsWith = [&](const char* end) {
    const std::string tail(end);
    return path.size() >= tail.size() &&
           path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".html")) return "text/html";
  if (endsWith(".webm")) return "video/webm";
  if (endsWith(".wav")) return "audio/wav";
  return "application/octet-stream";
}

void Serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer site) {
  const std::string file = std::string(static_cast<const char*>(site)) + path;
  gchar* data = nullptr;
  gsize length = 0;
  if (std::string(path).find("..") != std::string::npos ||
      !g_file_get_contents(file.c_str(), &data, &length, nullptr)) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  soup_message_headers_append(soup_server_message_get_response_headers(message), "Cache-Control",
                              "no-store");
  soup_server_message_set_response(message, TypeOf(path), SOUP_MEMORY_TAKE, data, length);
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

void OnTitle(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  std::printf("%s\n", title ? title : "");
  std::fflush(stdout);
}

void ShowPopup(WebKitWebView*, gpointer window) { gtk_widget_show_all(GTK_WIDGET(window)); }

void ClosePopup(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

GtkWidget* CreatePopup(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
  GtkWidget* view = webkit_web_view_new_with_related_view(opener);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(ShowPopup), window);
  g_signal_connect(view, "close", G_CALLBACK(ClosePopup), window);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !gtk_init_check(nullptr, nullptr)) return 2;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr, Serve, argv[1], nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "no local server: %s\n", error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  gchar* base = g_uri_to_string(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", argv[2], "base-cache-directory", argv[2], nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  const std::string cookies = std::string(argv[2]) + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  g_signal_connect(view, "create", G_CALLBACK(CreatePopup), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string page = std::string(base) + argv[3];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
