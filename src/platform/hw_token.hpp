#pragma once
// The hardware token behind the token unlock: one HMAC-SHA1 challenge-response
// round with slot 2 of a YubiKey (the slot password managers use for
// challenge-response), reached through libykpers-1.
//
// Wire form of a round: the caller's challenge (at most 63 bytes) is padded to
// 64 bytes with bytes whose value is the pad length (PKCS#7 style), so the
// same challenge gives the same response whether the slot is programmed for
// fixed 64-byte or for variable-length challenges. The response is the
// 20-byte HMAC-SHA1 the token computes with the secret programmed into slot 2;
// the secret never leaves the token.
//
// Besides the attached device the layer can answer with a software token (an
// HMAC secret held in memory, for tests) or as if no token were attached.
// Test builds (BRISEL_AUTOMATION) also take a software token from the
// environment variable BRISEL_SOFTWARE_TOKEN = "<public id>:<hex secret>", so
// the window's end-to-end tests can enrol and unlock without a device; the
// shipped build never reads that variable.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/secret.hpp"
#include "result.hpp"

namespace brisel::platform::hw_token {

inline constexpr std::size_t kMaxChallengeLen = 63;
inline constexpr std::size_t kResponseLen = 20;

inline constexpr std::string_view kNoToken = "E_NOT_FOUND: no YubiKey attached. Insert the token and try again";
// Followed by the library's reason (a device the user may not open, a USB error).
inline constexpr std::string_view kNotAccessible = "E_IO: YubiKey not accessible: ";
// Followed by the library's reason.
inline constexpr std::string_view kChallengeFailed =
    "E_AUTH: YubiKey challenge-response failed (slot 2 must be set up for HMAC-SHA1 challenge-response): ";

// A token that lives in memory. `public_id` is what its OTPs begin with;
// `secret` is the HMAC-SHA1 key of its slot 2.
struct SoftwareToken {
  std::string public_id;
  std::vector<std::uint8_t> secret;
  // An OTP as the token would type it: the public ID and 32 random modhex letters.
  std::string otp() const;
};

// The 20-byte response of the selected token to `challenge`, or kNoToken,
// kNotAccessible or kChallengeFailed with the reason. Blocks while a device waits for a touch.
Result<core::SecretBytes> challenge_response(std::span<const std::uint8_t> challenge);

// Which token answers, for tests; a choice stays until the next one.
// use_default_token: the attached device (in test builds the environment's
// software token when the variable is set).
void use_software_token(SoftwareToken token);
void use_no_token();
void use_default_token();

}  // namespace brisel::platform::hw_token
