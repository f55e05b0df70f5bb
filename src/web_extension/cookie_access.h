#pragma once
// `document.cookie` on the application's own pages (orva), which the engine keeps no cookies
// for: an accessor over this process's copy of the program's jar. Assignments go to the program,
// which keeps the original and passes them on to the other web processes. Pages of other schemes
// keep the engine's own cookies and never see this jar. Web process main thread only.
typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _GVariant GVariant;

namespace Orv::WebProcess {

// Takes the jar from the start data and installs the accessor in every orva document.
void StartCookieAccess(WebKitWebExtension* extension, const GVariant* data);

}  // namespace Orv::WebProcess
