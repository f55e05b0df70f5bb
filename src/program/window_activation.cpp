#include "program/window_activation.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "program/main_window.h"
#include "shell/startup_config.h"

namespace shell {
namespace {

constexpr char kActivate[] = "activate\n";
constexpr gsize kMessageLimit = 512;
// Starts that may wait for this instance's window at once.
constexpr int kBacklog = 128;

GSocketService* g_service = nullptr;
std::string g_claimedPath;

// Empty when the program folder or a private runtime folder is unknown: the socket belongs to
// the program in that folder, and only the user may create it.
std::string SocketPath(const std::optional<common::ProgramLayout>& layout) {
  const std::string runtime = RuntimeFolder();
  if (!layout || runtime.empty()) return {};
  return runtime + ShareMemoryName(layout->folder) + ".activate";
}

GSocketConnection* Connect(const std::string& path) {
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path.c_str());
  return g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
}

// The id the desktop gave this start, which carries the time of the user's action.
std::string StartupId() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* id = getenv(name);
    if (id && *id) return id;
  }
  return {};
}

// The "_TIME<n>" part of a startup notification id; GDK_CURRENT_TIME when there is none.
guint32 TimeOfStartupId(const std::string& id) {
  const size_t at = id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  char* end = nullptr;
  const unsigned long long time = strtoull(id.c_str() + at + 5, &end, 10);
  return end && *end == '\0' && time <= G_MAXUINT32 ? static_cast<guint32>(time) : GDK_CURRENT_TIME;
}

void Present(const std::string& startupId) {
  if (!g_hWnd) return;
  gtk_window_deiconify(g_hWnd);
  // Window managers that prevent focus stealing raise a window only for a recent user action.
  if (!startupId.empty()) gtk_window_set_startup_id(g_hWnd, startupId.c_str());
  gtk_window_present_with_time(g_hWnd, TimeOfStartupId(startupId));
}

struct Incoming {
  GSocketConnection* connection;
  char message[kMessageLimit];
};

void OnMessage(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* incoming = static_cast<Incoming*>(data);
  gsize length = 0;
  if (g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &length, nullptr)) {
    const std::string message(incoming->message, length);
    if (message.rfind(kActivate, 0) == 0) Present(message.substr(sizeof kActivate - 1));
  }
  g_object_unref(incoming->connection);
  delete incoming;
}

gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  auto* incoming = new Incoming{G_SOCKET_CONNECTION(g_object_ref(connection)), {}};
  g_input_stream_read_all_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)),
                                incoming->message, sizeof incoming->message, G_PRIORITY_DEFAULT,
                                nullptr, OnMessage, incoming);
  return TRUE;
}

bool Listen(GSocketService* service, const std::string& path) {
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path.c_str());
  return g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
}

// Whether an instance answers on `path`; it is only asked, never raised.
bool InstanceAnswers(const std::string& path) {
  GSocketConnection* running = Connect(path);
  if (!running) return false;
  g_io_stream_close(G_IO_STREAM(running), nullptr, nullptr);
  g_object_unref(running);
  return true;
}

}  // namespace

void ClaimActivationSocket(const std::optional<common::ProgramLayout>& layout) {
  const std::string path = SocketPath(layout);
  if (g_service || path.empty()) return;
  GSocketService* service = g_socket_service_new();
  g_socket_service_stop(service);
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(service), kBacklog);
  if (!Listen(service, path)) {
    if (InstanceAnswers(path)) {  // another instance owns it (several instances allowed)
      g_object_unref(service);
      return;
    }
    unlink(path.c_str());
    if (!Listen(service, path)) {
      g_object_unref(service);
      return;
    }
  }
  g_signal_connect(service, "incoming", G_CALLBACK(OnIncoming), nullptr);
  g_service = service;
  g_claimedPath = path;
}

void ReleaseActivationSocket() {
  if (!g_service) return;
  g_socket_service_stop(g_service);
  g_socket_listener_close(G_SOCKET_LISTENER(g_service));
  g_clear_object(&g_service);
  unlink(g_claimedPath.c_str());
}

void ServeActivations() {
  if (g_service) g_socket_service_start(g_service);
}

bool ActivateRunningInstance(const std::optional<common::ProgramLayout>& layout) {
  const std::string path = SocketPath(layout);
  if (path.empty()) return false;
  GSocketConnection* connection = Connect(path);
  if (!connection) return false;
  const std::string message = kActivate + StartupId();
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  const gboolean sent =
      g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return sent;
}

}  // namespace shell
