#pragma once
// Time-based one-time codes (RFC 6238 over RFC 4226): HMAC-SHA-1 of the
// big-endian 8-byte step counter floor(unix seconds / 30), dynamic
// truncation, the low 31 bits modulo 10^digits, zero-padded. Secrets travel
// as RFC 4648 Base32 (upper case, no "=" fill) in otpauth key URIs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::core {

inline constexpr std::int64_t kTotpStepSeconds = 30;
inline constexpr int kTotpDigits = 6;
// Shorter secrets are refused, as RFC 4226 asks.
inline constexpr std::size_t kTotpMinSecretBytes = 16;

std::string base32_encode(std::span<const std::uint8_t> data);
// Upper or lower case; "=" fill and blanks are ignored; anything else fails.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

// The code of one step.
std::string totp_code(std::span<const std::uint8_t> secret, std::uint64_t step, int digits = kTotpDigits);

// The latest step within `window` steps of the one holding `unix_seconds`
// whose code equals `code` byte for byte (compared in constant time). None
// before the epoch, or when no step matches; the text is not trimmed.
std::optional<std::uint64_t> totp_matching_step(std::span<const std::uint8_t> secret, std::string_view code,
                                                std::int64_t unix_seconds, int window = 1, int digits = kTotpDigits);

// Why a secret and account name make no valid code description, or none:
// "The length of the shared secret MUST be at least 128 bits. 64 bits is not enough",
// "Account Name can't contain a colon. \"a:b\" contains a colon".
std::optional<std::string> totp_description_error(std::span<const std::uint8_t> secret, std::string_view account_name);

// "otpauth://totp/" + issuer ":" account (both percent-encoded) +
// "?secret=" + Base32 + "&issuer=" + issuer (percent-encoded). Digits,
// algorithm and period stay at their defaults (6, SHA1, 30) and are left out.
std::string totp_provisioning_uri(std::string_view issuer, std::string_view account_name,
                                  std::string_view secret_base32);

}  // namespace brisel::core
