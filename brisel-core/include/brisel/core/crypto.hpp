#pragma once
// Authenticated encryption, key derivation and password hashing.
//
// Encrypted value layout (no header, no version, no length field):
//   offset 0       12 bytes  nonce, fresh from the OS random source per call
//   offset 12      n bytes   AES-256-GCM ciphertext of the n plaintext bytes
//   offset 12 + n  16 bytes  authentication tag
// No associated data. The smallest value (empty plaintext) is 28 bytes; a
// wrapped 32-byte key is exactly 60 bytes.
//
// Key derivation: Argon2id v19, m=65536 KiB, t=3, p=4, 16-byte salt, 32-byte
// output. Password hashes are PHC strings with those parameters (97 chars).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/secret.hpp"
#include <tl/expected.hpp>

namespace brisel::core {

class CryptoError {
 public:
  enum class Kind { Encryption, Decryption, KeyDerivation };
  static CryptoError encryption(std::string detail) { return CryptoError(Kind::Encryption, std::move(detail)); }
  static CryptoError decryption() { return CryptoError(Kind::Decryption, {}); }
  static CryptoError key_derivation() { return CryptoError(Kind::KeyDerivation, {}); }
  Kind kind() const { return kind_; }
  // "Encryption error: {}", "Decryption error: wrong key or corrupt data",
  // "Key derivation failed".
  std::string text() const;

 private:
  CryptoError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using CryptoResult = tl::expected<T, CryptoError>;

inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kEncryptedOverhead = kNonceLen + kTagLen;  // 28
inline constexpr std::size_t kWrappedKeyLen = 32 + kEncryptedOverhead;  // 60
inline constexpr std::size_t kSaltLen = 16;

CryptoResult<std::vector<std::uint8_t>> encrypt_bytes(std::span<const std::uint8_t> plaintext, const Key32& key);
CryptoResult<SecretBytes> decrypt_bytes(std::span<const std::uint8_t> encrypted, const Key32& key);
CryptoResult<std::vector<std::uint8_t>> wrap_key(const Key32& key, const Key32& wrapping_key);
CryptoResult<Key32> unwrap_key(std::span<const std::uint8_t> wrapped, const Key32& wrapping_key);
CryptoResult<Key32> derive_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t, kSaltLen> salt);
CryptoResult<std::string> hash_password(std::span<const std::uint8_t> password);
bool verify_password(std::span<const std::uint8_t> password, std::string_view phc);

// Convenience for text passwords (their UTF-8 bytes).
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// OS random source; a failure ends the process (it is not recoverable).
void random_bytes(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_vector(std::size_t n);
Key32 random_key();

// Hashes and MACs.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// SHA-256 fed in pieces (files hashed while they are read or copied).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::span<const std::uint8_t> data);
  // The digest of everything fed so far; the stream starts over afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  void* ctx_;  // EVP_MD_CTX
};

}  // namespace brisel::core
