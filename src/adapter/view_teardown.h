#pragma once
// Destroying a web view with everything the engine made for it.
//
// Under GTK 3 the engine parents a widget of its own to each view (a text view it translates
// key bindings with) as an internal child. Destroying the view reaches only the ordinary
// children, and the engine's own clean-up then forgets the helper without destroying it, so
// every view that goes would leave that widget behind with its buffer, layout and styles
// (about 20 KiB a pop-up). Internal children are reached only by gtk_container_forall.
typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

// Destroys the view's internal helper widgets: call only when the view itself is destroyed
// next, on the main thread (the view takes no key event after it).
void DestroyEngineHelpers(WebKitWebView* view);

}  // namespace Orv::Adapter
