#include "brisel/core/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace brisel::core {

Key32::Key32(std::span<const std::uint8_t, kSize> src) { std::memcpy(bytes_.data(), src.data(), kSize); }

bool Key32::equals(const Key32& other) const { return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0; }

namespace {
// Wipes the whole allocation, not only the live elements: a vector that was
// shrunk or reallocated in place still holds old bytes beyond size().
void wipe_capacity(std::vector<std::uint8_t>& v) { secure_zero(v.data(), v.capacity()); }
}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    wipe_capacity(bytes_);
    bytes_ = std::move(o.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe_capacity(bytes_); }

}  // namespace brisel::core
