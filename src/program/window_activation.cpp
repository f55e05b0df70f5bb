#include "program/window_activation.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "program/main_window.h"
#include "shell/startup_config.h"

namespace shell {
namespace {

// Empty when the program folder is unknown: the socket belongs to the program in that folder.
std::string SocketPath(const std::optional<platform::ProgramLayout>& layout) {
  if (!layout) return {};
  return std::string(g_get_user_runtime_dir()) + ShareMemoryName(layout->folder) + ".activate";
}

GSocketConnection* Connect(const std::string& path) {
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path.c_str());
  return g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
}

gboolean OnActivation(GSocketService*, GSocketConnection*, GObject*, gpointer) {
  if (g_hWnd) {
    gtk_window_deiconify(g_hWnd);
    gtk_window_present(g_hWnd);
  }
  return FALSE;
}

bool Listen(GSocketService* service, const std::string& path) {
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path.c_str());
  return g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
}

}  // namespace

void ListenForActivation(const std::optional<platform::ProgramLayout>& layout) {
  static GSocketService* service = nullptr;
  const std::string path = SocketPath(layout);
  if (service || path.empty()) return;
  service = g_socket_service_new();
  if (!Listen(service, path)) {
    g_autoptr(GSocketConnection) running = Connect(path);
    if (running) return;  // another instance owns it (several instances allowed)
    unlink(path.c_str());
    if (!Listen(service, path)) return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(OnActivation), nullptr);
  g_socket_service_start(service);
}

bool ActivateRunningInstance(const std::optional<platform::ProgramLayout>& layout) {
  const std::string path = SocketPath(layout);
  if (path.empty()) return false;
  g_autoptr(GSocketConnection) connection = Connect(path);
  if (!connection) return false;
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return true;
}

}  // namespace shell
