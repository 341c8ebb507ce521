#pragma once
// Phone pairing and phone unlock: a phone with an authenticator app is paired
// with the default vault and its six-digit codes then unlock it without the
// master password. Keys and the vault.json members: phone_keys.hpp.
//
// A paired phone is a `devices` row of the open vault: id (UUID v4), name,
// fingerprint = Base64(encrypt_bytes(secret, field key)), is_trusted 1,
// os "smartphone-totp" (marks a phone row), app_version "2.0".
//
// Codes: RFC 6238, HMAC-SHA-1, 6 digits, 30-second steps; the current step
// and one on either side are accepted. A code of a step at or before the
// last accepted step of the unlock phone is refused, so a code seen once
// cannot be used again. Unlock codes go through the master-password
// lock-out (wrong codes count, nothing is tried while locked out).
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

Result<Json> create_phone_pairing(AppState& state, const std::string& phone_name, const std::string& master_password);
Result<Json> confirm_phone_pairing(AppState& state, const std::string& device_id, const std::string& code);
Result<Json> get_paired_phones(AppState& state);
Result<Json> remove_paired_phone(AppState& state, const std::string& device_id);
Result<Json> create_unlock_challenge(AppState& state);
Result<Json> verify_unlock_response(AppState& state, const std::string& device_id, const std::string& code);
Result<Json> get_phone_unlock_config();

void register_phone_commands(dispatch::Registry& r);

}  // namespace brisel::commands
