/*
 * Attaches each behaviour to a new browser. The key watcher opens developer tools on whichever
 * browser is main when the key arrives. That browser may differ from `browser`, or there may be
 * none, in which case nothing opens.
 */
#include "adapter/browser_behaviour.h"

#include <webkit2/webkit2.h>

#include "adapter/app_entry.h"
#include "adapter/client_handler.h"
#include "adapter/dev_tools.h"
#include "adapter/download_handler.h"
#include "adapter/js_dialog_handler.h"
#include "adapter/key_handler.h"
#include "adapter/load_error_handler.h"

namespace Orv::Adapter {

void AddBrowserBehaviour(ClientHandler& handler, WebKitWebView* browser) {
  WatchKeys(browser, [&handler] {
    if (WebKitWebView* main = handler.GetMainBrowser()) ShowDevTools(handler, main);
  });
  WatchDownloads(webkit_web_view_get_context(browser), handler.mainWindow);
  WatchAppEntry(browser);  // before the load errors: a redirect it takes over is no error
  WatchLoadErrors(browser, handler.errorPage);
  JSDialogHandler().Watch(browser);
}

}  // namespace Orv::Adapter
