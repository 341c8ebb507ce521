#pragma once
// The recovery key: a second way into the default vault for a lost master
// password.
//
// Key text: six groups of four characters joined by "-" (29 characters), each
// drawn uniformly from "ABCDEFGHJKMNPQRSTUVWXYZ23456789". The unlock also
// takes three groups (an older, shorter form).
// Recovery KEK = derive_key(key text in that dashed upper-case form, recovery_salt).
// vault.json members (Base64 is standard and padded, 80 characters per wrap):
//   recovery_salt                 32 lower-case hex digits (16 bytes); absent: 16 zero bytes
//   recovery_encrypted_db_key     wrap of the database key under the recovery KEK
//   recovery_encrypted_field_key  wrap of the field key under the recovery KEK,
//                                 only when the field-key salt could be found
//   onboarding_complete           true after the first key
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kRecoveryAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

std::string generate_recovery_key_text();
// Trimmed, upper-cased, without dashes and regrouped by four; none unless 24
// or 12 bytes remain and the groups end on character boundaries.
std::optional<std::string> canonical_recovery_key(std::string_view typed);
// "Recovery Key ist falsch.", after wiping the key buffer.
std::string wrong_recovery_key_error(core::Key32& kek);
// The field key inside the wrap, or none.
std::optional<core::Key32> unwrap_recovery_field_key(std::vector<std::uint8_t> wrapped, const core::Key32& kek);
// `from_vault_json` when given; else the settings row of dir/brisel.db.
std::optional<std::string> recovery_field_key_salt(const std::optional<std::string>& from_vault_json,
                                                   const std::filesystem::path& dir, const core::Key32& db_key);

Result<Json> generate_recovery_key(AppState& state, const std::string& master_password);
Result<Json> unlock_with_recovery(AppState& state, const std::string& key);

void register_recovery_commands(dispatch::Registry& r);

}  // namespace brisel::commands
