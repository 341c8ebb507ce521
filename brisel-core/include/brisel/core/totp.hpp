#pragma once
// Time-based one-time codes (RFC 6238 over RFC 4226's HOTP) with HMAC-SHA-1,
// and the RFC 4648 Base32 text their secrets travel in.
//
// HOTP(secret, counter): HMAC-SHA-1 over the counter as 8 bytes big-endian;
// the low four bits of the last MAC byte give an offset o; the 31-bit value of
// MAC[o..o+3] (top bit cleared) modulo 10^digits is the code, zero-padded.
// TOTP: counter = floor(Unix seconds / 30), counted from the epoch.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::core {

inline constexpr std::int64_t kTotpStepSeconds = 30;
inline constexpr int kTotpDigits = 6;
// Secrets shorter than this (128 bits) are refused by the checker.
inline constexpr std::size_t kTotpMinSecretLen = 16;

// Upper-case alphabet "A-Z2-7", '=' padded to a multiple of 8 characters.
std::string base32_encode(std::span<const std::uint8_t> data);
// Accepts the upper-case alphabet with or without padding; nothing else.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

// The code of one counter value, `digits` long (6 to 8).
std::string hotp_code(std::span<const std::uint8_t> secret, std::uint64_t counter, int digits = kTotpDigits);
// The time step of a Unix time; a time before the epoch is step 0.
std::uint64_t totp_step_at(std::int64_t unix_seconds);
// The step among step − 1, step, step + 1 (tried in that order) whose code
// equals `code`: same length, same bytes, compared in constant time. The
// typed text is taken as it is (no trimming).
std::optional<std::uint64_t> totp_matching_step(std::span<const std::uint8_t> secret, std::string_view code,
                                                std::uint64_t step);
// "otpauth://totp/" issuer ":" account "?secret=" secret "&issuer=" issuer,
// issuer and account percent-encoded.
std::string totp_provisioning_uri(std::string_view issuer, std::string_view account, std::string_view base32_secret);

}  // namespace brisel::core
