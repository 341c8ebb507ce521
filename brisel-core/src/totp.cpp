/*
 * Computes and checks time-based one-time codes over HMAC-SHA1 and prepares their secrets for
 * authenticator apps. A check turns the Unix time into a step number, computes the code of each
 * step in the window and compares it with the one given. Codes are computed from raw secret bytes,
 * whereas the provisioning link carries base32 text, so the base32 functions sit between the two.
 * No state is kept here: a caller that wants to refuse a reused code must remember the step
 * returned. The link builder does not run the description check itself.
 */
#include "brisel/core/totp.hpp"

#include <array>

#include "brisel/core/crypto.hpp"

namespace brisel::core {
namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kBitsPerSymbol = 5;
constexpr std::uint32_t kLow31Bits = 0x7FFFFFFF;

// Letters give 0 to 25 in either case, '2' to '7' give 26 to 31; anything else, including 0, 1, 8
// and 9, gives -1.
int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte above 0x7F could index kHex with a
    // negative number. "ä" becomes "%C3%A4".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Fits 32 bits up to 9 digits; 10 would wrap.
std::uint32_t pow10(int digits) {
  std::uint32_t v = 1;
  for (int i = 0; i < digits; ++i) v *= 10;
  return v;
}

}  // namespace

// Writes no '=' padding. The byte 0x66 gives 01100, 'M', then the leftover 110 filled up to 11000,
// 'Y'.
std::string base32_encode(std::span<const std::uint8_t> data) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : data) {
    // At most 12 bits are pending at a time, so older bits can fall off the top unharmed.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= kBitsPerSymbol) {
      bits -= kBitsPerSymbol;
      out += kBase32Alphabet[(buffer >> bits) & 0x1F];
    }
  }
  if (bits > 0) out += kBase32Alphabet[(buffer << (kBitsPerSymbol - bits)) & 0x1F];
  return out;
}

// Skips '=' and spaces wherever they stand; any other foreign character rejects the whole text.
// Leftover bits short of a byte are dropped: "MY" yields 0x66 and two spare bits. Empty text gives
// an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=' || c == ' ') continue;
    const int v = base32_value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << kBitsPerSymbol) | static_cast<std::uint32_t>(v);
    bits += kBitsPerSymbol;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// The step is hashed as eight bytes, most significant first. digits must lie between 1 and 9 for
// the modulus and the padding to hold.
std::string totp_code(std::span<const std::uint8_t> secret, std::uint64_t step, int digits) {
  std::array<std::uint8_t, 8> counter{};
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(step & 0xFF);
    step >>= 8;
  }
  const auto mac = hmac_sha1(secret, counter);
  // The offset is at most 15, so the four bytes read end by index 18 of the 20-byte MAC.
  const std::size_t offset = mac[mac.size() - 1] & 0x0F;
  const std::uint32_t truncated = ((static_cast<std::uint32_t>(mac[offset]) << 24) |
                                   (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                   (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3]) &
                                  kLow31Bits;
  std::string code = std::to_string(truncated % pow10(digits));
  // Leading zeros belong to the code: 1234 at six digits is "001234".
  return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

// A window of 1 around step 100 tries 99, 100 and 101. Should two steps share a code, the later
// one is returned.
std::optional<std::uint64_t> totp_matching_step(std::span<const std::uint8_t> secret, std::string_view code,
                                                std::int64_t unix_seconds, int window, int digits) {
  if (unix_seconds < 0) return std::nullopt;
  const auto current = static_cast<std::uint64_t>(unix_seconds / kTotpStepSeconds);
  const std::span<const std::uint8_t> given(reinterpret_cast<const std::uint8_t*>(code.data()), code.size());
  std::optional<std::uint64_t> matched;
  // Every step is computed and compared, so the time taken does not tell
  // which one matched.
  for (int delta = -window; delta <= window; ++delta) {
    // Near the epoch, steps below zero are skipped, as the unsigned sum would wrap.
    if (delta < 0 && current < static_cast<std::uint64_t>(-delta)) continue;
    const std::uint64_t step = current + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta));
    const std::string expected = totp_code(secret, step, digits);
    const std::span<const std::uint8_t> want(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size());
    // Lengths are compared first; the expected length follows from digits and reveals nothing
    // about the code.
    if (given.size() == want.size() && constant_time_equal(given, want)) matched = step;
  }
  return matched;
}

std::optional<std::string> totp_description_error(std::span<const std::uint8_t> secret, std::string_view account_name) {
  if (secret.size() < kTotpMinSecretBytes) {
    return "The length of the shared secret MUST be at least 128 bits. " + std::to_string(secret.size() * 8) +
           " bits is not enough";
  }
  // A colon separates issuer and account in the link's label, so the account may not contain one.
  if (account_name.find(':') != std::string_view::npos) {
    return "Account Name can't contain a colon. \"" + std::string(account_name) + "\" contains a colon";
  }
  return std::nullopt;
}

// The secret is inserted unescaped, as base32 letters and digits need no encoding; a colon inside
// the issuer becomes %3A.
std::string totp_provisioning_uri(std::string_view issuer, std::string_view account_name,
                                  std::string_view secret_base32) {
  return "otpauth://totp/" + percent_encode(issuer) + ":" + percent_encode(account_name) + "?secret=" +
         std::string(secret_base32) + "&issuer=" + percent_encode(issuer);
}

}  // namespace brisel::core
