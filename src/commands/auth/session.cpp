/*
 * Carries an opened vault from a parked unlock to a running session and back to empty. A vault
 * whose second factor is outstanding waits in pending_unlock; complete_pending_unlock or a fitting
 * code in answer_pending_code takes it out, and both hand it to install_taken, which fills the
 * session and then writes the login audit entry. The state members are locked in separate blocks,
 * so a change over several members is not atomic, and an error midway keeps what was done before
 * it. Separately, open_vault_or_pending_meta retries a refused password against the vault.json.tmp
 * of an interrupted password change.
 */
#include "commands/auth/session.hpp"

#include <mutex>
#include <system_error>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/password_change.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {

Status install_session(AppState& state, db::Connection conn, const core::Key32& field_key,
                       const std::filesystem::path& vault_dir) {
  {
    BRISEL_TRY(auto db, state.db.lock());
    *db = std::make_unique<db::Connection>(std::move(conn));
  }
  {
    BRISEL_TRY(auto key, state.field_key.lock());
    *key = field_key;
  }
  BRISEL_TRY(auto dir, state.vault_dir.lock());
  *dir = vault_dir;
  return {};
}

Status park_pending_unlock(AppState& state, PendingUnlock pending) {
  {
    BRISEL_TRY(auto slot, state.pending_unlock.lock());
    // The old key has to be wiped before the assignment, while the slot still reaches it. The
    // count of wrong codes lives in the PendingUnlock, so replacing it replaces the count too.
    if (slot->has_value()) (*slot)->field_key.wipe();
    *slot = std::move(pending);
  }
  // close_vault_session leaves this flag alone, so it is cleared here. Otherwise a later lock
  // could make verify_totp answer kTooManyWrongCodes for an unlock that had succeeded.
  BRISEL_TRY(auto exhausted, state.second_factor_exhausted.lock());
  *exhausted = false;
  return {};
}

Result<bool> has_pending_unlock(AppState& state) {
  BRISEL_TRY(auto slot, state.pending_unlock.lock());
  return slot->has_value();
}

Result<bool> second_factor_exhausted(AppState& state) {
  BRISEL_TRY(auto exhausted, state.second_factor_exhausted.lock());
  return *exhausted;
}

namespace {

// The interrupted password change's messages keep the target they are known by.
constexpr std::string_view kPendingMetaLogTarget = "brisel_lib::commands::auth::master_password";

// On a poisoned member the connection closes and the key wipes itself when
// `taken` goes: the unlock is lost, nothing half-open stays parked.
Status install_taken(AppState& state, PendingUnlock taken, std::string_view login_entity_name,
                     std::string_view log_target) {
  BRISEL_CHECK(install_session(state, std::move(taken.conn), taken.field_key, taken.vault_dir));
  // The entry is written through state.db, which holds this vault's connection only after
  // install_session. The login stands even if the write fails.
  if (auto r = write_audit_entry(state.db, "login", "auth", "", login_entity_name, std::nullopt); !r) {
    logging::warn(log_target, "Audit log warning: {}", r.error());
  }
  return {};
}

// The settings value of the field-key salt, read only.
Result<std::string> stored_field_key_salt(db::Connection& conn) {
  BRISEL_TRY(auto st, conn.prepare("SELECT value FROM settings WHERE key = 'field_key_salt'"));
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail("no field_key_salt");
  auto text = st.column_text(0);
  if (!text) return fail("no field_key_salt");
  return std::move(*text);
}

// The vault opened with the metadata of vault.json.tmp: password against its
// hash, database key from its wrap, field key from the salt in the database,
// and a canary that matches (a missing canary proves nothing).
Result<auth::OpenedVault> open_with_meta_text(const std::filesystem::path& db_path, std::string_view text,
                                              std::string_view password) {
  // The error texts of this function reach no user: open_vault_or_pending_meta drops them and
  // returns its first answer.
  auto meta = auth::parse_vault_meta(text);
  if (!meta) return fail("vault.json.tmp unreadable");
  if (!core::verify_password(core::bytes_of(password), meta->master_password_hash)) return fail("password mismatch");
  BRISEL_TRY(auto salt, auth::decode_salt(meta->key_derivation_salt, "bad salt", "bad salt"));
  auto kek = core::derive_key(core::bytes_of(password), salt);
  if (!kek) return fail(kek.error().text());
  const auto wrapped = core::base64_decode(meta->encrypted_db_key);
  if (!wrapped) return fail("bad wrapped key");
  auto db_key = core::unwrap_key(*wrapped, *kek);
  if (!db_key) return fail("db key does not unwrap");
  auto conn = db::open_vault_db(db_path, *db_key);
  if (!conn) return fail(conn.error().text());
  // The field key can only be derived now, because its salt sits in the database and not in the
  // metadata.
  BRISEL_TRY(auto salt_hex, stored_field_key_salt(*conn));
  BRISEL_TRY(auto field_salt, auth::decode_salt(salt_hex, "bad field key salt", "bad field key salt"));
  auto field_key = db::derive_field_key(password, field_salt);
  if (!field_key) return fail(field_key.error().text());
  BRISEL_TRY(auto canary, db::check_field_key_canary(*conn, *field_key));
  // Success here lets the caller put the file in place of vault.json, so a status short of Match
  // is refused.
  if (canary != db::FieldKeyCanaryStatus::Match) return fail("canary does not match");
  return auth::OpenedVault{std::move(*conn), std::move(*field_key)};
}

}  // namespace

