#pragma once
// Many sealed values opened under one key, as a list reads them: the cipher
// takes the key once and each value only sets its nonce, so a list of
// thousands of sealed fields does not set the key up thousands of times.
// Each value answers exactly what decrypt_bytes answers for it.
//
// The expanded key lives in the cipher's context until the decryptor goes,
// when the cipher library wipes it: keep one for a single read, never beyond
// the lock it was made under. Not for two threads at once.
#include <cstdint>
#include <span>
#include <string>

#include "brisel/core/crypto.hpp"

struct evp_cipher_ctx_st;

namespace brisel::core {

class Decryptor {
 public:
  explicit Decryptor(const Key32& key);
  ~Decryptor();
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;

  CryptoResult<SecretBytes> decrypt(std::span<const std::uint8_t> encrypted);
  // The same plaintext straight into `out` (its old contents replaced), for a
  // value that goes into an answer as text anyway: no second buffer to copy
  // from. False for a value decrypt refuses; `out` is then wiped and empty.
  bool decrypt_into(std::span<const std::uint8_t> encrypted, std::string& out);
  // The same plaintext into `out`, which is exactly as long as it
  // (encrypted.size() - kEncryptedOverhead bytes), for a caller that opens it
  // where the text is to end up. False for a value decrypt refuses or a room
  // of another size; `out` is then wiped.
  bool decrypt_to(std::span<const std::uint8_t> encrypted, std::span<std::uint8_t> out);

 private:
  // Opens `encrypted` into `out`, which has room for its plaintext; on
  // failure `out` is wiped.
  bool open(std::span<const std::uint8_t> encrypted, std::uint8_t* out);
  evp_cipher_ctx_st* ctx_ = nullptr;  // null when the cipher could not take the key
};

}  // namespace brisel::core
