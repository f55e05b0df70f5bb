#pragma once
// The program's cookie jar for the application's own pages: the one original, kept in
// "temp/cache/orva-cookies.json" of the program folder (private to the user), handed to every web
// process when it starts and kept in step with the "SetCookie" messages of web processes. Nothing
// else reads or changes it. The file is replaced whole, at most once a second and when the
// engine shuts down. Main thread only.
#include <string>

#include "platform/program_layout.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Orv::Adapter {

// Loads the jar of the program laid out in `layout`. Session cookies are kept on disk (and read
// back) only when `keepSessionCookies` is true.
void OpenCookieStore(const platform::ProgramLayout& layout, bool keepSessionCookies);
// The whole jar, session cookies included, as a starting web process gets it.
std::string CookieStartData();
// Takes the cookie messages of the web process behind `view`.
void WatchCookies(WebKitWebView* view);
// Where the jar is kept; empty before OpenCookieStore.
std::string CookieStoreFile();
// Writes a change still waiting (changes are written together, a second after the first).
void FlushCookieStore();

}  // namespace Orv::Adapter
