#pragma once
// SQLCipher 3.4 makes and keys a new cipher context and a new HMAC context for every page it
// reads (on OpenSSL 3 that set-up costs more than the page's own decryption). This keeps one keyed
// pair per store connection instead and only sets each page's IV: the same algorithms, keys and
// bytes, so stores read exactly as before.

namespace packages {

// Installs the kept contexts for every store opened afterwards, once per process. Does nothing
// (false) unless the linked SQLCipher is a 3.4 release on its OpenSSL provider, the layout this
// was written against.
bool KeepKeyedCipherContexts();

}  // namespace packages
