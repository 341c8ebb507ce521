// Service assets and dependency edges.
#include "commands/services/links.hpp"

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/services/catalogue.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

// One edge on its way to an answer. The first six members are columns of service_dependencies; the
// two names belong to the services table, so the add looks them up and the list joins them in.
// Both paths end in dependency_json, which keeps their answers alike. The member order matters
// too, because add_service_dependency fills the struct by position.
struct Dependency {
  std::string id;
  std::string service_id;
  std::string depends_on_service_id;
  std::string dependency_type;
  std::optional<std::string> description;
  std::string created_at;
  std::optional<std::string> service_name;
  std::optional<std::string> depends_on_name;
};

// Every key is set for every edge, so an edge without a description or a resolved name still has
// the same shape as the others.
Json dependency_json(const Dependency& d) {
  Json out = Json::object();
  out["id"] = d.id;
  out["service_id"] = d.service_id;
  out["depends_on_service_id"] = d.depends_on_service_id;
  out["dependency_type"] = d.dependency_type;
  out["description"] = text_or_null(d.description);
  out["created_at"] = d.created_at;
  out["service_name"] = text_or_null(d.service_name);
  out["depends_on_name"] = text_or_null(d.depends_on_name);
  return out;
}

// Turns a failed lookup into "no name". The add calls this after its INSERT has run, so an error
// passed on here would report a failure for an edge that is already stored.
std::optional<std::string> name_or_none(db::Connection& conn, std::string_view id) {
  auto name = service_name_by_id(conn, id);
  if (!name) return std::nullopt;
  return std::move(*name);
}

// The one DELETE of a link or an edge by id, and its "deleted" entry whether
// or not a row went. `table` is a program constant.
Result<Json> remove_link(AppState& state, std::string_view table, std::string_view entity_type, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // A table name cannot be a bound parameter, so it is formatted into the statement, while the id
  // stays bound. A database error returns here, before the audit entry; a DELETE that matches no
  // row is no error and goes on to it.
  BRISEL_CHECK(db.conn.execute(fmt::format("DELETE FROM {} WHERE id = ?1", table), id));
  // The row is not read before it goes, so the entry has an empty name and identifies the link by
  // type and id alone.
  write_audit_entry_conn(db.conn, "deleted", entity_type, id, "", std::nullopt);
  return Json(nullptr);
}

}  // namespace

Result<Json> add_service_asset(AppState& state, const std::string& service_id, const std::string& asset_type,
                               const std::string& asset_id, const std::optional<std::string>& role) {
  const std::string id = core::uuid_v4();
  // Only an absent role gets the default; an empty text is stored as it came.
  const std::string stored_role = role.value_or("primary");
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(db.conn.execute(
      "INSERT INTO service_assets (id, service_id, asset_type, asset_id, role) VALUES (?1, ?2, ?3, ?4, ?5)", id,
      service_id, asset_type, asset_id, stored_role));
  // The entry's name joins kind and identifier: "device" and "42" give "device/42".
  write_audit_entry_conn(db.conn, "created", "service_asset", id, asset_type + "/" + asset_id, std::nullopt);
  return Json(nullptr);
}

// Takes the id of the link row that add_service_asset generated, not the asset's or the service's
// id.
Result<Json> remove_service_asset(AppState& state, const std::string& id) {
  return remove_link(state, "service_assets", "service_asset", id);
}

Result<Json> get_service_assets(AppState& state, const std::string& service_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, service_id, asset_type, asset_id, role, created_at "
                                      "FROM service_assets WHERE service_id = ?1 ORDER BY created_at ASC"));
  st.bind(1, service_id);
  // Starts as an array, so a service without links answers [] and not null.
  Json out = Json::array();
  db::for_each_typed_row(st, [&](db::TypedRow& r) {
    Json a = Json::object();
    a["id"] = r.text(0);
    a["service_id"] = r.text(1);
    a["asset_type"] = r.text(2);
    a["asset_id"] = r.text(3);
    a["role"] = r.text(4);
    a["created_at"] = r.text(5);
    // Checked after the last column has been read, so one unreadable column drops the whole row
    // instead of answering it half filled. The numbers above follow the SELECT list and must move
    // with it.
    if (r.ok()) out.push_back(std::move(a));
  });
  return out;
}

