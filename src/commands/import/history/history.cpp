/*
 * Lists recent imports and takes one import back within a single transaction. The undo first
 * gathers the ids of the records that carry the import id, then tests them against legal holds,
 * and only then snapshots, seals and deletes them one by one. kUndoTables drives it: its order is
 * the order of deletion, and its member lists become the SQL that serialises a record. Both import
 * commands run on the connection handed out by lock_import_db, and an undo step that fails returns
 * before the commit.
 */
#include "commands/import/history/history.hpp"

#include <fmt/format.h>

#include <vector>

#include "brisel/core/codec.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/import/args.hpp"
#include "commands/import/faults.hpp"
#include "commands/trash/trash.hpp"
#include "logging.hpp"

namespace brisel::imports {

namespace {

// The undo's rollback is logged where the import's mapping commands log.
constexpr std::string_view kLog = "brisel_lib::import::commands::mapping";

// Each table of kUndoTables must also stand here: undo_in_transaction checks them one after
// another on every run, so a missing name makes every undo fail, even when that table holds
// nothing of the import.
constexpr std::string_view kAllowedTables[] = {"credentials", "licenses",  "contracts",   "infrastructure",
                                               "tenants",     "documents", "time_entries"};

struct UndoTable {
  std::string_view table;
  std::string_view entity_type;
  std::string_view members;  // comma separated; a trailing '*' marks a hex() column
};

// In the order the undo empties them: tenants after the records under them.
constexpr UndoTable kUndoTables[] = {
    {"credentials", "credential",
     "id,tenant_id,name,type,url,host,port,username,password_encrypted*,notes_encrypted*,otp_secret_encrypted*,tags,"
     "strength,password_changed_at,rotation_days,last_used,import_id,sync_id,created_at,updated_at"},
    {"licenses", "license",
     "id,tenant_id,software_name,license_key_encrypted*,type,expires_at,cost,cost_interval,assigned_to,vendor,notes,"
     "notes_encrypted*,import_id,sync_id,created_at,updated_at"},
    {"contracts", "contract",
     "id,tenant_id,type,title,provider,start_date,duration_months,cancellation_months,next_cancellation_date,"
     "auto_renew,cost,cost_interval,notes,notes_encrypted*,import_id,sync_id,created_at,updated_at"},
    {"infrastructure", "infrastructure",
     "id,tenant_id,type,name,provider,details_json,technologies,expires_at,notes,notes_encrypted*,import_id,sync_id,"
     "created_at,updated_at"},
    {"tenants", "tenant",
     "id,name,color,customer_number,address,city,zip,country,website,contact_name,contact_deputy,contact_email,"
     "contact_phone,contact_email_encrypted*,contact_phone_encrypted*,opening_hours,default_hourly_rate,template_id,"
     "notes,notes_encrypted*,custom_fields,is_favorite,logo_path,import_id,sync_id,created_at,updated_at"},
};

// Turns "id,notes_encrypted*" into "'id', id, 'notes_encrypted', COALESCE(hex(notes_encrypted),
// '')". The hex() is needed because SQLite's json_object() refuses BLOB values. Members are split
// at bare commas without trimming, so a blank in the list would end up inside the quoted JSON key.
std::string json_object_args(std::string_view members) {
  std::string out;
  std::size_t from = 0;
  while (from < members.size()) {
    std::size_t comma = members.find(',', from);
    if (comma == std::string_view::npos) comma = members.size();
    std::string_view m = members.substr(from, comma - from);
    if (!out.empty()) out += ", ";
    if (m.ends_with('*')) {
      m.remove_suffix(1);
      out += fmt::format("'{0}', COALESCE(hex({0}), '')", m);
    } else {
      out += fmt::format("'{0}', {0}", m);
    }
    // After the last member comma equals members.size(), so from moves past the end and the loop
    // stops.
    from = comma + 1;
  }
  return out;
}

// The pointer refers to an entry of the static kUndoTables, so it stays valid when the struct is
// moved into the vector.
struct UndoRecords {
  const UndoTable* table;
  std::vector<std::string> ids;
};

// The active-hold test of every record the undo would take back; the check's
// own refusal texts. Without any hold in force nothing can be covered.
Status check_holds(db::Connection& conn, const std::vector<UndoRecords>& records) {
  auto any = conn.query_int("SELECT EXISTS (SELECT 1 FROM legal_holds WHERE is_active = 1)");
  if (!any) {
    logging::warn(kLog, "Legal-Hold-Pruefung fehlgeschlagen: {}", any.error());
    return fail("E_DB: legal hold check failed: " + any.error());
  }
  if (!*any || **any == 0) return {};
  for (const auto& r : records) {
    // The first refusal ends the whole check and is passed on with its own text.
    for (const auto& id : r.ids) BRISEL_CHECK(commands::ensure_not_under_legal_hold(conn, r.table->entity_type, id));
  }
  return {};
}

// Works through the ids with three statements prepared once per table. Must run inside the
// caller's transaction: a failure at the third id leaves two records already moved, and only the
// missing commit keeps that from becoming permanent.
Status move_records(db::Connection& conn, const core::Key32& key, const UndoRecords& r) {
  const std::string_view table = r.table->table;
  BRISEL_TRY(auto snap, conn.prepare(fmt::format("SELECT json_object({}) FROM {} WHERE id = ?1",
                                                 json_object_args(r.table->members), table)));
  BRISEL_TRY(auto trash, conn.prepare("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES "
                                      "(?1, ?2, ?3, ?4, datetime('now', '+30 days'))"));
  BRISEL_TRY(auto del, conn.prepare(fmt::format("DELETE FROM {} WHERE id = ?1", table)));
  for (const auto& id : r.ids) {
    // SQLite accepts new bindings only on a statement that has been reset, and the previous id
    // left this one on its row.
    snap.reset();
    snap.bind(1, id);
    auto row = snap.step();
    std::optional<std::string> text;
    if (row && *row) text = snap.column_text(0);
    // Without a snapshot the record must not be deleted. The message carries the step's own error
    // if there was one, otherwise the fixed no-rows text.
    if (!text) {
      const std::string cause = !row ? row.error() : std::string("Query returned no rows");
      return fail(fmt::format("E_DB: serializing {} {} failed: {}", table, id, cause));
    }
    if (auto injected = import_fault("undo_encrypt")) return fail(*injected);
    BRISEL_TRY(auto payload, commands::encrypt_trash_payload(*text, key));
    trash.reset();
    // The trash row gets a fresh id of its own; the record's id goes into entity_id.
    trash.bind_all(core::uuid_v4(), r.table->entity_type, id, payload);
    if (auto st = trash.run(); !st)
      return fail(fmt::format("E_DB: trash insert for {} {} failed: {}", table, id, st.error()));
    del.reset();
    del.bind(1, id);
    if (auto st = del.run(); !st) return fail(fmt::format("E_DB: delete from {} failed: {}", table, st.error()));
  }
  return {};
}

// Works in three passes: collect from all tables, check holds, move. An import id that matches
// nothing leaves the id lists empty and succeeds without a change.
Status undo_in_transaction(db::Connection& conn, const core::Key32& key, std::string_view import_id) {
  std::vector<UndoRecords> records;
  for (const auto& t : kUndoTables) {
    BRISEL_CHECK(undo_table_allowed(t.table));
    UndoRecords r{&t, {}};
    // A table name cannot be a bound parameter, hence the allow-list check before it is formatted
    // in; the import id is bound.
    BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT id FROM {} WHERE import_id = ?1", t.table)));
    st.bind(1, import_id);
    for (;;) {
      BRISEL_TRY(bool more, st.step());
      if (!more) break;
      if (st.column_type(0) != db::ColumnType::Text) continue;
      if (auto id = st.column_text(0)) r.ids.push_back(std::move(*id));
    }
    records.push_back(std::move(r));
  }
  // Has to see the ids of all tables before the first delete, so that a held tenant also stops the
  // credentials, which would be moved earlier.
  BRISEL_CHECK(check_holds(conn, records));
  for (const auto& r : records) BRISEL_CHECK(move_records(conn, key, r));
  return {};
}

}  // namespace

Status undo_table_allowed(std::string_view table) {
  for (auto t : kAllowedTables) {
    if (t == table) return {};
  }
  return fail(fmt::format("INVALID_TABLE: {}", table));
}

// Has a result only for tables in kUndoTables; "documents" passes undo_table_allowed but yields
// nullopt here.
std::optional<std::string> undo_snapshot_members(std::string_view table) {
  for (const auto& t : kUndoTables) {
    if (t.table == table) return json_object_args(t.members);
  }
  return std::nullopt;
}

Result<Json> import_get_history(AppState& state) {
  BRISEL_TRY(auto db, lock_import_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, file_name, format, records_total, records_imported, "
                                      "records_skipped, created_at FROM imports ORDER BY created_at DESC LIMIT 20"));
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool more, st.step());
    if (!more) break;
    // Skipped rows have already counted towards the LIMIT, so fewer than 20 entries can come back.
    if (st.column_type(0) != db::ColumnType::Text) continue;
    auto text = [&](int c) -> Json { return st.column_text(c).value_or(""); };
    auto count = [&](int c) -> Json {
      return st.column_type(c) == db::ColumnType::Null ? std::int64_t{0} : st.column_int(c);
    };
    Json e = Json::object();
    e["id"] = text(0);
    e["file_name"] = text(1);
    e["format"] = text(2);
    e["records_total"] = count(3);
    e["records_imported"] = count(4);
    e["records_skipped"] = count(5);
    e["created_at"] = text(6);
    out.push_back(std::move(e));
  }
  return out;
}

Result<Json> import_undo(AppState& state, std::string_view import_id) {
  BRISEL_TRY(const core::Key32 key, require_field_key(state));
  BRISEL_TRY(auto db, lock_import_db(state));
  (void)import_fault("undo_after_key");
  // The key was fetched before the database was locked and may have been replaced in between.
  // Sealing with the old key would leave trash payloads that the current key cannot open.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  db::Connection& conn = db.conn;
  BRISEL_TRY(auto tx, db::Transaction::begin(conn));
  BRISEL_CHECK(undo_in_transaction(conn, key, import_id));
  BRISEL_CHECK(tx.commit());
  return Json(nullptr);
}

}  // namespace brisel::imports
