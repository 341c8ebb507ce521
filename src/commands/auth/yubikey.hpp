#pragma once
// Unlocking the default vault with a YubiKey instead of the master password.
//
// The token proves itself twice: the OTP it types must carry the enrolled
// public ID, and its slot 2 must answer the stored challenge with the HMAC-SHA1
// response that the wraps were made under. The public ID is printed in every
// OTP, so it only picks the token; the response, which never leaves the token
// and is not stored, is what opens the vault.
//
// OTP text: a public ID (at least one letter, normally 12) followed by a
// 32-letter one-time part, all in modhex "cbdefghijklnrtuv"; of the one-time
// part only length and alphabet are checked.
//
// vault.json members (data directory), written together by enrolment:
//   yubikey_enabled              bool    true
//   yubikey_credential_id        string  the public ID, trimmed and lower-cased
//   yubikey_challenge            string  Base64 (padded) of the 32-byte random challenge
//   yubikey_salt                 string  Base64 (padded) of 16 random bytes
//   yubikey_encrypted_db_key     string  Base64 of wrap_key(database key, T), 60 bytes
//   yubikey_encrypted_field_key  string  Base64 of encrypt_bytes(field key, T), 60 bytes
// T = derive_key(label || response, salt): the fixed 27-byte label
// "brisel-yubikey-chalresp-v1:" and the token's 20-byte response to the
// challenge; the salt is the first 16 stored bytes, zero-padded when shorter.
// A master-password change removes salt and wraps (enabled and ID stay): the
// unlock then answers "yubikey_salt fehlt" until the token is enrolled again.
// A file without a challenge (an enrolment that trusted the public ID alone)
// never unlocks: "yubikey_challenge fehlt".
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// The public ID of an OTP, or "E_VALIDATION: invalid YubiKey OTP format" /
// "E_VALIDATION: YubiKey OTP contains no public ID".
Result<std::string> parse_yubikey_otp(std::string_view otp);

// Enrols the attached token; the master password is checked under the
// lock-out. Refused while a vault other than the default one is open.
Result<Json> setup_yubikey_with_password(AppState& state, const std::string& otp, const std::string& master_password);
// {"enabled": bool, "credential_id": string or null}
Result<Json> get_yubikey_config();
Result<Json> remove_yubikey();
// Opens the default vault with the token; no second factor is asked for.
Result<Json> yubikey_unlock(AppState& state, const std::string& otp);

void register_yubikey_commands(dispatch::Registry& r);

// Shared by the unlock methods whose members live in the data directory's
// vault.json. The configuration answer {"enabled", "credential_id"}: the
// boolean member (false when missing or of another type) and the string
// member (else null).
Result<Json> unlock_method_config(std::string_view enabled_member, std::string_view id_member);
// Removes the members under VAULT_JSON_LOCK (absent ones are no error) and
// writes the file back; "E_VALIDATION: vault.json is not an object".
Result<Json> remove_unlock_method_members(std::span<const std::string_view> members);

}  // namespace brisel::commands
