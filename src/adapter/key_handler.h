#pragma once
// Keys and menus of every browser: no context menu; Backspace outside an editable field neither
// navigates back nor reaches the page; F5 never reloads (the page still sees it); F12 opens the
// main browser's developer tools when ShowDevTools is exactly "0". Main thread only.
#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

// The main browser at the moment of the call; null when there is none.
using MainBrowserGetter = std::function<WebKitWebView*()>;

// Handles the keys and the context menu of `view`; F12 asks `mainBrowser` which view to inspect.
void WatchKeys(WebKitWebView* view, MainBrowserGetter mainBrowser);

}  // namespace Orv::Adapter
