#pragma once
// Key material that overwrites itself with zeros when released.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brisel::core {

void secure_zero(void* data, std::size_t len);

// A 32-byte key. Copying is allowed (callers take copies out of shared state)
// but every copy wipes itself on destruction.
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;
  Key32() { bytes_.fill(0); }
  explicit Key32(std::span<const std::uint8_t, kSize> src);
  Key32(const Key32& other) = default;
  Key32& operator=(const Key32& other) = default;
  ~Key32() { secure_zero(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }
  std::span<const std::uint8_t, kSize> span() const { return std::span<const std::uint8_t, kSize>(bytes_); }
  void wipe() { secure_zero(bytes_.data(), bytes_.size()); }
  // Constant-time comparison over all 32 bytes.
  bool equals(const Key32& other) const;

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// A byte buffer for secrets (plaintexts, passwords) that is wiped, over its
// whole capacity, when destroyed.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> v) : bytes_(std::move(v)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes();
  std::vector<std::uint8_t>& vec() { return bytes_; }
  const std::vector<std::uint8_t>& vec() const { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace brisel::core