Status complete_pending_unlock(AppState& state, std::string_view login_entity_name, std::string_view log_target) {
  std::optional<PendingUnlock> taken;
  {
    BRISEL_TRY(auto slot, state.pending_unlock.lock());
    if (!slot->has_value()) return fail(std::string(kNoPendingUnlock));
    taken = std::move(*slot);
    // Moving out of an optional leaves it engaged. Without the reset, has_pending_unlock would go
    // on answering true and the emptied unlock could be taken a second time.
    slot->reset();
  }
  return install_taken(state, std::move(*taken), login_entity_name, log_target);
}

Result<Json> answer_pending_code(AppState& state, const PendingCodeCheck& check, std::string_view login_entity_name,
                                 std::string_view log_target) {
  std::optional<PendingUnlock> taken;
  {
    BRISEL_TRY(auto slot, state.pending_unlock.lock());
    if (!slot->has_value()) return fail(std::string(kNoPendingUnlock));
    // An error from the check returns here, before the counter, so it costs no attempt.
    BRISEL_TRY(bool fits, check(**slot));
    if (fits) {
      // Taken out under the same hold that checked it, so the code completes
      // the unlock it was checked against and no other.
      taken = std::move(*slot);
      slot->reset();
    } else {
      // Counting from 0 with a limit of 5, wrong codes one to four bring the counter to 1 to 4 and
      // answer false; the fifth makes it 5 and falls through to the drop. The increment happens
      // under the hold, so two callers cannot share the last attempt.
      if (++(*slot)->wrong_codes < kMaxWrongCodes) return Json(false);
      (*slot)->field_key.wipe();
      slot->reset();  // closes the parked connection
    }
  }
  // Nothing taken means the attempts ran out, since the other outcomes have already returned. The
  // hold on the slot has ended, so the flag and the gate are taken without it.
  if (!taken) {
    {
      BRISEL_TRY(auto flag, state.second_factor_exhausted.lock());
      *flag = true;
    }
    auth::LockoutGate gate;
    gate.record_failure();
    return fail(std::string(kTooManyWrongCodes));
  }
  BRISEL_CHECK(install_taken(state, std::move(*taken), login_entity_name, log_target));
  return Json(true);
}

