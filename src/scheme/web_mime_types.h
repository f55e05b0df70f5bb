#pragma once
// The program's own table of the web platform's content types, so what a store serves is the
// same on every machine whatever MIME database the machine has (or lacks).
#include <string>

namespace Orv::Scheme {

// The type of a file ending in ".<extension>" (ASCII letters in any case); empty when the table
// does not hold the extension.
std::string WebMimeType(const std::string& extension);

}  // namespace Orv::Scheme
