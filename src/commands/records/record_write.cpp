#include "commands/records/record_write.hpp"

#include "commands/audit/audit_writer.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "db/json_rows.hpp"
#include "logging.hpp"

namespace brisel::commands {

namespace {

// Both forms of write_record: `key` null for a write that seals nothing.
Status write_record_checked(AppState& state, const core::Key32* key, RecordWrite& write, const RecordBody& body) {
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    if (key != nullptr) {
      BRISEL_CHECK(ensure_vault_key_unchanged(state, *key));
    }
    BRISEL_TRY(auto sp, db::Savepoint::begin(db.conn, std::string(write.savepoint)));
    BRISEL_CHECK(body(db.conn));
    BRISEL_CHECK(sp.commit());
  }
  if (write.audit) {
    const RecordAudit& a = *write.audit;
    warn_if_failed(write.log_target,
                   write_audit_entry(state.db, a.action, a.entity_type, a.entity_id, a.entity_name,
                                     a.details ? std::optional<std::string_view>(*a.details) : std::nullopt),
                   write.audit_failure);
  }
  return {};
}

}  // namespace

Status write_record(AppState& state, const core::Key32& key, RecordWrite& write, const RecordBody& body) {
  return write_record_checked(state, &key, write, body);
}

Status write_record(AppState& state, RecordWrite& write, const RecordBody& body) {
  return write_record_checked(state, nullptr, write, body);
}

Status update_plain_fields(AppState& state, std::string_view table, std::span<const FieldColumn> fields,
                           const std::string& id, const Json& input, RecordWrite& write, UpdatedAt stamp) {
  BRISEL_TRY(auto changes, prepare_field_changes(table, fields, input, nullptr, stamp));
  return write_record(state, write, [&](db::Connection& conn) { return apply_field_changes(conn, id, changes); });
}

Result<Json> list_tenant_records(AppState& state, const std::string& tenant_id, const TenantListing& listing,
                                 const RowRead& read) {
  BRISEL_TRY(auto key, record_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(listing.select) + "WHERE tenant_id = ?1"));
  st.bind(1, tenant_id);
  core::Decryptor decryptor(key);
  Json out = db::rows_as_json_array(st, [&](const db::Statement& row) { return read(row, decryptor); });
  if (listing.order) {
    listing.order(out);
  } else {
    record_support::sort_records(out, listing.first, listing.second);
  }
  return out;
}

Result<core::Key32> record_field_key(AppState& state) {
  auto key = require_field_key_typed(state);
  if (!key) return fail(key.error().text());
  return std::move(*key);
}

void warn_if_failed(std::string_view log_target, const Status& trace, std::string_view text) {
  if (!trace) logging::warn(log_target, "{}{}", text, trace.error());
}

}  // namespace brisel::commands
