#pragma once
// Keys and menus of every browser: no context menu; Backspace outside an editable field neither
// navigates back nor reaches the page; F5 never reloads (the page still sees it); F12 opens the
// main browser's developer tools when ShowDevTools is exactly "0". Main thread only.
typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

class ClientHandler;

// Handles the keys and the context menu of `view`; `handler` outlives the view's signals.
void WatchKeys(ClientHandler& handler, WebKitWebView* view);

}  // namespace Orv::Adapter
