#pragma once
// Links from other origins' pages into the application. The engine refuses a main-frame
// navigation from another origin's page to "orva" inside the web process, before the program
// could take it over, so on main-frame documents of other origins a click listener of the
// program's own script world (out of the page's reach) sends a clicked link into "orva" to the
// page's view; the program decides whether it leads in. Web process main thread only.
#include <glib.h>

typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _WebKitScriptWorld WebKitScriptWorld;
typedef struct _WebKitWebPage WebKitWebPage;
typedef struct _WebKitFrame WebKitFrame;

namespace Orv::WebProcess {

class AppEntryLinks {
 public:
  explicit AppEntryLinks(WebKitWebExtension* extension);
  AppEntryLinks(const AppEntryLinks&) = delete;
  AppEntryLinks& operator=(const AppEntryLinks&) = delete;
  ~AppEntryLinks();

 private:
  static void OnDocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                gpointer self);

  WebKitWebExtension* extension_;
  WebKitScriptWorld* world_;
};

}  // namespace Orv::WebProcess
