/*
 * Deletes one row by id under the vault lock, reading its name first because the audit entry
 * written afterwards needs it and the DELETE removes it.
 */
#include "commands/compliance/rows.hpp"

#include <fmt/format.h>

#include "app_state.hpp"
#include "commands/audit/audit_writer.hpp"

namespace brisel::commands::compliance {

Result<Json> delete_plainly(AppState& state, const PlainDelete& del, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  std::string name;
  // Table and column names cannot be bound as SQL parameters, so they are formatted in; the id is
  // bound.
  if (auto st = db.conn.prepare(fmt::format("SELECT {} FROM {} WHERE id = ?1", del.name_column, del.table))) {
    st->bind(1, id);
    if (auto row = st->step(); row && *row) name = st->column_text(0).value_or("");
  }
  BRISEL_CHECK(db.conn.execute(fmt::format("DELETE FROM {} WHERE id = ?1", del.table), id));
  write_audit_entry_conn(db.conn, "deleted", del.entity_type, id, name, std::nullopt);
  return Json(nullptr);
}

}  // namespace brisel::commands::compliance
