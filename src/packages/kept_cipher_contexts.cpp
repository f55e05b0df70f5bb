#include "packages/kept_cipher_contexts.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <sqlite3.h>

#include <cstring>
#include <new>
#include <string>

// SQLCipher 3.4's crypto provider (its src/sqlcipher.h), reached through the functions the
// library exports so an application may adjust it.
extern "C" {
struct sqlcipher_provider {
  int (*activate)(void* ctx);
  int (*deactivate)(void* ctx);
  const char* (*get_provider_name)(void* ctx);
  int (*add_random)(void* ctx, void* buffer, int length);
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, unsigned char* hmac_key, int key_sz, unsigned char* in, int in_sz,
              unsigned char* in2, int in2_sz, unsigned char* out);
  int (*kdf)(void* ctx, const unsigned char* pass, int pass_sz, unsigned char* salt, int salt_sz,
             int workfactor, int key_sz, unsigned char* key);
  int (*cipher)(void* ctx, int mode, unsigned char* key, int key_sz, unsigned char* iv,
                unsigned char* in, int in_sz, unsigned char* out);
  int (*set_cipher)(void* ctx, const char* cipher_name);
  const char* (*get_cipher)(void* ctx);
  int (*get_key_sz)(void* ctx);
  int (*get_iv_sz)(void* ctx);
  int (*get_block_sz)(void* ctx);
  int (*get_hmac_sz)(void* ctx);
  int (*ctx_copy)(void* target_ctx, void* source_ctx);
  int (*ctx_cmp)(void* c1, void* c2);
  int (*ctx_init)(void** ctx);
  int (*ctx_free)(void** ctx);
  int (*fips_status)(void* ctx);
  const char* (*get_provider_version)(void* ctx);
};
sqlcipher_provider* sqlcipher_get_provider(void);
void sqlcipher_activate(void);
}

