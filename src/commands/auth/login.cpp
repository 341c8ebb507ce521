#include "commands/auth/login.hpp"

#include "brisel/core/derivation_memory.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "commands/auth/unlock_cleanups.hpp"
#include "commands/search/search_index.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {
constexpr std::string_view kLoginLog = "brisel_lib::commands::auth::login";
}

Result<Json> unlock(AppState& state, const std::string& password) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  const auto dir = paths::resolve_data_dir();
  BRISEL_TRY(auto opened,
             auth::open_vault_or_pending_meta(
                 dir, dir / "brisel.db", password, auth::kWrongMasterPassword, [&]() -> Result<auth::OpenedVault> {
                   // The database key lives only inside this block; Key32 wipes itself.
                   // The field key's derivation reuses the memory of the first two.
                   core::KeptDerivationMemory kept;
                   BRISEL_TRY(auto db_key, auth::verify_master_password(password));
                   return auth::open_vault_with_field_key(dir / "brisel.db", db_key, password);
                 }));

  run_unlock_cleanups(opened.conn, opened.field_key);
  // Built here, on the unlock's worker and before anyone else has the
  // connection, so the first search finds it ready; a failure only leaves
  // the build to that search.
  if (auto r = build_search_index(opened.conn, opened.field_key); !r)
    logging::warn(kLoginLog, "search index not built: {}", r.error());

  BRISEL_TRY(bool second_factor, auth::is_2fa_enabled(opened.conn));
  if (second_factor) {
    BRISEL_CHECK(park_pending_unlock(state, PendingUnlock{std::move(opened.conn), opened.field_key, dir}));
    return fail("2FA_REQUIRED");
  }
  auth::write_login_audit(opened.conn);
  BRISEL_CHECK(install_session(state, std::move(opened.conn), opened.field_key, dir));
  return Json(nullptr);
}

Result<Json> lock(AppState& state) {
  // Written while the connection still exists.
  if (auto r = write_audit_entry(state.db, "lock", "auth", "", "Gesperrt", std::nullopt); !r) {
    logging::warn(kLoginLog, "Audit log warning: {}", r.error());
  }
  BRISEL_CHECK(close_vault_session(state));
  return Json(nullptr);
}

}  // namespace brisel::commands
