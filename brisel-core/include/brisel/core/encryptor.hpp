#pragma once
// Many values sealed under one key, as a batch of records writes them: the
// cipher takes the key once and each value only sets its nonce, so a batch
// of a thousand records does not set the key up a thousand times. Each value
// is what encrypt_bytes gives for it (a fresh nonce from the same source,
// the same layout, the same errors).
//
// The expanded key lives in the cipher's context until the encryptor goes,
// when the cipher library wipes it: keep one for a single batch, never beyond
// the lock it was made under. Not for two threads at once.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brisel/core/crypto.hpp"

struct evp_cipher_ctx_st;

namespace brisel::core {

class Encryptor {
 public:
  explicit Encryptor(const Key32& key);
  ~Encryptor();
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;

  // nonce || ciphertext || tag, the nonce fresh from the OS random source.
  CryptoResult<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> plaintext);
  // The same with the caller's nonce, which must never repeat under the key.
  CryptoResult<std::vector<std::uint8_t>> encrypt_with_nonce(std::span<const std::uint8_t> plaintext,
                                                             std::span<const std::uint8_t, kNonceLen> nonce);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;  // null when the cipher could not take the key
  std::string setup_error_;           // the cipher's text for that refusal
};

}  // namespace brisel::core