namespace packages {
namespace {

constexpr int kEncrypt = 1;  // SQLCipher's CIPHER_ENCRYPT; 0 decrypts
constexpr int kMostKeyBytes = 64;

sqlcipher_provider g_own;  // the library's own functions, called for everything else

// One per cipher context of a connection (SQLCipher makes a read and a write one), used under
// that connection's lock like the context it stands beside.
struct Kept {
  void* own = nullptr;               // the library provider's context
  const char* cipherName = nullptr;  // as the library names it; looked up once
  const EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* directions[2] = {nullptr, nullptr};  // decrypt, encrypt
  EVP_CIPHER_CTX* blocks = nullptr;  // AES-256-CBC decryption as ECB, chained here
  unsigned char cipherKey[kMostKeyBytes] = {};
  int cipherKeySize = 0;
  EVP_MAC_CTX* mac = nullptr;
  unsigned char macKey[kMostKeyBytes] = {};
  int macKeySize = 0;
};

void* Own(void* ctx) { return static_cast<Kept*>(ctx)->own; }

void FreeCipherContexts(Kept& kept) {
  for (EVP_CIPHER_CTX*& context : kept.directions) {
    EVP_CIPHER_CTX_free(context);
    context = nullptr;
  }
  EVP_CIPHER_CTX_free(kept.blocks);
  kept.blocks = nullptr;
}

void Forget(Kept& kept) {
  FreeCipherContexts(kept);
  EVP_MAC_CTX_free(kept.mac);
  kept.mac = nullptr;
  kept.cipherName = nullptr;
  kept.cipher = nullptr;
  OPENSSL_cleanse(kept.cipherKey, sizeof kept.cipherKey);
  OPENSSL_cleanse(kept.macKey, sizeof kept.macKey);
  kept.cipherKeySize = 0;
  kept.macKeySize = 0;
}

bool SameKey(const unsigned char* kept, int keptSize, const unsigned char* key, int size) {
  return keptSize == size && memcmp(kept, key, static_cast<size_t>(size)) == 0;
}

EVP_MAC* Hmac() {
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  return hmac;
}

// SQLCipher 3.4 always authenticates pages with HMAC-SHA1.
int KeptHmac(void* ctx, unsigned char* key, int keySize, unsigned char* in, int inSize,
             unsigned char* in2, int in2Size, unsigned char* out) {
  auto& kept = *static_cast<Kept*>(ctx);
  bool ready = kept.mac != nullptr && SameKey(kept.macKey, kept.macKeySize, key, keySize);
  if (!ready && keySize > 0 && keySize <= kMostKeyBytes && Hmac() != nullptr) {
    EVP_MAC_CTX_free(kept.mac);
    kept.mac = EVP_MAC_CTX_new(Hmac());
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    ready = kept.mac != nullptr &&
            EVP_MAC_init(kept.mac, key, static_cast<size_t>(keySize), params) == 1;
    if (ready) {
      memcpy(kept.macKey, key, static_cast<size_t>(keySize));
      kept.macKeySize = keySize;
    }
  } else if (ready) {
    ready = EVP_MAC_init(kept.mac, nullptr, 0, nullptr) == 1;  // same key, fresh message
  }
  size_t written = 0;
  const size_t size = ready ? EVP_MAC_CTX_get_mac_size(kept.mac) : 0;
  if (ready && EVP_MAC_update(kept.mac, in, static_cast<size_t>(inSize)) == 1 &&
      EVP_MAC_update(kept.mac, in2, static_cast<size_t>(in2Size)) == 1 &&
      EVP_MAC_final(kept.mac, out, &written, size) == 1) {
    return SQLITE_OK;
  }
  // The caller does not look at the result: a code that matches no page makes the read fail.
  if (size > 0) memset(out, 0, size);
  kept.macKeySize = 0;
  return SQLITE_ERROR;
}

const EVP_CIPHER* CipherOf(Kept& kept) {
  const char* name = g_own.get_cipher(kept.own);
  if (name == nullptr) return nullptr;
  if (name == kept.cipherName) return kept.cipher;
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(name);
  if (cipher != kept.cipher) FreeCipherContexts(kept);
  kept.cipherName = name;
  kept.cipher = cipher;
  return cipher;
}

// CBC decryption is each block decrypted on its own, then XORed with the block before it (the IV
// for the first): with a keyed ECB context nothing is set up per page. False when it does not
// apply (another cipher, a page decrypted in place, a partial block) or fails.
bool DecryptCbcAsBlocks(Kept& kept, const unsigned char* key, const unsigned char* iv,
                        const unsigned char* in, int size, unsigned char* out) {
  constexpr int kBlock = 16;
  if (EVP_CIPHER_get_nid(kept.cipher) != NID_aes_256_cbc || in == out || size <= 0 ||
      size % kBlock != 0) {
    return false;
  }
  if (kept.blocks == nullptr) {
    kept.blocks = EVP_CIPHER_CTX_new();
    if (kept.blocks == nullptr ||
        EVP_DecryptInit_ex(kept.blocks, EVP_aes_256_ecb(), nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(kept.blocks, 0) != 1) {
      EVP_CIPHER_CTX_free(kept.blocks);
      kept.blocks = nullptr;
      return false;
    }
  }
  int written = 0;
  if (EVP_DecryptUpdate(kept.blocks, out, &written, in, size) != 1 || written != size) {
    return false;
  }
  for (int i = 0; i < kBlock; ++i) out[i] ^= iv[i];
  for (int i = kBlock; i < size; ++i) out[i] ^= in[i - kBlock];
  return true;
}

int KeptCipher(void* ctx, int mode, unsigned char* key, int keySize, unsigned char* iv,
               unsigned char* in, int inSize, unsigned char* out) {
  auto& kept = *static_cast<Kept*>(ctx);
  const EVP_CIPHER* cipher = CipherOf(kept);
  if (cipher == nullptr || keySize <= 0 || keySize > kMostKeyBytes) return SQLITE_ERROR;
  if (!SameKey(kept.cipherKey, kept.cipherKeySize, key, keySize)) {
    FreeCipherContexts(kept);
    memcpy(kept.cipherKey, key, static_cast<size_t>(keySize));
    kept.cipherKeySize = keySize;
  }
  const int direction = mode == kEncrypt ? 1 : 0;
  if (direction == 0 && DecryptCbcAsBlocks(kept, key, iv, in, inSize, out)) return SQLITE_OK;
  EVP_CIPHER_CTX*& context = kept.directions[direction];
  if (context == nullptr) {
    context = EVP_CIPHER_CTX_new();
    if (context == nullptr ||
        EVP_CipherInit_ex(context, cipher, nullptr, key, nullptr, direction) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
      EVP_CIPHER_CTX_free(context);
      context = nullptr;
      return SQLITE_ERROR;
    }
  }
  int written = 0;
  int last = 0;
  if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv, direction) != 1 ||
      EVP_CipherUpdate(context, out, &written, in, inSize) != 1 ||
      EVP_CipherFinal_ex(context, out + written, &last) != 1 || written + last != inSize) {
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int KeptInit(void** ctx) {
  auto* kept = new (std::nothrow) Kept;
  if (kept == nullptr) return SQLITE_NOMEM;
  const int result = g_own.ctx_init(&kept->own);
  if (result != SQLITE_OK) {
    delete kept;
    return result;
  }
  *ctx = kept;
  return SQLITE_OK;
}

int KeptFree(void** ctx) {
  auto* kept = static_cast<Kept*>(*ctx);
  if (kept == nullptr) return SQLITE_OK;
  Forget(*kept);
  const int result = g_own.ctx_free(&kept->own);
  delete kept;
  *ctx = nullptr;
  return result;
}

int KeptCopy(void* target, void* source) {
  Forget(*static_cast<Kept*>(target));
  return g_own.ctx_copy(Own(target), Own(source));
}

int KeptCompare(void* a, void* b) { return g_own.ctx_cmp(Own(a), Own(b)); }
int KeptSetCipher(void* ctx, const char* name) { return g_own.set_cipher(Own(ctx), name); }
const char* KeptGetCipher(void* ctx) { return g_own.get_cipher(Own(ctx)); }
int KeptKeySize(void* ctx) { return g_own.get_key_sz(Own(ctx)); }
int KeptIvSize(void* ctx) { return g_own.get_iv_sz(Own(ctx)); }
int KeptBlockSize(void* ctx) { return g_own.get_block_sz(Own(ctx)); }

// The version of the linked SQLCipher, asked of a connection of its own.
std::string CipherVersion() {
  sqlite3* db = nullptr;
  std::string version;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "pragma cipher_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    if (text != nullptr) version = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

bool Install() {
  if (CipherVersion().rfind("3.4.", 0) != 0) return false;
  // Held for the process's life: the library frees its provider when no keyed connection is
  // left, and would make a fresh one without the kept contexts.
  sqlcipher_activate();
  sqlcipher_provider* provider = sqlcipher_get_provider();
  if (provider == nullptr || provider->get_provider_name == nullptr ||
      std::strcmp(provider->get_provider_name(nullptr), "openssl") != 0) {
    return false;
  }
  g_own = *provider;
  // Each connection copies the provider when it is keyed; those keyed before keep the library's.
  provider->hmac = KeptHmac;
  provider->cipher = KeptCipher;
  provider->set_cipher = KeptSetCipher;
  provider->get_cipher = KeptGetCipher;
  provider->get_key_sz = KeptKeySize;
  provider->get_iv_sz = KeptIvSize;
  provider->get_block_sz = KeptBlockSize;
  provider->ctx_copy = KeptCopy;
  provider->ctx_cmp = KeptCompare;
  provider->ctx_init = KeptInit;
  provider->ctx_free = KeptFree;
  return true;
}

}  // namespace

bool KeepKeyedCipherContexts() {
  static const bool installed = Install();
  return installed;
}

}  // namespace packages
