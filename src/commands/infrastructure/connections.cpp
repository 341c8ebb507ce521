/*
 * Lists, creates and deletes the links between infrastructure items, and stores an item's map
 * position. Listing and creating share one record builder, so both answer the same members in the
 * same order. Creating answers from its input and does not read the row back; deleting hands the
 * row to the trash command. A position change reads the item's details text, merges two
 * coordinates into it and writes it back while one database handle is held.
 */
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "brisel/core/codec.hpp"
#include "commands/infrastructure/infrastructure.hpp"
#include "commands/trash/trash.hpp"
#include "dates/rfc3339.hpp"
#include "json/depth.hpp"

namespace brisel::commands {
namespace {

Json connection_record(std::string id, std::string tenant_id, std::string from_id, std::string to_id,
                       std::string connection_type, const std::optional<std::string>& label, std::string created_at) {
  Json j = Json::object();
  j["id"] = std::move(id);
  j["tenant_id"] = std::move(tenant_id);
  j["from_id"] = std::move(from_id);
  j["to_id"] = std::move(to_id);
  j["connection_type"] = std::move(connection_type);
  j["label"] = label ? Json(*label) : Json(nullptr);
  j["created_at"] = std::move(created_at);
  return j;
}

}  // namespace

Result<Json> get_infra_connections(AppState& state, const std::string& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, tenant_id, from_id, to_id, connection_type, label, created_at "
                                      "FROM infra_connections WHERE tenant_id = ?1"));
  st.bind(1, tenant_id);
  Json list = Json::array();
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;  // a failing step ends the list
    // Column 5 is the label, the one column that may be NULL. The check has to come before the
    // record is built, because the texts below are dereferenced without a test.
    bool fits = st.column_type(5) == db::ColumnType::Text || st.column_type(5) == db::ColumnType::Null;
    for (int col : {0, 1, 2, 3, 4, 6}) fits = fits && st.column_type(col) == db::ColumnType::Text;
    // A misfit row is only left out of the list, whereas deleting the item it belongs to fails on
    // the same row.
    if (!fits) continue;
    list.push_back(connection_record(*st.column_text(0), *st.column_text(1), *st.column_text(2), *st.column_text(3),
                                     *st.column_text(4), st.column_text(5), *st.column_text(6)));
  }
  return list;
}

Result<Json> create_infra_connection(AppState& state, const Json& input) {
  const std::string id = core::uuid_v4();
  const auto text = [&](const char* name) { return input.value(name, std::string()); };
  const std::optional<std::string> label =
      input.contains("label") && input["label"].is_string() ? std::optional(input["label"].get<std::string>())
                                                             : std::nullopt;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    // created_at is not among the columns, so the time in the answer is taken separately from
    // whatever the row holds.
    BRISEL_CHECK(db.conn.execute(
        "INSERT INTO infra_connections (id, tenant_id, from_id, to_id, connection_type, label) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, text("tenant_id"), text("from_id"), text("to_id"), text("connection_type"), label));
  }
  return connection_record(id, text("tenant_id"), text("from_id"), text("to_id"), text("connection_type"), label,
                           dates::rfc3339_utc_now());
}

Result<Json> delete_infra_connection(AppState& state, const std::string& id) {
  // Only type and id are set; the other members keep their defaults, unlike the item's own delete,
  // which supplies each connection's payload itself.
  TrashDelete del;
  del.entity_type = "infra_connection";
  del.entity_id = id;
  return delete_to_trash_command(state, del);
}

Result<std::string> merge_infra_position(const std::optional<std::string>& stored, double x, double y) {
  // nlohmann::json, not the project's order-keeping Json: the stored object is
  // written back with its keys in byte order at every level.
  nlohmann::json details = nlohmann::json::object();
  if (stored) {
    if (json_text_too_deep(*stored)) return fail(std::string(kJsonTooDeep));
    auto parsed = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
    // Text that is no JSON at all (an empty text included) is replaced.
    if (!parsed.is_discarded() && !parsed.is_null()) {
      // A stored [1,2] is refused and stays as it is, while a stored null starts from an empty
      // object.
      if (!parsed.is_object()) return fail(std::string("E_VALIDATION: details_json is not a JSON object"));
      details = std::move(parsed);
    }
  }
  // Replaces earlier coordinates and keeps the other keys: {"b":1,"a":2} with 3 and 4.5 becomes
  // {"a":2,"b":1,"pos_x":3.0,"pos_y":4.5}.
  details["pos_x"] = x;
  details["pos_y"] = y;
  return details.dump();
}

Result<Json> update_infra_position(AppState& state, const std::string& id, double x, double y) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT details_json FROM infrastructure WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  // Without this test an unknown id would pass as success, since an UPDATE that matches no row is
  // no error.
  if (!row) return fail(std::string("Query returned no rows"));
  BRISEL_TRY(auto merged, merge_infra_position(st.column_text(0), x, y));
  BRISEL_CHECK(db.conn.execute(
      "UPDATE infrastructure SET details_json = ?1, updated_at = datetime('now') WHERE id = ?2", merged, id));
  return Json(nullptr);
}

}  // namespace brisel::commands
