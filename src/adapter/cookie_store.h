#pragma once
// The program's cookie jar for the application's own pages: the one original, kept in
// "temp/cache/orva-cookies.json" of the program folder (private to the user), handed to every web
// process when it starts and kept in step with the assignments web processes send on their
// channels. Nothing else reads or changes it. The file is replaced whole, at most once a second
// and when the engine shuts down. Assignments are taken on any thread; the rest is the main
// thread's.
#include <string>

#include "common/program_layout.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace Orv::Adapter {

// Loads the jar of the program laid out in `layout`. Session cookies are kept on disk (and read
// back) only when `keepSessionCookies` is true. Assignments are passed on to the web processes of
// `context`.
void OpenCookieStore(const common::ProgramLayout& layout, bool keepSessionCookies,
                     WebKitWebContext* context);
// The whole jar, session cookies included, as a starting web process gets it.
std::string CookieStartData();
// A page's assignment (the id of the web process it came from, the page URL, the assigned text):
// stored at once, and passed on to every web process from the main loop. Any thread.
void TakeCookie(const std::string& processId, const std::string& url, const std::string& assigned);
// Writes a change still waiting (changes are written together, a second after the first).
void FlushCookieStore();

}  // namespace Orv::Adapter
