#include "commands/tenants/services.hpp"

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit_writer.hpp"
#include "commands/legal_hold.hpp"

namespace brisel::commands::tenant_services {
void audit(db::Connection& conn, std::string_view action, std::string_view entity_type, std::string_view entity_id,
           std::string_view entity_name) {
  write_audit_entry_conn(conn, action, entity_type, entity_id, entity_name, std::nullopt);
}

Result<std::string> trash_payload(std::string_view snapshot, const core::Key32& field_key) {
  auto sealed = core::encrypt_bytes(core::bytes_of(snapshot), field_key);
  if (!sealed) return fail("E_CRYPTO: trash encryption failed: " + sealed.error().text());
  return "enc:" + core::hex_encode(*sealed);
}

Result<std::string> snapshot_columns(db::Connection& conn, std::string_view table) {
  BRISEL_TRY(auto st, conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
  st.bind(1, table);
  std::string out;
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    const std::string col = st.column_text(0).value_or("");
    if (!out.empty()) out += ", ";
    const bool enc = col.size() > 10 && col.ends_with("_encrypted");
    out += enc ? fmt::format("'{0}', hex({0})", col) : fmt::format("'{0}', {0}", col);
  }
  if (out.empty()) return fail(fmt::format("no such table: {}", table));
  return out;
}

Status record_tenant_version(db::Connection& conn, std::string_view tenant_id, std::string_view changed_fields) {
  BRISEL_TRY(auto cols, snapshot_columns(conn, "tenants"));
  BRISEL_TRY(auto st, conn.prepare(fmt::format(
                          "INSERT INTO entity_versions (id, entity_type, entity_id, version, changed_fields, snapshot) "
                          "SELECT ?1, 'tenant', t.id, (SELECT COALESCE(MAX(version), 0) + 1 FROM entity_versions "
                          "WHERE entity_type = 'tenant' AND entity_id = ?2), ?3, json_object({}) "
                          "FROM tenants t WHERE t.id = ?2",
                          cols)));
  st.bind_all(core::uuid_v4(), tenant_id, changed_fields);
  return st.run();
}

Result<bool> tenant_is_held(db::Connection& conn, std::string_view tenant_id) {
  return is_under_legal_hold(conn, "tenant", tenant_id, tenant_id);
}

}  // namespace brisel::commands::tenant_services
