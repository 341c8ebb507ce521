#include "commands/core/vault_reads.hpp"

#include <memory>

#include "app_state.hpp"
#include "db/vault_reader.hpp"

namespace brisel::commands {

Status read_open_vault(AppState& state, const std::function<Status(db::Connection&)>& body) {
  std::shared_ptr<db::VaultReader> reader;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    reader = db::vault_reader_of(db.conn);
    if (!reader) return body(db.conn);
  }
  // Closing the vault closes the reader; a read that overlaps it answers
  // "E_AUTH: database not open".
  if (auto done = reader->read(body)) return *done;
  BRISEL_TRY(auto db, lock_vault_db(state));
  return body(db.conn);
}

}  // namespace brisel::commands
