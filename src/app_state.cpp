/*
 * Gives commands access to the guarded vault state and shuts down the sync server. The key
 * functions copy or compare under the lock and release it on return, whereas lock_vault_db passes
 * its lock on to the caller.
 */
#include "app_state.hpp"

#include <unistd.h>

#include <cstdint>

namespace brisel {

Result<core::Key32> require_field_key(AppState& state) {
  auto guard = state.field_key.lock();
  if (!guard) return fail(guard.error());
  const auto& slot = **guard;
  if (!slot.has_value()) return fail(std::string(kVaultLocked));
  return *slot;
}

tl::expected<core::Key32, AppError> require_field_key_typed(AppState& state) {
  auto key = require_field_key(state);
  if (key) return std::move(*key);
  if (key.error() == kPoisonText) return tl::unexpected(AppError::other(key.error()));
  return tl::unexpected(AppError::auth("vault locked"));
}

Status ensure_vault_key_unchanged(AppState& state, const core::Key32& key) {
  auto guard = state.field_key.lock();
  if (!guard) return fail(guard.error());
  const auto& slot = **guard;
  if (slot.has_value() && slot->equals(key)) return {};
  return fail(std::string(kKeyChanged));
}

void SyncServer::stop() {
  if (thread.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
    thread.join();
  }
  // Closed only after the join, since the thread polls this descriptor until it ends.
  if (wake >= 0) ::close(wake);
  // Makes a second stop harmless, as the destructor calls it again.
  wake = -1;
  running = false;
}

Result<OpenDb> lock_vault_db(AppState& state, std::string_view not_open_text) {
  BRISEL_TRY(auto guard, state.db.lock());
  if (!*guard) return fail(std::string(not_open_text));
  db::Connection& conn = **guard;
  // The connection sits on the heap, so the reference survives moving the guard.
  return OpenDb{std::move(guard), conn};
}

}  // namespace brisel
