#pragma once
// Downloads of every browser of a web context: a save dialog on the documents folder with the
// suggested name (the user may change the place or cancel), and a notice over the main window
// when one has completed or failed; none for one the user cancelled. A failure's cause goes to
// the program log. Downloads of "orva" URLs, which the engine cannot make, are read through the
// scheme's routes and saved by the program (scheme/scheme_download.h), with the same dialog and
// notices; a file the routes do not find fails before any dialog. Main thread only.
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWindow GtkWindow;

namespace Orv::Adapter {

inline constexpr char kSaveDialogTitle[] = "另存为";

// Handles the downloads of `context`, with notices over `mainWindow` while it lives; later
// calls for the same context do nothing.
void WatchDownloads(WebKitWebContext* context, GtkWindow* mainWindow);

}  // namespace Orv::Adapter
