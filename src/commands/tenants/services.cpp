/*
 * Thin forwarding functions that fix the arguments a tenant command would otherwise repeat, such
 * as the entity type "tenant". Only the column list for snapshots has logic of its own: it prefers
 * the list kept by the trash and otherwise builds one from the table's schema.
 */
#include "commands/tenants/services.hpp"

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/trash/trash.hpp"
#include "commands/trash/versioning.hpp"

namespace brisel::commands::tenant_services {
void audit(db::Connection& conn, std::string_view action, std::string_view entity_type, std::string_view entity_id,
           std::string_view entity_name) {
  write_audit_entry_conn(conn, action, entity_type, entity_id, entity_name, std::nullopt);
}

Result<std::string> trash_payload(std::string_view snapshot, const core::Key32& field_key) {
  return encrypt_trash_payload(snapshot, field_key);
}

Result<std::string> snapshot_columns(db::Connection& conn, std::string_view table) {
  // The trash's own column list where it keeps one, so its restore reads the
  // same members back; otherwise every column of the table.
  std::string listed = commands::snapshot_columns(table);
  // This exact text is taken to mean that the trash has no list of its own for the table, so the
  // two must stay in step.
  if (listed != "'id', id") return listed;
  BRISEL_TRY(auto st, conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
  st.bind(1, table);
  std::string out;
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    const std::string col = st.column_text(0).value_or("");
    if (!out.empty()) out += ", ";
    // json_object() rejects blobs, hence hex(): the columns id and notes_encrypted give "'id', id,
    // 'notes_encrypted', hex(notes_encrypted)".
    const bool enc = col.size() > 10 && col.ends_with("_encrypted");
    out += enc ? fmt::format("'{0}', hex({0})", col) : fmt::format("'{0}', {0}", col);
  }
  if (out.empty()) return fail(fmt::format("no such table: {}", table));
  return out;
}

Status record_tenant_version(db::Connection& conn, std::string_view tenant_id, std::string_view changed_fields) {
  return record_entity_version(conn, "tenant", tenant_id, changed_fields);
}

Result<bool> tenant_is_held(db::Connection& conn, std::string_view tenant_id) {
  // The id is passed twice, once as the entity and once as the tenant it belongs to.
  return is_under_legal_hold(conn, "tenant", tenant_id, tenant_id);
}

}  // namespace brisel::commands::tenant_services
