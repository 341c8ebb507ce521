#include "commands/auth/session.hpp"

#include <system_error>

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
  BRISEL_TRY(auto slot, state.pending_unlock.lock());
  if (slot->has_value()) (*slot)->field_key.wipe();
  *slot = std::move(pending);
  return {};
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

}  // namespace brisel::commands
