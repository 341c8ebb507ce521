#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/audit/legal_hold.hpp"
#include "commands/infrastructure/infrastructure.hpp"
#include "commands/trash/batch.hpp"
#include "db/row_ids.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands {
namespace {

struct ConnectionRow {
  std::string id;
  std::string payload;
};

// The payload of one connection, byte for byte what nlohmann::json::dump()
// writes for the object of its seven columns (keys sorted; a label that is no
// UTF-8 refused with the library's own error), without building that object
// for each of a thousand connections.
std::string connection_payload(std::string_view id, std::string_view tenant_id, std::string_view from_id,
                               std::string_view to_id, std::string_view connection_type,
                               std::optional<std::string_view> label, std::string_view created_at) {
  std::string out;
  // Names and punctuation take 96 bytes; escapes, which are rare, grow it.
  out.reserve(96 + id.size() + tenant_id.size() + from_id.size() + to_id.size() + connection_type.size() +
              (label ? label->size() : 0) + created_at.size());
  JsonTextWriter w(out, JsonTextWriter::InvalidUtf8::fail);
  w.begin_object();
  w.key("connection_type");
  w.text(connection_type);
  w.key("created_at");
  w.text(created_at);
  w.key("from_id");
  w.text(from_id);
  w.key("id");
  w.text(id);
  w.key("label");
  w.optional_text(label);
  w.key("tenant_id");
  w.text(tenant_id);
  w.key("to_id");
  w.text(to_id);
  w.end_object();
  return out;
}

// The item's connections (either end, a self-link once) with their trash
// payloads. A row that cannot be read fails the delete: no connection may go
// without its trash copy.
Result<std::vector<ConnectionRow>> item_connections(db::Connection& conn, const std::string& item_id) {
  BRISEL_TRY(auto st, conn.prepare("SELECT id, tenant_id, from_id, to_id, connection_type, label, created_at "
                                   "FROM infra_connections WHERE from_id = ?1 OR to_id = ?1"));
  st.bind(1, item_id);
  std::vector<ConnectionRow> rows;
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    bool fits = st.column_type(5) == db::ColumnType::Text || st.column_type(5) == db::ColumnType::Null;
    for (int col : {0, 1, 2, 3, 4, 6}) fits = fits && st.column_type(col) == db::ColumnType::Text;
    if (!fits) return fail("E_DB: infrastructure connection unreadable: " + st.column_text(0).value_or(""));
    const std::string_view id = *st.column_text_view(0);
    rows.push_back({std::string(id),
                    connection_payload(id, *st.column_text_view(1), *st.column_text_view(2), *st.column_text_view(3),
                                       *st.column_text_view(4), st.column_text_view(5), *st.column_text_view(6))});
  }
  return rows;
}

}  // namespace

Result<Json> delete_infrastructure(AppState& state, const std::string& id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  BRISEL_CHECK(ensure_not_under_legal_hold(conn, "infrastructure", id));
  BRISEL_TRY(auto snapshot, fetch_entity_snapshot(conn, "infrastructure", id));

  BRISEL_TRY(auto backups, conn.prepare("SELECT id FROM backup_solutions WHERE infra_id = ?1"));
  backups.bind(1, id);
  const std::vector<std::string> backup_ids = db::collect_row_ids(backups);
  if (!backup_ids.empty()) {
    // nlohmann::json, not the project's order-keeping Json: the payload is
    // written with its keys in byte order.
    auto parsed = nlohmann::json::parse(snapshot, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
      return fail(std::string("E_DB: infrastructure JSON invalid: snapshot is not a JSON object"));
    parsed["backup_solution_ids"] = backup_ids;
    snapshot = parsed.dump();
  }

  // Everything below lands together: a failure leaves the connections, the
  // backup links and the trash as they were.
  BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "infra_delete"));
  BRISEL_CHECK(conn.execute(
      "UPDATE backup_solutions SET infra_id = NULL, updated_at = datetime('now') WHERE infra_id = ?1", id));
  BRISEL_TRY(auto connections, item_connections(conn, id));
  // The connections leave in one statement (each DELETE of its own would set
  // up its statement, its statement journal and its foreign-key pass again),
  // then their trash rows and the item follow in one batch: an item with a
  // thousand connections opens one savepoint, not a thousand.
  if (!connections.empty())
    BRISEL_CHECK(conn.execute("DELETE FROM infra_connections WHERE from_id = ?1 OR to_id = ?1", id));
  std::vector<TrashDelete> deletes;
  deletes.reserve(connections.size() + 1);
  for (auto& c : connections) {
    TrashDelete del{"infra_connection", c.id, std::move(c.payload), ""};
    del.check_hold = false;  // they travel with the item, whose hold was checked
    del.audit = false;
    del.delete_row = false;
    deletes.push_back(std::move(del));
  }
  TrashDelete item{"infrastructure", id, std::move(snapshot), "name"};
  item.check_hold = false;  // checked above, fail-closed
  deletes.push_back(std::move(item));
  BRISEL_CHECK(move_all_to_trash_in_savepoint(conn, key, deletes));
  BRISEL_CHECK(sp.commit());
  return Json(nullptr);
}

}  // namespace brisel::commands
