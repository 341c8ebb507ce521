#pragma once
// Keys of the phone unlock.
//
//   phone secret S        20 random bytes; the phone holds it as Base32
//   machine key M         HMAC-SHA-256(key = keyring secret K,
//                                      data = kMachineKeyLabel + machine identifier)
//   phone wrap key W      SHA-256(kPhoneWrapLabel + S)
//
// K is 32 random bytes in the user's Secret Service keyring (item name
// kMachineSecretName), made by the first pairing. The machine identifier
// alone is world-readable, so a key made from it alone would let anyone who
// reads the data folder decrypt S and with it every wrap below.
//
// vault.json members (Base64, standard alphabet, padded):
//   phone_totp_secret          encrypt_bytes(S, M)           48 bytes
//   phone_encrypted_db_key     wrap_key(database key, W)     60 bytes
//   phone_encrypted_field_key  encrypt_bytes(field key, W)   60 bytes
//   phone_unlock_enabled       true
//   phone_unlock_device_id     the `devices` row of the phone holding the wraps
//   phone_unlock_last_step     the last 30-second step whose code was accepted
//                              for that phone; codes of that step or earlier
//                              are refused
//
// Both labels are fixed forever: a changed label makes every stored pairing
// unreadable.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brisel/core/secret.hpp"
#include "result.hpp"

namespace brisel::commands::auth {

inline constexpr std::string_view kMachineKeyLabel = "BRISEL-PHONE-MACHINE-BOUND-KEY-1:";
inline constexpr std::string_view kPhoneWrapLabel = "BRISEL-PHONE-UNLOCK-WRAP-KEY-V1:";
static_assert(kMachineKeyLabel.size() == 33);
static_assert(kPhoneWrapLabel.size() == 32);
inline constexpr std::string_view kMachineSecretName = "phone-machine-key";
inline constexpr std::size_t kMachineSecretLen = 32;

inline constexpr std::string_view kNoKeyring =
    "E_FORBIDDEN: phone unlock needs the desktop keyring (Secret Service), which is not reachable in this session";
inline constexpr std::string_view kPhoneSecretUndecryptable = "E_CRYPTO: TOTP secret decryption failed";

enum class MachineSecret { CreateIfMissing, MustExist };

// M for this computer and user. kNoKeyring when the keyring cannot be reached
// (or refuses to keep a new secret); with MustExist, a keyring without the
// secret answers kPhoneSecretUndecryptable, as another computer would.
Result<core::Key32> machine_pairing_key(MachineSecret mode);
core::Key32 derive_phone_wrap_key(std::span<const std::uint8_t> secret);
// phone_unlock_device_id when it is a string.
std::optional<std::string> find_phone_unlock_device_id(const nlohmann::json& meta);

}  // namespace brisel::commands::auth
