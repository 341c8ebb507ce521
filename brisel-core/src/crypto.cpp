// AES-256-GCM sealing of values and keys, the OS random source, hashes and MACs.
//
// Encrypted value: nonce (12) || ciphertext (n) || tag (16), no associated
// data. Decryption refuses anything shorter than 28 bytes, and a wrong key is
// indistinguishable from corrupt data: both give the one Decryption error.
#include "brisel/core/crypto.hpp"
#include "brisel/core/crypto_nonce.hpp"
#include "brisel/core/decryptor.hpp"
#include "brisel/core/encryptor.hpp"
#include "brisel/core/random.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace brisel::core {

std::string CryptoError::text() const {
  switch (kind_) {
    case Kind::Encryption:
      return "Encryption error: " + detail_;
    case Kind::Decryption:
      return "Decryption error: wrong key or corrupt data";
    case Kind::KeyDerivation:
      return "Key derivation failed";
  }
  return "Key derivation failed";
}

namespace {

// GCM's own limit on one message is 2^39 - 256 bits; the cipher refuses more.
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;
// EVP takes int lengths, so long inputs are fed in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// A valid non-null pointer for empty inputs: some OpenSSL entry points treat
// a null pointer as "not given" even when the length is zero.
const std::uint8_t kEmpty[1] = {0};
const std::uint8_t* ptr_or_empty(std::span<const std::uint8_t> s) { return s.empty() ? kEmpty : s.data(); }

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// The cipher, looked up once: EVP_aes_256_gcm() makes every set-up look the
// implementation up by name again, which costs a value as much as its
// decryption.
const EVP_CIPHER* aes_256_gcm() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched ? fetched : EVP_aes_256_gcm();
  }();
  return cipher;
}

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "cipher failure";
  }
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

CryptoError encryption_failure() { return CryptoError::encryption(openssl_error_text()); }

}  // namespace

CryptoResult<std::vector<std::uint8_t>> encrypt_bytes(std::span<const std::uint8_t> plaintext, const Key32& key) {
  return Encryptor(key).encrypt(plaintext);
}

CryptoResult<std::vector<std::uint8_t>> encrypt_bytes_with_nonce(std::span<const std::uint8_t> plaintext,
                                                                 const Key32& key,
                                                                 std::span<const std::uint8_t, kNonceLen> nonce) {
  return Encryptor(key).encrypt_with_nonce(plaintext, nonce);
}

Encryptor::Encryptor(const Key32& key) : ctx_(EVP_CIPHER_CTX_new()) {
  if (ctx_ && EVP_EncryptInit_ex(ctx_, aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx_, nullptr, nullptr, key.data(), nullptr) == 1)
    return;
  setup_error_ = openssl_error_text();
  EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
}

Encryptor::~Encryptor() { EVP_CIPHER_CTX_free(ctx_); }

CryptoResult<std::vector<std::uint8_t>> Encryptor::encrypt(std::span<const std::uint8_t> plaintext) {
  std::array<std::uint8_t, kNonceLen> nonce{};
  public_random_bytes(nonce);
  return encrypt_with_nonce(plaintext, nonce);
}

CryptoResult<std::vector<std::uint8_t>> Encryptor::encrypt_with_nonce(
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t, kNonceLen> nonce_in) {
  if (static_cast<std::uint64_t>(plaintext.size()) > kMaxPlaintext) {
    return tl::unexpected(CryptoError::encryption("plaintext too long"));
  }
  if (!ctx_) return tl::unexpected(CryptoError::encryption(setup_error_));
  std::vector<std::uint8_t> out(kNonceLen + plaintext.size() + kTagLen);
  std::uint8_t* nonce = out.data();
  std::uint8_t* body = out.data() + kNonceLen;
  std::copy(nonce_in.begin(), nonce_in.end(), nonce);

  // A new nonce starts a new message under the key already set.
  if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) != 1) {
    return tl::unexpected(encryption_failure());
  }
  std::size_t done = 0;
  while (done < plaintext.size()) {
    const std::size_t n = std::min(kChunk, plaintext.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(ctx_, body + done, &written, plaintext.data() + done, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n) {
      secure_zero(out.data(), out.size());
      return tl::unexpected(encryption_failure());
    }
    done += n;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx_, body + done, &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), body + done) != 1) {
    secure_zero(out.data(), out.size());
    return tl::unexpected(encryption_failure());
  }
  return out;
}

Decryptor::Decryptor(const Key32& key) : ctx_(EVP_CIPHER_CTX_new()) {
  if (ctx_ && EVP_DecryptInit_ex(ctx_, aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx_, nullptr, nullptr, key.data(), nullptr) == 1)
    return;
  ERR_clear_error();
  EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
}

Decryptor::~Decryptor() { EVP_CIPHER_CTX_free(ctx_); }

bool Decryptor::open(std::span<const std::uint8_t> encrypted, std::uint8_t* out) {
  const std::uint8_t* nonce = encrypted.data();
  const std::size_t n = encrypted.size() - kEncryptedOverhead;
  const std::uint8_t* body = encrypted.data() + kNonceLen;
  // The cipher wants a writable tag buffer.
  std::uint8_t tag[kTagLen];
  std::memcpy(tag, body + n, kTagLen);
  auto fail = [&] {
    ERR_clear_error();
    secure_zero(out, n);
    return false;
  };

  // A new nonce starts a new message under the key already set.
  if (!ctx_ || EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) != 1) {
    return fail();
  }
  std::size_t done = 0;
  while (done < n) {
    const std::size_t len = std::min(kChunk, n - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx_, out + done, &written, body + done, static_cast<int>(len)) != 1 ||
        static_cast<std::size_t>(written) != len) {
      return fail();
    }
    done += len;
  }
  // GCM's final step writes nothing; the scratch buffer keeps the pointer
  // valid when the plaintext is empty.
  std::uint8_t scratch[kTagLen];
  int tail = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx_, scratch, &tail) != 1 || tail != 0) {
    return fail();
  }
  return true;
}

