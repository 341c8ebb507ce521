/*
 * Answers a challenge with an HMAC-SHA1 response from the attached device or a secret in memory,
 * or reports that no token is there. challenge_response pads the challenge to one 64-byte block,
 * takes g_mutex, reads the selection and goes the matching way; both answering ways get the same
 * padded block. The lock stays held for the whole round, so rounds run one at a time, and a change
 * of selection waits for a running one, even while the device waits for a touch.
 */
#include "platform/hw_token.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <variant>

#include <ykcore.h>
#include <ykdef.h>
#include <ykstatus.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "logging.hpp"

namespace brisel::platform::hw_token {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::platform::hw_token";
constexpr std::string_view kModhex = "cbdefghijklnrtuv";
constexpr std::size_t kOtpPartLen = 32;
constexpr std::size_t kBlockLen = SHA1_MAX_BLOCK_SIZE;  // 64
static_assert(kResponseLen == SHA1_DIGEST_SIZE);

// NoToken and Device carry no data; the type held by the variant is the whole choice.
struct NoToken {};
struct Device {};
using Selection = std::variant<Device, NoToken, SoftwareToken>;

std::mutex g_mutex;  // the selection, and libykpers, which keeps global state
// Empty means that no choice was made, which is not the same as Device: current_selection then
// works out the default again on each call.
std::optional<Selection> g_chosen;

// A 60-byte challenge gets four bytes of value 4, an empty one 64 bytes of value 64. The challenge
// must not be longer than the block, or the copy would run past its end; challenge_response checks
// this first.
std::array<std::uint8_t, kBlockLen> padded(std::span<const std::uint8_t> challenge) {
  const auto pad = static_cast<std::uint8_t>(kBlockLen - challenge.size());
  std::array<std::uint8_t, kBlockLen> block{};
  block.fill(pad);
  std::copy(challenge.begin(), challenge.end(), block.begin());
  return block;
}

#ifdef BRISEL_AUTOMATION
// "<public id>:<hex secret>"; anything else is ignored with a warning.
std::optional<SoftwareToken> software_token_from_environment() {
  const char* value = std::getenv("BRISEL_SOFTWARE_TOKEN");
  if (!value || !*value) return std::nullopt;
  const std::string_view text(value);
  const auto colon = text.find(':');
  auto secret = colon == std::string_view::npos ? std::nullopt : core::hex_decode(text.substr(colon + 1));
  // A missing colon has left `secret` empty, so it is refused here too, and the substr below
  // always has a real colon position.
  if (colon == 0 || !secret || secret->empty()) {
    logging::warn(kLogTarget, "BRISEL_SOFTWARE_TOKEN ignoriert: erwartet <public id>:<hex secret>");
    return std::nullopt;
  }
  return SoftwareToken{std::string(text.substr(0, colon)), std::move(*secret)};
}
#endif

// The caller must hold g_mutex. An explicit choice comes before the environment.
Selection current_selection() {
  if (g_chosen) return *g_chosen;
#ifdef BRISEL_AUTOMATION
  if (auto token = software_token_from_environment()) return std::move(*token);
#endif
  return Device{};
}

std::string yk_reason() {
  // With YK_EUSBERR the actual cause is kept by the USB layer, not in yk_errno.
  if (yk_errno == YK_EUSBERR) return yk_usb_strerror();
  return yk_strerror(yk_errno);
}

Result<core::SecretBytes> device_round(const std::array<std::uint8_t, kBlockLen>& block) {
  // Without a USB subsystem (a container, a locked-down session) no token
  // can be attached.
  if (!yk_init()) return fail(std::string(kNoToken));
  YK_KEY* key = yk_open_first_key();
  if (!key) {
    // Code and text are both taken before yk_release, which may change the library's error state.
    const bool none = yk_errno == YK_ENOKEY;
    std::string reason = yk_reason();
    yk_release();
    if (none) return fail(std::string(kNoToken));
    return fail(std::string(kNotAccessible) + reason);
  }
  // The library insists on a full block for the response.
  std::array<unsigned char, kBlockLen> response{};
  // The 1 lets the call block until the user touches the token.
  const int ok = yk_challenge_response(key, SLOT_CHAL_HMAC2, 1, static_cast<unsigned int>(block.size()), block.data(),
                                       static_cast<unsigned int>(response.size()), response.data());
  // Read before the key is closed, for the same reason as above.
  std::string reason = ok ? std::string() : yk_reason();
  yk_close_key(key);
  yk_release();
  if (!ok) {
    core::secure_zero(response.data(), response.size());
    return fail(std::string(kChallengeFailed) + reason);
  }
  // Only the first 20 of the 64 bytes are the digest.
  core::SecretBytes out(std::vector<std::uint8_t>(response.begin(), response.begin() + kResponseLen));
  core::secure_zero(response.data(), response.size());
  return out;
}

}  // namespace

std::string SoftwareToken::otp() const {
  std::array<std::uint8_t, kOtpPartLen> noise{};
  core::random_bytes(noise);
  std::string out = public_id;
  // The low four bits pick one of 16 letters: 0x2B gives index 11, "n". As 256 is a multiple of
  // 16, each letter is equally likely.
  for (auto b : noise) out += kModhex[b & 0x0F];
  return out;
}

Result<core::SecretBytes> challenge_response(std::span<const std::uint8_t> challenge) {
  // Must come before padded(), which relies on this limit.
  if (challenge.size() > kMaxChallengeLen) return fail(std::string(kChallengeFailed) + "challenge too long");
  const auto block = padded(challenge);
  std::lock_guard<std::mutex> hold(g_mutex);
  const Selection selection = current_selection();
  if (std::holds_alternative<NoToken>(selection)) return fail(std::string(kNoToken));
  if (const auto* soft = std::get_if<SoftwareToken>(&selection)) {
    auto mac = core::hmac_sha1(soft->secret, block);
    core::SecretBytes out(std::vector<std::uint8_t>(mac.begin(), mac.end()));
    core::secure_zero(mac.data(), mac.size());
    return out;
  }
  return device_round(block);
}

void use_software_token(SoftwareToken token) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_chosen = std::move(token);
}

void use_no_token() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_chosen = NoToken{};
}

void use_default_token() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_chosen.reset();
}

}  // namespace brisel::platform::hw_token
