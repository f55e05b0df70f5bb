#pragma once
// A large "orva" answer streamed to WebKit: the scheme worker reads the body one piece at a time
// (a piece ends on a store chunk boundary, so each read decrypts one chunk) while the main
// thread hands the pieces out as WebKit asks for them. Reading and the transfer overlap, and at
// most a few pieces wait in memory however large the body is.
#include <gio/gio.h>

#include <cstdint>
#include <memory>

#include "scheme/scheme_body.h"

namespace Orv::Scheme {

// Pieces read ahead of what WebKit has taken.
inline constexpr size_t kPiecesAhead = 4;

// A new stream (the caller owns the reference) of bytes [start, start + count) of `body`. Call
// on the scheme worker thread; the stream's reads complete on the thread that owns `main` (the
// GTK main thread). A body that ends short fails the stream's last read, so the page sees an
// error rather than a truncated answer.
GInputStream* StreamBody(std::unique_ptr<SchemeBody> body, uint64_t start, uint64_t count,
                         GMainContext* main);

}  // namespace Orv::Scheme
