#include "adapter/key_handler.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "settings/shell_settings.h"

namespace Orv::Adapter {
namespace {

constexpr char kGuardedKey[] = "orv-backspace-guarded";
constexpr char kGuardWorld[] = "orv-keys";

// Runs in a world of its own before any script of the page, in every frame: its listener is the
// first the key-down meets, so stopping it there hides it from every listener of the page and
// from the engine's default action.
constexpr char kBackspaceGuard[] = R"js((function () {
  var textless = /^(button|checkbox|color|file|hidden|image|radio|range|reset|submit)$/i;
  function editable(node) {
    if (!node || node.nodeType !== 1) return false;
    if (node.isContentEditable) return true;
    if (node.localName === 'textarea') return true;
    return node.localName === 'input' && !textless.test(node.type);
  }
  window.addEventListener('keydown', function (event) {
    if (event.key !== 'Backspace') return;
    var path = event.composedPath ? event.composedPath() : [];
    if (editable(path.length ? path[0] : event.target)) return;
    // A field inside a closed shadow root is hidden behind its host; the selection is not.
    if (document.queryCommandEnabled('delete')) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  }, true);
})();)js";

void GuardBackspace(WebKitUserContentManager* manager) {
  if (!manager || g_object_get_data(G_OBJECT(manager), kGuardedKey)) return;
  g_object_set_data(G_OBJECT(manager), kGuardedKey, GINT_TO_POINTER(1));
  g_autoptr(WebKitUserScript) script = webkit_user_script_new_for_world(
      kBackspaceGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kGuardWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // never shown
}

// Reached only by keys the page did not consume (the engine hands those back to GTK).
gboolean OnKeyEvent(WebKitWebView*, GdkEventKey* event, gpointer data) {
  switch (event->keyval) {
    case GDK_KEY_F12: {
      if (g_shellSettings->GetShowDevTools() != "0") return FALSE;
      (*static_cast<DevToolsOpener*>(data))();
      return TRUE;
    }
    case GDK_KEY_F5:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void WatchKeys(WebKitWebView* view, DevToolsOpener openDevTools) {
  GuardBackspace(webkit_web_view_get_user_content_manager(view));
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  g_signal_connect_data(
      view, "key-press-event", G_CALLBACK(OnKeyEvent), new DevToolsOpener(std::move(openDevTools)),
      [](gpointer opener, GClosure*) { delete static_cast<DevToolsOpener*>(opener); },
      G_CONNECT_AFTER);
}

}  // namespace Orv::Adapter
