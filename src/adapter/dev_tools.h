#pragma once
// The developer tools (the engine's inspector) of a browser, in a window of their own, without
// a context menu; the window is one of `handler`'s browsers while it is open. Main thread only.
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebInspector WebKitWebInspector;

namespace Orv::Adapter {

class ClientHandler;

void ShowDevTools(ClientHandler& handler, WebKitWebView* browser);
// Closes the inspector and its window at once.
void CloseDevTools(WebKitWebInspector* inspector);

}  // namespace Orv::Adapter
