#pragma once
// What every browser of the program does beyond showing pages: keys and menus, downloads, load
// errors, script dialogs. Main thread only.
typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

class ClientHandler;

// Called once for each browser `handler` makes, before it loads anything.
void AddBrowserBehaviour(ClientHandler& handler, WebKitWebView* browser);

}  // namespace Orv::Adapter
