#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/audit/legal_hold.hpp"
#include "commands/infrastructure/infrastructure.hpp"
#include "commands/trash/batch.hpp"
#include "db/row_ids.hpp"

namespace brisel::commands {
namespace {

struct ConnectionRow {
  std::string id;
  std::string payload;
};

// Text that nlohmann::json writes between its quotes byte for byte: printable
// ASCII without a quote or a backslash. Anything else (escapes, UTF-8, bytes
// that are no UTF-8 and make the writer throw) goes through the writer itself.
bool writes_unescaped(std::string_view s) {
  for (const unsigned char c : s)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  return true;
}

// The payload of one connection, as nlohmann::json::dump() writes the object
// (keys sorted: connection_type, created_at, from_id, id, label, tenant_id,
// to_id); a thousand connections would otherwise each build a map of seven
// members only to print it.
std::string connection_payload(std::string_view id, std::string_view tenant_id, std::string_view from_id,
                               std::string_view to_id, std::string_view connection_type,
                               std::optional<std::string_view> label, std::string_view created_at) {
  const bool plain = writes_unescaped(id) && writes_unescaped(tenant_id) && writes_unescaped(from_id) &&
                     writes_unescaped(to_id) && writes_unescaped(connection_type) &&
                     (!label || writes_unescaped(*label)) && writes_unescaped(created_at);
  if (!plain) {
    const nlohmann::json payload = {{"id", id},
                                    {"tenant_id", tenant_id},
                                    {"from_id", from_id},
                                    {"to_id", to_id},
                                    {"connection_type", connection_type},
                                    {"label", label ? nlohmann::json(*label) : nlohmann::json()},
                                    {"created_at", created_at}};
    return payload.dump();
  }
  std::string out;
  out.reserve(96 + id.size() + tenant_id.size() + from_id.size() + to_id.size() + connection_type.size() +
              (label ? label->size() : 0) + created_at.size());
  const auto member = [&out](std::string_view key, std::string_view value) {
    out += out.empty() ? "{\"" : ",\"";
    out += key;
    out += "\":\"";
    out += value;
    out += '"';
  };
  member("connection_type", connection_type);
  member("created_at", created_at);
  member("from_id", from_id);
  member("id", id);
  if (label) {
    member("label", *label);
  } else {
    out += ",\"label\":null";
  }
  member("tenant_id", tenant_id);
  member("to_id", to_id);
  out += '}';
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
  // The connections first, then the item, in one batch: an item with a
  // thousand connections opens one savepoint, not a thousand.
  std::vector<TrashDelete> deletes;
  deletes.reserve(connections.size() + 1);
  for (auto& c : connections) {
    TrashDelete del{"infra_connection", c.id, std::move(c.payload), ""};
    del.check_hold = false;  // they travel with the item, whose hold was checked
    del.audit = false;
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
