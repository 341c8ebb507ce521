/*
 * Converts bytes to hex and Base64 text and back, and builds random UUID strings. The Base64
 * encoders end in one append routine and the decoders in one body decoder that knows nothing of
 * padding: callers of the padded form first check that the length is a multiple of four and cut
 * the '=' off. The streaming appender keeps the bytes of an unfinished three-byte group between
 * calls, so finish must follow the last add. Decoders report bad input through an empty optional
 * or false.
 */
#include "brisel/core/codec.hpp"

#include <algorithm>
#include <array>

#include "brisel/core/base64_appender.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/random.hpp"

namespace brisel::core {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

constexpr std::array<std::int8_t, 256> make_b64_table() {
  std::array<std::int8_t, 256> t{};
  // Zero is the value of 'A', so a zero-filled table would accept every foreign character, '='
  // included; -1 marks them as invalid.
  for (auto& v : t) {
    v = -1;
  }
  for (int i = 0; i < 64; ++i) {
    t[static_cast<unsigned char>(kB64Alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}
constexpr std::array<std::int8_t, 256> kB64Table = make_b64_table();

// Text appended in several calls stays one valid encoding only if every piece but the last is a
// multiple of three bytes long; a remainder closes its group at once.
void b64_append(std::string& out, std::span<const std::uint8_t> data, bool pad) {
  // Grown by doubling at least: a text appended to piece by piece is copied
  // a few times in all, not once per piece.
  const std::size_t need = out.size() + (data.size() + 2) / 3 * 4;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  // The whole groups are written in place: one size change, no per-character append.
  const std::size_t whole = data.size() / 3 * 3;
  const std::size_t at = out.size();
  out.resize(at + whole / 3 * 4);
  char* dst = out.data() + at;
  std::size_t i = 0;
  for (; i < whole; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *dst++ = kB64Alphabet[(v >> 18) & 63];
    *dst++ = kB64Alphabet[(v >> 12) & 63];
    *dst++ = kB64Alphabet[(v >> 6) & 63];
    *dst++ = kB64Alphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out += kB64Alphabet[(v >> 18) & 63];
    out += kB64Alphabet[(v >> 12) & 63];
    if (pad) {
      out += "==";
    }
  } else if (rest == 2) {
    // Two bytes fill 16 of 18 bits, the low two staying zero: 41 42 (hex) gives the values 16, 20,
    // 8, so "QUI" and one '='.
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += kB64Alphabet[(v >> 18) & 63];
    out += kB64Alphabet[(v >> 12) & 63];
    out += kB64Alphabet[(v >> 6) & 63];
    if (pad) {
      out += '=';
    }
  }
}

std::string b64_encode(std::span<const std::uint8_t> data, bool pad) {
  std::string out;
  b64_append(out, data, pad);
  return out;
}

// Decodes unpadded B64 text into `out` (null: only checks it). A final group
// of 2 or 3 characters must carry zero bits in the positions that encode no
// byte, so every byte string has exactly one accepted encoding.
bool b64_decode_body_to(std::string_view text, std::uint8_t* out) {
  // A single leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) {
    return false;
  }
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = kB64Table[static_cast<unsigned char>(c)];
    if (v < 0) {
      return false;
    }
    // Old bits may fall off the top of the unsigned accumulator: at most 12 low bits are still
    // unread here.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (out) {
        *out++ = static_cast<std::uint8_t>((acc >> bits) & 0xff);
      }
    }
  }
  // "QQ" leaves four zero bits after the byte 0x41 and passes; "QR" leaves 0001 and is refused.
  return (acc & ((1u << bits) - 1)) == 0;
}

// A final group of 2 characters adds 1 byte and one of 3 adds 2, so 7 characters give 5 bytes.
std::size_t b64_body_size(std::size_t chars) { return chars / 4 * 3 + (chars % 4 == 0 ? 0 : chars % 4 - 1); }

std::optional<std::vector<std::uint8_t>> b64_decode_body(std::string_view text) {
  if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(b64_body_size(text.size()));
  if (!b64_decode_body_to(text, out.data())) {
    return std::nullopt;
  }
  return out;
}

// The length of the padding of a padded text; the body decoder refuses any
// '=' left in the body (three of them, or one mid-text).
std::size_t b64_padding(std::string_view text) {
  if (!text.empty() && text.back() == '=') {
    return (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  }
  return 0;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> data) {
  std::string out;
  hex_append(out, data);
  return out;
}

void hex_append(std::string& out, std::span<const std::uint8_t> data) {
  const std::size_t start = out.size();
  out.resize(start + data.size() * 2);
  char* at = out.data() + start;
  for (std::uint8_t b : data) {
    *at++ = kHexDigits[b >> 4];
    *at++ = kHexDigits[b & 0x0f];
  }
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    // Checked before the shift, since a -1 merged into the byte would pass for data.
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> data) { return b64_encode(data, true); }

// Pieces of 2 and then 5 bytes: the first is only held, the second gives one byte to complete that
// group, writes three more as a whole group and leaves one held.
void Base64Appender::add(std::span<const std::uint8_t> piece) {
  while (held_ > 0 && held_ < 3 && !piece.empty()) {
    open_[held_++] = piece.front();
    piece = piece.subspan(1);
  }
  if (held_ == 3) {
    b64_append(out_, open_, true);
    held_ = 0;
  }
  const std::size_t whole = piece.size() / 3 * 3;
  b64_append(out_, piece.first(whole), true);
  // Bytes remain here only when nothing is held, because an unfilled group means the loop above
  // used up the piece; so at most two are stored.
  for (std::uint8_t b : piece.subspan(whole)) open_[held_++] = b;
}

void Base64Appender::finish() {
  b64_append(out_, std::span<const std::uint8_t>(open_, held_), true);
  held_ = 0;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  return b64_decode_body(text.substr(0, text.size() - b64_padding(text)));
}

// Looks only at length and padding, not at the characters, so a text with a size here can still
// fail to decode.
std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  return b64_body_size(text.size() - b64_padding(text));
}

// `out` needs room for base64_decoded_size(text) bytes, or may be null to only check the text. On
// failure the bytes decoded before the bad character have already been written.
bool base64_decode_to(std::string_view text, std::uint8_t* out) {
  if (text.size() % 4 != 0) {
    return false;
  }
  return b64_decode_body_to(text.substr(0, text.size() - b64_padding(text)), out);
}

std::string base64_encode_unpadded(std::span<const std::uint8_t> data) { return b64_encode(data, false); }

std::optional<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text) {
  return b64_decode_body(text);
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  public_random_bytes(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit layout, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += kHexDigits[b[i] >> 4];
    out += kHexDigits[b[i] & 0x0f];
  }
  return out;
}

}  // namespace brisel::core
