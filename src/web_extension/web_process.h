#pragma once
// The one extension object of a web process: it reads what the program handed the process at
// start once, owns the page bridge, the cookie access and the links into the application, and
// connects each of the engine's signals once, handing them on; it also starts making the "orva"
// media source known. Made once by the engine's entry point; lives until the process ends. Web
// process main thread only.
#include <memory>
#include <string>

#include "web_extension/app_entry_links.h"
#include "web_extension/cookie_access.h"
#include "web_extension/page_bridge.h"

typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _GVariant GVariant;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _WebKitURIResponse WebKitURIResponse;

namespace Orv::WebProcess {

struct StartData {
  std::string programFolder;
  std::string startupConfig;
  std::string engineLogFile;
  std::string homeUrl;  // UTF-8
  std::string cookies;  // the program's jar
};

class Extension {
 public:
  Extension(WebKitWebExtension* extension, StartData data);
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  const StartData& data() const { return data_; }

 private:
  static void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer self);
  static gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request,
                                WebKitURIResponse* redirect, gpointer self);
  static void OnDocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                gpointer self);
  static gboolean OnMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer self);

  StartData data_;
  int engineLog_ = -1;
  PageBridge bridge_;
  CookieAccess cookies_;
  AppEntryLinks links_;
};

// Makes the process's extension object from the start data; once.
void Start(WebKitWebExtension* extension, const GVariant* data);
// Reads the start data out of the a{sv} the program sends; missing keys read empty.
StartData ReadStartData(const GVariant* data);

}  // namespace Orv::WebProcess
