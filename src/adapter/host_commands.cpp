/*
 * Shows the download notices as modal boxes over the main window, either at once or from an idle
 * callback that PostHostCommand queues. The queued command holds only a weak reference, so a
 * window destroyed before the main loop runs again gets no box.
 */
#include "adapter/host_commands.h"

#include <gtk/gtk.h>

#include "platform/message_box.h"

namespace Orv::Adapter {
namespace {

struct PostedCommand {
  GWeakRef window;  // a notice that comes after the window has gone has nowhere to show
  int command;
};

gboolean RunPostedCommand(gpointer data) {
  auto* posted = static_cast<PostedCommand*>(data);
  // g_weak_ref_get gives a strong reference, which g_autoptr releases, or null once the window has
  // gone.
  g_autoptr(GObject) window = static_cast<GObject*>(g_weak_ref_get(&posted->window));
  if (window) OnHostCommand(GTK_WINDOW(window), posted->command);
  g_weak_ref_clear(&posted->window);
  delete posted;
  return G_SOURCE_REMOVE;
}

}  // namespace

void PostHostCommand(GtkWindow* mainWindow, int command) {
  if (!mainWindow) return;
  auto* posted = new PostedCommand{{}, command};
  g_weak_ref_init(&posted->window, mainWindow);
  g_idle_add(RunPostedCommand, posted);
}

const char* HostCommandText(int command) {
  if (command == ID_DOWNLOAD_COMPLETED) return kDownloadCompletedText;
  if (command == ID_DOWNLOAD_FAILED) return kDownloadFailedText;
  return nullptr;
}

void OnHostCommand(GtkWindow* mainWindow, int command) {
  const char* text = HostCommandText(command);
  if (!text || !mainWindow) return;
  platform::ShowMessageBox(mainWindow, kDownloadCaption, text,
                           platform::MessageBoxKind::kInformation);
}

}  // namespace Orv::Adapter
