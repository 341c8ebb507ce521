#pragma once
// The strict UTF-8 check and the small pieces of UTF-8 the readers and the
// database layer share (beside text.hpp's lossy decoding).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "brisel/core/unicode.hpp"

namespace brisel {

// Appends the UTF-8 encoding of one code point.
inline void append_utf8(std::string& out, std::uint32_t cp) { core::append_utf8(out, static_cast<char32_t>(cp)); }

// The length of the one valid UTF-8 sequence of several bytes starting at
// s[i], a byte past ASCII; 0 when none starts there (strict, as below).
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<std::uint8_t>(s[i]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > s.size() - i) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<std::uint8_t>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Strict UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
inline bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: long texts are mostly ASCII.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    if (std::uint64_t word = 0; i + sizeof word <= n) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & kHighBits) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace brisel
