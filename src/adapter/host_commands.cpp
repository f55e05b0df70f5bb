#include "adapter/host_commands.h"

#include <glib.h>

#include "adapter/orv_adapter.h"
#include "platform/message_box.h"

namespace Orv::Adapter {

void PostHostCommand(int command) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        OnHostCommand(GPOINTER_TO_INT(data));
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(command));
}

const char* HostCommandText(int command) {
  if (command == ID_DOWNLOAD_COMPLETED) return kDownloadCompletedText;
  if (command == ID_DOWNLOAD_FAILED) return kDownloadFailedText;
  return nullptr;
}

void OnHostCommand(int command) {
  const char* text = HostCommandText(command);
  OrvAdapter* adapter = g_adapter.load();
  // The host window goes with the adapter; a notice that comes later has no window to show on.
  if (!text || !adapter || !adapter->cefWnd) return;
  platform::ShowMessageBox(adapter->parentWnd, kDownloadCaption, text,
                           platform::MessageBoxKind::kInformation);
}

}  // namespace Orv::Adapter
