#pragma once
// The vault session in AppState: what an unlock fills and a lock empties.
// Members are taken one at a time, never two at once; filling goes db,
// field_key, vault_dir; emptying goes db, field_key, recovery_db_key,
// pending_unlock, import_cache, vault_dir.
#include <filesystem>
#include <optional>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands {

// Puts an opened vault in place: the connection into db (closing the one
// there), the field key into field_key, its folder into vault_dir.
Status install_session(AppState& state, db::Connection conn, const core::Key32& field_key,
                       const std::filesystem::path& vault_dir);
// Parks an opened vault while its second factor is outstanding (a vault parked
// before is closed and its key wiped). db and field_key stay as they are.
Status park_pending_unlock(AppState& state, PendingUnlock pending);
// Empties the session in the fixed order, wiping every key. Stops at the first
// poisoned member with the poison text; members before it are empty then.
Status close_vault_session(AppState& state);
// The folder of the vault that is open, if any.
Result<std::optional<std::filesystem::path>> open_vault_dir(AppState& state);
// Whether `dir` is the data directory (the default vault's folder).
bool is_default_vault_dir(const std::filesystem::path& dir);

}  // namespace brisel::commands