Result<Json> add_service_dependency(AppState& state, const std::string& service_id, const std::string& depends_on_id,
                                    const std::optional<std::string>& dependency_type,
                                    const std::optional<std::string>& description) {
  // Compares the two ids as exact texts.
  if (service_id == depends_on_id) return fail(std::string("E_VALIDATION: a service cannot depend on itself"));
  // The timestamp is taken once and bound in the INSERT, so the answer shows the stored value
  // without a read back. Both names stay empty until the edge is in.
  Dependency d{core::uuid_v4(),       service_id,   depends_on_id, dependency_type.value_or("required"), description,
               local_timestamp_now(), std::nullopt, std::nullopt};

  // Taken before the count and held past the INSERT, so no other command under this lock can store
  // the same edge in between. The type plays no part in the check: with A -> B stored as
  // "required", a second A -> B of another type is still a conflict.
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The same direction only: B -> A beside A -> B is no duplicate. A count
  // that cannot be read counts as none, and the insert goes on.
  if (auto count = db.conn.query_int(
          "SELECT COUNT(*) AS cnt FROM service_dependencies WHERE service_id = ?1 AND depends_on_service_id = ?2",
          service_id, depends_on_id);
      count && *count && **count > 0)
    return fail(std::string("E_CONFLICT: this dependency already exists"));
  BRISEL_CHECK(
      db.conn.execute("INSERT INTO service_dependencies (id, service_id, depends_on_service_id, "
                      "dependency_type, description, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      d.id, d.service_id, d.depends_on_service_id, d.dependency_type, d.description, d.created_at));
  d.service_name = name_or_none(db.conn, service_id);
  d.depends_on_name = name_or_none(db.conn, depends_on_id);
  // "?" stands in for a missing name in the audit text only, as in "Mail -> ?"; the answer carries
  // null there.
  write_audit_entry_conn(db.conn, "created", "service_dependency", d.id,
                         d.service_name.value_or("?") + " -> " + d.depends_on_name.value_or("?"), std::nullopt);
  return dependency_json(d);
}

Result<Json> remove_service_dependency(AppState& state, const std::string& id) {
  return remove_link(state, "service_dependencies", "service_dependency", id);
}

Result<Json> get_service_dependencies(AppState& state, const std::string& service_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The LEFT JOINs keep an edge even when a service row is not found, with its name as NULL. ?1
  // appears twice but is one parameter, so the single bind below covers both sides.
  BRISEL_TRY(auto st, db.conn.prepare(
                          "SELECT sd.id, sd.service_id, sd.depends_on_service_id, sd.dependency_type, sd.description, "
                          "sd.created_at, s1.name AS service_name, s2.name AS depends_on_name "
                          "FROM service_dependencies sd "
                          "LEFT JOIN services s1 ON s1.id = sd.service_id "
                          "LEFT JOIN services s2 ON s2.id = sd.depends_on_service_id "
                          "WHERE sd.service_id = ?1 OR sd.depends_on_service_id = ?1 "
                          "ORDER BY sd.created_at ASC"));
  st.bind(1, service_id);
  Json out = Json::array();
  db::for_each_typed_row(st, [&](db::TypedRow& r) {
    Dependency d;
    d.id = r.text(0);
    d.service_id = r.text(1);
    d.depends_on_service_id = r.text(2);
    d.dependency_type = r.text(3);
    // Read as optional because NULL is a normal value here, as it is for the two joined names
    // below; it must not count against the row in the ok() check.
    d.description = r.opt_text(4);
    d.created_at = r.text(5);
    d.service_name = r.opt_text(6);
    d.depends_on_name = r.opt_text(7);
    if (r.ok()) out.push_back(dependency_json(d));
  });
  return out;
}

}  // namespace brisel::commands
