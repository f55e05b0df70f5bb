#pragma once
// The developer tools (the engine's inspector) of a browser, in a window of their own, without
// a context menu. Main thread only.
typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

void ShowDevTools(WebKitWebView* browser);

}  // namespace Orv::Adapter
