#pragma once
// Changing the master password of the open vault, and setting a new one after
// a recovery-key unlock. Both act on the open vault's own folder (the
// vault_dir of AppState): its vault.json and brisel.db.
//
// The database key stays; it is wrapped again under a KEK from the new
// password and a new salt. A new field key (new password, new field-key salt)
// replaces the old one: every encrypted value is rewritten in one transaction
// (commands/auth/reencrypt.hpp). vault.json is replaced in this order:
//   1. BEGIN, re-encrypt everything
//   2. vault.json.bak  byte copy of the old file, fsynced
//   3. vault.json.tmp  the new object (pretty, two spaces, sorted), fsynced
//   4. COMMIT
//   5. rename vault.json.tmp -> vault.json, fsync of the folder
//   6. delete vault.json.bak
// Any failure before 4 rolls back and leaves vault.json as it was. A crash
// between 4 and 5 leaves the database under the new keys with the old
// vault.json and the new one beside it as vault.json.tmp: the unlock then
// finds that the password fails against vault.json (or opens the database
// with a field key the canary refuses), proves it against vault.json.tmp and
// the canary instead and promotes the tmp file (open_vault_or_pending_meta).
// vault.json.bak is never deleted on that path.
//
// The new vault.json drops every other unlock method's wraps (recovery,
// phone, hardware token, biometric); their flags and identifiers stay. The
// backup codes are re-encrypted under the new field key, or dropped when they
// no longer decrypt.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/secret.hpp"
#include "commands/auth/helpers.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// Asynchronous commands; both answer null.
Result<Json> change_master_password(AppState& state, const std::string& old_password, const std::string& new_password);
Result<Json> reset_master_password_after_recovery(AppState& state, const std::string& new_password);

void register_password_change_commands(dispatch::Registry& r);

namespace auth {

// The shared core: re-keys the vault in `vault_dir` whose open connection is
// in state.db and whose field key is `old_field_key`, and installs the new
// field key. Refuses with the key-changed conflict when the field key held
// in state is no longer `old_field_key` (a change that ran meanwhile).
Status change_password_core(AppState& state, std::string_view new_password, const core::Key32& db_key,
                            const core::Key32& old_field_key, const fs::path& vault_dir);

// The new vault.json object from the old one (in place): new hash, salt and
// wrapped database key, backup codes moved to the new field key (or removed),
// the wraps of the other unlock methods removed.
void rebuild_vault_meta(nlohmann::json& meta, const std::string& password_hash,
                        const std::array<std::uint8_t, core::kSaltLen>& kdf_salt,
                        const std::vector<std::uint8_t>& wrapped_db_key, const core::Key32& old_field_key,
                        const core::Key32& new_field_key);

// vault.json.tmp over vault.json in `dir`, made durable (the rename and an
// fsync of the folder).
Status promote_tmp(const fs::path& dir);

}  // namespace auth
}  // namespace brisel::commands
