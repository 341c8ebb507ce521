#include "commands/auth/session.hpp"

#include <system_error>

#include "commands/audit_writer.hpp"
#include "commands/auth/helpers.hpp"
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
    if (slot->has_value()) (*slot)->field_key.wipe();
    *slot = std::move(pending);
  }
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

// On a poisoned member the connection closes and the key wipes itself when
// `taken` goes: the unlock is lost, nothing half-open stays parked.
Status install_taken(AppState& state, PendingUnlock taken, std::string_view login_entity_name,
                     std::string_view log_target) {
  BRISEL_CHECK(install_session(state, std::move(taken.conn), taken.field_key, taken.vault_dir));
  if (auto r = write_audit_entry(state.db, "login", "auth", "", login_entity_name, std::nullopt); !r) {
    logging::warn(log_target, "Audit log warning: {}", r.error());
  }
  return {};
}

}  // namespace

Status complete_pending_unlock(AppState& state, std::string_view login_entity_name, std::string_view log_target) {
  std::optional<PendingUnlock> taken;
  {
    BRISEL_TRY(auto slot, state.pending_unlock.lock());
    if (!slot->has_value()) return fail(std::string(kNoPendingUnlock));
    taken = std::move(*slot);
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
    BRISEL_TRY(bool fits, check(**slot));
    if (fits) {
      // Taken out under the same hold that checked it, so the code completes
      // the unlock it was checked against and no other.
      taken = std::move(*slot);
      slot->reset();
    } else {
      if (++(*slot)->wrong_codes < kMaxWrongCodes) return Json(false);
      (*slot)->field_key.wipe();
      slot->reset();  // closes the parked connection
    }
  }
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
    BRISEL_TRY(auto pending, state.pending_unlock.lock());
    if (pending->has_value()) (*pending)->field_key.wipe();
    pending->reset();
  }
  {
    BRISEL_TRY(auto cache, state.import_cache.lock());
    cache->reset();
  }
  BRISEL_TRY(auto dir, state.vault_dir.lock());
  dir->reset();
  return {};
}

Result<std::optional<std::filesystem::path>> open_vault_dir(AppState& state) {
  BRISEL_TRY(auto dir, state.vault_dir.lock());
  return *dir;
}

bool is_default_vault_dir(const std::filesystem::path& dir) {
  const auto data_dir = paths::resolve_data_dir();
  std::error_code ec;
  if (std::filesystem::equivalent(dir, data_dir, ec)) return true;
  return dir.lexically_normal() == data_dir.lexically_normal();
}

Status require_default_vault_if_open(AppState& state) {
  BRISEL_TRY(auto open_dir, open_vault_dir(state));
  if (open_dir && !is_default_vault_dir(*open_dir))
    return fail(std::string("E_FORBIDDEN: only available while the default vault is open"));
  return {};
}

}  // namespace brisel::commands
