#pragma once
// Session cookies of http(s) pages that outlive the run (PersistSessionCookies "0"). The
// engine's cookie database keeps only cookies with an expiry, so each session cookie gets one as
// soon as it is set: 400 days ahead, the longest lifetime browsers grant a cookie. Main thread.
#include <webkit2/webkit2.h>

namespace Orv::Adapter {

void KeepSessionCookies(WebKitCookieManager* manager);

}  // namespace Orv::Adapter
