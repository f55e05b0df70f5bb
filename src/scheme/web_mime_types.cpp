/*
 * Maps a file extension to a content type by scanning a fixed table built into the program,
 * matching ASCII letters without regard to case, so the answer does not depend on the machine's
 * MIME database. The table is constant and the lookup keeps no state.
 */
#include "scheme/web_mime_types.h"

#include <glib.h>

#include <array>
#include <cstring>

namespace Orv::Scheme {
namespace {

// Both members point to string literals, which live as long as the program.
struct Entry {
  const char* extension;
  const char* type;
};

// The types browsers give these files; "wav" keeps the name the program always answered with,
// which every engine plays.
constexpr std::array kTable{
    Entry{"html", "text/html"},
    Entry{"htm", "text/html"},
    Entry{"xhtml", "application/xhtml+xml"},
    Entry{"js", "text/javascript"},
    Entry{"mjs", "text/javascript"},
    Entry{"css", "text/css"},
    Entry{"json", "application/json"},
    Entry{"map", "application/json"},
    Entry{"webmanifest", "application/manifest+json"},
    Entry{"wasm", "application/wasm"},
    Entry{"txt", "text/plain"},
    Entry{"xml", "text/xml"},
    Entry{"vtt", "text/vtt"},
    Entry{"pdf", "application/pdf"},
    Entry{"zip", "application/zip"},
    Entry{"svg", "image/svg+xml"},
    Entry{"png", "image/png"},
    Entry{"jpg", "image/jpeg"},
    Entry{"jpeg", "image/jpeg"},
    Entry{"gif", "image/gif"},
    Entry{"webp", "image/webp"},
    Entry{"avif", "image/avif"},
    Entry{"ico", "image/x-icon"},
    Entry{"bmp", "image/bmp"},
    Entry{"woff", "font/woff"},
    Entry{"woff2", "font/woff2"},
    Entry{"ttf", "font/ttf"},
    Entry{"otf", "font/otf"},
    Entry{"wav", "audio/x-wav"},
    Entry{"mp3", "audio/mpeg"},
    Entry{"ogg", "audio/ogg"},
    Entry{"oga", "audio/ogg"},
    Entry{"opus", "audio/ogg"},
    Entry{"flac", "audio/flac"},
    Entry{"m4a", "audio/mp4"},
    Entry{"aac", "audio/aac"},
    Entry{"mp4", "video/mp4"},
    Entry{"m4v", "video/mp4"},
    Entry{"webm", "video/webm"},
    Entry{"ogv", "video/ogg"},
};

}  // namespace

std::string WebMimeType(const std::string& extension) {
  // Linear scan in table order, where the first matching row wins: "JPEG" and "jpeg" both give
  // "image/jpeg".
  for (const Entry& entry : kTable) {
    // g_ascii_strcasecmp stops at the first NUL of c_str(), so the length check keeps "png"
    // followed by a NUL and more bytes (size 5) from matching "png" (length 3).
    if (g_ascii_strcasecmp(entry.extension, extension.c_str()) == 0 &&
        strlen(entry.extension) == extension.size()) {
      return entry.type;
    }
  }
  // An empty extension also ends here, as every row's extension is non-empty.
  return {};
}

}  // namespace Orv::Scheme
