#include "db/page_iv_source.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "brisel/core/random.hpp"
#include "logging.hpp"

// The engine's table of cipher functions, as the SQLCipher source compiled
// into this program declares it (third_party/sqlcipher, pinned by its hash).
// Only `random` is changed; the members behind it are checked for the values
// the OpenSSL provider gives, so a table of another layout is left alone.
extern "C" {
struct sqlcipher_provider {
  int (*init)(void);
  void (*shutdown)(void);
  const char* (*get_provider_name)(void* ctx);
  int (*add_random)(void* ctx, const void* buffer, int length);
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, int algorithm, const unsigned char* hmac_key, int key_sz, const unsigned char* in, int in_sz,
              const unsigned char* in2, int in2_sz, unsigned char* out);
  int (*kdf)(void* ctx, int algorithm, const unsigned char* pass, int pass_sz, const unsigned char* salt, int salt_sz,
             int workfactor, int key_sz, unsigned char* key);
  int (*cipher)(void* ctx, int mode, const unsigned char* key, int key_sz, const unsigned char* iv,
                const unsigned char* in, int in_sz, unsigned char* out);
  const char* (*get_cipher)(void* ctx);
  int (*get_key_sz)(void* ctx);
  int (*get_iv_sz)(void* ctx);
  int (*get_block_sz)(void* ctx);
  int (*get_hmac_sz)(void* ctx, int algorithm);
  int (*ctx_init)(void** ctx);
  int (*ctx_free)(void** ctx);
  int (*fips_status)(void* ctx);
  const char* (*get_provider_version)(void* ctx);
  sqlcipher_provider* next;
};
sqlcipher_provider* sqlcipher_get_provider(void);
}

namespace brisel::db {
namespace {

constexpr std::string_view kIvLog = "brisel_lib::db";

int pooled_random(void*, void* buffer, int length) {
  if (length < 0 || (length > 0 && buffer == nullptr)) return SQLITE_ERROR;
  core::public_random_bytes(
      std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(length)));
  return SQLITE_OK;
}

// AES-256-CBC from OpenSSL: the provider this table was written for.
bool is_expected_provider(const sqlcipher_provider& p) {
  if (!p.get_provider_name || !p.get_key_sz || !p.get_iv_sz || !p.get_block_sz || !p.random) return false;
  const char* name = p.get_provider_name(nullptr);
  return name != nullptr && std::strcmp(name, "openssl") == 0 && p.get_key_sz(nullptr) == 32 &&
         p.get_iv_sz(nullptr) == 16 && p.get_block_sz(nullptr) == 16;
}

bool point_cipher_at_pool() {
  if (sqlite3_initialize() != SQLITE_OK) return false;
  sqlcipher_provider* p = sqlcipher_get_provider();
  if (p == nullptr || !is_expected_provider(*p)) {
    logging::warn(kIvLog, "Zufallsquelle der Seiten-IVs nicht umgestellt: unbekannter Verschluesselungsanbieter");
    return false;
  }
  // Before any vault connection is opened: no page is being written meanwhile.
  p->random = pooled_random;
  return true;
}

}  // namespace

bool install_page_iv_source() {
  static const bool installed = point_cipher_at_pool();
  return installed;
}

}  // namespace brisel::db
