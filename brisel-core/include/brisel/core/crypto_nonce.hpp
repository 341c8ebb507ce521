#pragma once
// AES-256-GCM with a nonce given by the caller, for known-answer tests and
// file formats that lay the nonce out themselves. encrypt_bytes draws its
// nonce and calls this. A nonce must never repeat under one key: GCM then
// leaks the XOR of both plaintexts and lets tags be forged.
#include <cstdint>
#include <span>
#include <vector>

#include "brisel/core/crypto.hpp"

namespace brisel::core {

// The same layout as encrypt_bytes: nonce, ciphertext, tag.
CryptoResult<std::vector<std::uint8_t>> encrypt_bytes_with_nonce(std::span<const std::uint8_t> plaintext,
                                                                 const Key32& key,
                                                                 std::span<const std::uint8_t, kNonceLen> nonce);

}  // namespace brisel::core
