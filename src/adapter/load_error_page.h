#pragma once
// The page a window shows in place of a document it could not load when the program folder has
// no error page of its own (or that page cannot be loaded either): what went wrong and what to
// check, in Chinese, with the address. Static HTML, no script. Any thread.
#include <string>

typedef struct _GError GError;

namespace Orv::Adapter {

// What went wrong, "\n", what to check: the scheme's own text for an "orva" document, else the
// engine's error in a sentence of ours.
std::string LoadFailureText(const GError* error);

// The whole page for `uri` and `text` (as LoadFailureText gives it); every line of `text` is a
// paragraph.
std::string BuiltInErrorPage(const std::string& uri, const std::string& text);

}  // namespace Orv::Adapter