CryptoResult<SecretBytes> Decryptor::decrypt(std::span<const std::uint8_t> encrypted) {
  if (encrypted.size() < kEncryptedOverhead) {
    return tl::unexpected(CryptoError::decryption());
  }
  SecretBytes plain{std::vector<std::uint8_t>(encrypted.size() - kEncryptedOverhead)};
  if (!open(encrypted, plain.vec().data())) return tl::unexpected(CryptoError::decryption());
  return plain;
}

bool Decryptor::decrypt_into(std::span<const std::uint8_t> encrypted, std::string& out) {
  secure_zero(out.data(), out.size());
  out.clear();
  if (encrypted.size() < kEncryptedOverhead) return false;
  out.resize(encrypted.size() - kEncryptedOverhead);
  if (open(encrypted, reinterpret_cast<std::uint8_t*>(out.data()))) return true;
  out.clear();
  return false;
}

bool Decryptor::decrypt_to(std::span<const std::uint8_t> encrypted, std::span<std::uint8_t> out) {
  if (encrypted.size() < kEncryptedOverhead || out.size() != encrypted.size() - kEncryptedOverhead) {
    secure_zero(out.data(), out.size());
    return false;
  }
  return open(encrypted, out.data());
}

CryptoResult<SecretBytes> decrypt_bytes(std::span<const std::uint8_t> encrypted, const Key32& key) {
  if (encrypted.size() < kEncryptedOverhead) {
    return tl::unexpected(CryptoError::decryption());
  }
  return Decryptor(key).decrypt(encrypted);
}

CryptoResult<std::vector<std::uint8_t>> wrap_key(const Key32& key, const Key32& wrapping_key) {
  return encrypt_bytes(key.span(), wrapping_key);
}

CryptoResult<Key32> unwrap_key(std::span<const std::uint8_t> wrapped, const Key32& wrapping_key) {
  // The plaintext lives in a SecretBytes, which wipes its whole capacity on
  // every path out of here.
  auto plain = decrypt_bytes(wrapped, wrapping_key);
  if (!plain) {
    return tl::unexpected(plain.error());
  }
  if (plain->vec().size() != Key32::kSize) {
    return tl::unexpected(CryptoError::decryption());
  }
  return Key32(std::span<const std::uint8_t, Key32::kSize>(plain->vec().data(), Key32::kSize));
}

bool try_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = std::min(kChunk, out.size() - done);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) return false;
    done += n;
  }
  return true;
}

void random_bytes(std::span<std::uint8_t> out) {
  if (!try_random_bytes(out)) fatal("operating-system random source failed");
}

namespace {

// Bytes that leave the process as they are (record ids, nonces) come from a
// pool of each thread, filled kPublicPoolSize bytes at a time: every call
// into the generator takes a lock and a fork check, which an import or a
// batch delete would pay several times a row. A forked child drops the pool
// it inherited, so parent and child never hand out the same bytes (a nonce
// twice under one key breaks the cipher).
constexpr std::size_t kPublicPoolSize = 512;

struct PublicRandomPool {
  std::array<std::uint8_t, kPublicPoolSize> bytes{};
  std::size_t used = kPublicPoolSize;
};

thread_local PublicRandomPool t_public_pool;

// Only the thread that forked lives on in the child: its pool is the one to drop.
void drop_public_pool_in_child() { t_public_pool.used = kPublicPoolSize; }

}  // namespace

void public_random_bytes(std::span<std::uint8_t> out) {
  static const bool registered = pthread_atfork(nullptr, nullptr, drop_public_pool_in_child) == 0;
  if (!registered || out.size() > kPublicPoolSize / 4) {
    random_bytes(out);
    return;
  }
  PublicRandomPool& pool = t_public_pool;
  if (kPublicPoolSize - pool.used < out.size()) {
    random_bytes(pool.bytes);
    pool.used = 0;
  }
  std::memcpy(out.data(), pool.bytes.data() + pool.used, out.size());
  pool.used += out.size();
}

std::vector<std::uint8_t> random_vector(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  random_bytes(v);
  return v;
}

Key32 random_key() {
  Key32 k;
  random_bytes({k.data(), Key32::kSize});
  return k;
}

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(ptr_or_empty(data), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    fatal("message digest failed");
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> hmac(const EVP_MD* md, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    fatal("HMAC key too long");
  }
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (HMAC(md, ptr_or_empty(key), static_cast<int>(key.size()), ptr_or_empty(data), data.size(), out.data(), &len) ==
          nullptr ||
      len != N) {
    fatal("HMAC failed");
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) { return digest<32>(EVP_sha256(), data); }

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) { return digest<20>(EVP_sha1(), data); }

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return hmac<32>(EVP_sha256(), key, data);
}

std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return hmac<20>(EVP_sha1(), key, data);
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    fatal("message digest failed");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) {
    fatal("message digest failed");
  }
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // Started over on the digest the context already holds: naming it again
  // would look it up in the provider on every restart, which costs more than
  // hashing a short text.
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size() ||
      EVP_DigestInit_ex2(ctx, nullptr, nullptr) != 1) {
    fatal("message digest failed");
  }
  return out;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The length is not secret; only the contents are compared in constant time.
  if (a.size() != b.size()) {
    return false;
  }
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brisel::core
