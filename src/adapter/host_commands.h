#pragma once
// Commands posted to the main window, which shows what they announce over it once the main loop
// runs again (the poster never waits for the user). Main thread only.
typedef struct _GtkWindow GtkWindow;

namespace Orv::Adapter {

inline constexpr int ID_DOWNLOAD_COMPLETED = 32001;
inline constexpr int ID_DOWNLOAD_FAILED = 32002;

inline constexpr char kDownloadCaption[] = "文件下载";
inline constexpr char kDownloadCompletedText[] = "下载完成！";
inline constexpr char kDownloadFailedText[] = "下载失败！";

// The text of the box a command shows; null for a command that shows none.
const char* HostCommandText(int command);
// Queues `command` for `mainWindow`; other identifiers do nothing when they are handled, and
// nothing is shown once the window has gone.
void PostHostCommand(GtkWindow* mainWindow, int command);
// Handles `command` now: a modal box over `mainWindow` for the download notices.
void OnHostCommand(GtkWindow* mainWindow, int command);

}  // namespace Orv::Adapter
