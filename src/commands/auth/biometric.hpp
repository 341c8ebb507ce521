#pragma once
// Biometric unlock. On this platform no authenticator releases a secret after
// a biometric check: a wrap key derived from a credential id alone would be
// readable by anyone who can read vault.json. So nothing is ever enrolled or
// unlocked here: availability answers false, set-up and unlock refuse with
// kBiometricUnavailable and change nothing, whatever they are sent. The
// configuration can still be read and removed, for a vault.json brought from
// another machine; its biometric members are never used to unlock.
//
// vault.json members of that kind (data directory), all removed together:
// biometric_enabled (bool), biometric_credential_id, biometric_credential_data,
// biometric_salt, biometric_encrypted_db_key, biometric_encrypted_field_key
// (strings).
#include <string_view>

#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kBiometricUnavailable =
    "E_FORBIDDEN: biometric unlock is not available on this platform";

Json check_biometric_available();
Result<Json> setup_biometric();
// {"enabled": bool, "credential_id": string or null}
Result<Json> get_biometric_config();
Result<Json> remove_biometric();
Result<Json> biometric_unlock();

void register_biometric_commands(dispatch::Registry& r);

}  // namespace brisel::commands
