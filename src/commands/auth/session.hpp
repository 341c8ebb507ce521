#pragma once
// The vault session in AppState: what an unlock fills and a lock empties.
// Members are taken one at a time, never two at once; filling goes db,
// field_key, vault_dir; emptying goes db, field_key, recovery_db_key,
// pending_unlock, import_cache, vault_dir.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "commands/auth/helpers.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// Puts an opened vault in place: the connection into db (closing the one
// there), the field key into field_key, its folder into vault_dir.
Status install_session(AppState& state, db::Connection conn, const core::Key32& field_key,
                       const std::filesystem::path& vault_dir);
// Parks an opened vault while its second factor is outstanding (a vault parked
// before is closed and its key wiped). db and field_key stay as they are.
Status park_pending_unlock(AppState& state, PendingUnlock pending);

// The second factor of a parked unlock. After kMaxWrongCodes wrong codes for
// one pending unlock it is dropped (connection closed, key wiped), one failure
// is counted in the master-password lock-out, and that answer, like any later
// code while nothing is parked, is kTooManyWrongCodes.
inline constexpr std::uint32_t kMaxWrongCodes = 5;
inline constexpr std::string_view kTooManyWrongCodes = "E_AUTH: too many wrong codes \u2014 unlock again";
inline constexpr std::string_view kNoPendingUnlock = "E_AUTH: no pending unlock";

// Checks one code against the parked vault: `check` runs while pending_unlock
// is held and answers whether the code fits (its error leaves everything as
// it is). A fitting code completes the unlock (complete_pending_unlock with
// `login_entity_name`) and answers true; a wrong one answers false and counts
// towards the limit. `log_target` receives the audit warning.
using PendingCodeCheck = std::function<Result<bool>(PendingUnlock&)>;
Result<Json> answer_pending_code(AppState& state, const PendingCodeCheck& check, std::string_view login_entity_name,
                                 std::string_view log_target);
// Moves the parked vault into the session through install_session (db, then
// field_key, then vault_dir) and writes one login audit entry with
// `login_entity_name`; a failed audit write is logged under `log_target`.
// "E_AUTH: no pending unlock" when nothing is parked.
Status complete_pending_unlock(AppState& state, std::string_view login_entity_name, std::string_view log_target);
// Whether an unlock is parked right now.
Result<bool> has_pending_unlock(AppState& state);
// Whether the last parked unlock ran out of attempts and nothing was parked since.
Result<bool> second_factor_exhausted(AppState& state);

// Empties the session in the fixed order, wiping every key. Stops at the first
// poisoned member with the poison text; members before it are empty then.
Status close_vault_session(AppState& state);
// The folder of the vault that is open, if any.
Result<std::optional<std::filesystem::path>> open_vault_dir(AppState& state);
// Whether `dir` is the data directory (the default vault's folder).
bool is_default_vault_dir(const std::filesystem::path& dir);
// Refuses while a vault other than the default one is open, with
// "E_FORBIDDEN: only available while the default vault is open": the
// unlock methods that open the default vault must not be made from
// another vault's keys.
Status require_default_vault_if_open(AppState& state);

namespace auth {

// The unlock of the vault in `meta_dir`: runs `through_vault_json`; when that
// answers `wrong_password_text` or the canary refusal and a vault.json.tmp
// lies beside vault.json, the password is proved against that file and the
// database's canary (with the salt stored in the database); when both match,
// the file replaces vault.json and the vault opened that way is answered.
// Otherwise the first answer stands.
Result<OpenedVault> open_vault_or_pending_meta(const fs::path& meta_dir, const fs::path& db_path,
                                               std::string_view password, std::string_view wrong_password_text,
                                               const std::function<Result<OpenedVault>()>& through_vault_json);

}  // namespace auth
}  // namespace brisel::commands
