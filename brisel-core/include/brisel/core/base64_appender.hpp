#pragma once
// The padded Base64 of bytes that arrive in pieces, appended to `out` as they
// come: each piece adds the text of the whole groups of three it completes,
// finish() the rest. The text equals base64_encode of all pieces joined, and
// no piece is held beyond the two bytes of an open group.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brisel::core {

class Base64Appender {
 public:
  explicit Base64Appender(std::string& out) : out_(out) {}
  void add(std::span<const std::uint8_t> piece);
  void finish();

 private:
  std::string& out_;
  std::uint8_t open_[3] = {};
  std::size_t held_ = 0;
};

}  // namespace brisel::core
