#pragma once
// Keys and menus of every browser: no context menu; Backspace outside an editable field neither
// navigates back nor reaches the page; F5 never reloads (the page still sees it); F12 opens the
// main browser's developer tools when ShowDevTools is exactly "0". Main thread only.
#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

// Opens the developer tools of the main browser, if there is one.
using DevToolsOpener = std::function<void()>;

// Handles the keys and the context menu of `view`; F12 calls `openDevTools`.
void WatchKeys(WebKitWebView* view, DevToolsOpener openDevTools);

}  // namespace Orv::Adapter
