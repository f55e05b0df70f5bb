#pragma once
// `document.cookie` on the application's own pages (orva), which the engine keeps no cookies
// for: an accessor over this process's copy of the program's jar. Assignments go to the program,
// which keeps the original and passes them on to the other web processes. Pages of other schemes
// keep the engine's own cookies and never see this jar. Owned by the web process's one extension
// object. Web process main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/cookie_jar.h"

typedef struct _WebKitWebPage WebKitWebPage;
typedef struct _WebKitFrame WebKitFrame;
typedef struct _WebKitScriptWorld WebKitScriptWorld;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace Orv::WebProcess {

class CookieAccess {
 public:
  // Sends an assignment of a page to the program: page id, this process's id, URL, text.
  using Send =
      std::function<void(uint64_t, const std::string&, const std::string&, const std::string&)>;

  // `jarText`: the jar as the start data has it.
  CookieAccess(const std::string& jarText, Send send);
  CookieAccess(const CookieAccess&) = delete;
  CookieAccess& operator=(const CookieAccess&) = delete;

  // Installs the accessor when the frame's new document is an orva page.
  void DocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame);
  // Takes a "SetCookie" the program passed on; false for any other message.
  bool TakeMessage(WebKitUserMessage* message);

 private:
  static char* ReadCookies(void* self);
  static void WriteCookie(const char* text, void* pageId);

  Send send_;
  Protocol::CookieJar jar_;
  std::string id_;  // this process among the program's web processes
};

}  // namespace Orv::WebProcess