Status close_vault_session(AppState& state) {
  {
    BRISEL_TRY(auto db, state.db.lock());
    db->reset();  // finalises its statements and closes the handle
  }
  {
    BRISEL_TRY(auto key, state.field_key.lock());
    if (key->has_value()) (*key)->wipe();
    key->reset();
  }
  {
    BRISEL_TRY(auto key, state.recovery_db_key.lock());
    if (key->has_value()) (*key)->wipe();
    key->reset();
  }
  {
    // Locking also drops an unlock that still waits for its code, so a code sent afterwards finds
    // nothing to complete.
    BRISEL_TRY(auto pending, state.pending_unlock.lock());
    if (pending->has_value()) (*pending)->field_key.wipe();
    pending->reset();
  }
  {
    BRISEL_TRY(auto cache, state.import_cache.lock());
    cache->reset();
  }
  // The folder goes last: if an earlier member fails, open_vault_dir still names the vault whose
  // session is partly in place.
  BRISEL_TRY(auto dir, state.vault_dir.lock());
  dir->reset();
  return {};
}

Result<std::optional<std::filesystem::path>> open_vault_dir(AppState& state) {
  // The path is answered as a copy, so the caller holds no lock on vault_dir while using it.
  BRISEL_TRY(auto dir, state.vault_dir.lock());
  return *dir;
}

bool is_default_vault_dir(const std::filesystem::path& dir) {
  const auto data_dir = paths::resolve_data_dir();
  std::error_code ec;
  // Asks the file system, so two spellings or a link to the same folder match. With an error code
  // it answers false instead of throwing when a path is missing, and the comparison of the
  // normalised text decides: "/a/./b" equals "/a/b", but "/a/b/" does not.
  if (std::filesystem::equivalent(dir, data_dir, ec)) return true;
  return dir.lexically_normal() == data_dir.lexically_normal();
}

Status require_default_vault_if_open(AppState& state) {
  BRISEL_TRY(auto open_dir, open_vault_dir(state));
  // With no vault open the check passes.
  if (open_dir && !is_default_vault_dir(*open_dir))
    return fail(std::string("E_FORBIDDEN: only available while the default vault is open"));
  return {};
}

namespace auth {

// The caller must not hold VAULT_JSON_LOCK, a plain mutex that is taken below.
Result<OpenedVault> open_vault_or_pending_meta(const fs::path& meta_dir, const fs::path& db_path,
                                               std::string_view password, std::string_view wrong_password_text,
                                               const std::function<Result<OpenedVault>()>& through_vault_json) {
  auto opened = through_vault_json();
  if (opened) return opened;
  // These two answers are what a half-finished password change can produce; other failures return
  // unchanged. The comparison is by text, so through_vault_json must fail with exactly
  // `wrong_password_text`.
  if (opened.error() != wrong_password_text && opened.error() != db::kFieldKeyRefusal) return opened;
  const fs::path tmp_path = meta_dir / "vault.json.tmp";
  auto tmp_text = paths::read_text_file(tmp_path);
  if (!tmp_text) return opened;

  auto pending = open_with_meta_text(db_path, *tmp_text, password);
  if (!pending) return opened;
  {
    std::lock_guard<std::mutex> hold(VAULT_JSON_LOCK);
    // Promoted only as proved: a writer may have moved on meanwhile.
    auto again = paths::read_text_file(tmp_path);
    // The proof ran without the lock, so the file is promoted only if its text is still the one
    // proved. If it changed, or promoting fails, the vault opened here is answered all the same.
    if (again && *again == *tmp_text) {
      if (auto r = promote_tmp(meta_dir); r) {
        logging::warn(kPendingMetaLogTarget,
                      "Unterbrochener Passwortwechsel: vault.json.tmp als vault.json uebernommen (vault.json.bak "
                      "bleibt erhalten)");
      } else {
        logging::error(kPendingMetaLogTarget, "vault.json.tmp uebernehmen fehlgeschlagen: {}", r.error());
      }
    }
    // The failure that the check against vault.json counted was this same,
    // right password.
    LockoutGate gate;
    gate.record_success();
  }
  return pending;
}

}  // namespace auth
}  // namespace brisel::commands
