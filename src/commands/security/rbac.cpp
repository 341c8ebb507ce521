/*
 * Keeps roles and user-to-role assignments in two vault tables and answers permission queries from
 * them. The two writing commands create their own table before inserting, while the reading ones
 * test for the tables and answer with an empty list or false when they are missing. Each writer
 * holds the vault lock in an inner block that ends before its audit entry is written. Permission
 * sets stay JSON text from end to end; a permission check parses them role by role and stops at
 * the first grant.
 */
#include "commands/security/rbac.hpp"

#include "brisel/core/codec.hpp"
#include "commands/security/security_support.hpp"
#include "db/json_rows.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kRbacLog = "brisel_lib::commands::rbac";
// The same token is used in both positions: as a member name it stands for every entity type, as
// an array element for every action.
constexpr std::string_view kWildcard = "*";

constexpr std::string_view kCreateRoles =
    "CREATE TABLE IF NOT EXISTS roles ("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " description TEXT,"
    " is_system INTEGER DEFAULT 0,"
    " permissions TEXT NOT NULL DEFAULT '{}',"
    " created_at TEXT NOT NULL DEFAULT (datetime('now')),"
    " updated_at TEXT NOT NULL DEFAULT (datetime('now')))";
// The composite primary key makes a user and role pair unique, which the INSERT OR IGNORE in
// assign_role relies on. SQLite honours the cascade only while foreign key enforcement is on for
// the connection.
constexpr std::string_view kCreateUserRoles =
    "CREATE TABLE IF NOT EXISTS user_roles ("
    " user_id TEXT NOT NULL,"
    " role_id TEXT NOT NULL REFERENCES roles(id) ON DELETE CASCADE,"
    " granted_at TEXT NOT NULL DEFAULT (datetime('now')),"
    " PRIMARY KEY (user_id, role_id))";

bool table_exists(db::Connection& conn, std::string_view name) {
  auto n = conn.query_int("SELECT COUNT(*) > 0 AS exists_flag FROM sqlite_master WHERE type='table' AND name=?1", name);
  // A failed query, a missing value and a count of 0 all read as "no such table", so callers take
  // their empty path instead of reporting an error.
  return n && *n && **n != 0;
}

// Matches whole strings, case included. Elements that are not strings are skipped without spoiling
// the rest of the array.
bool lists(const Json& actions, std::string_view action) {
  if (!actions.is_array()) return false;
  for (const auto& a : actions)
    if (a.is_string() && (a.get_ref<const std::string&>() == action || a.get_ref<const std::string&>() == kWildcard))
      return true;
  return false;
}

}  // namespace

bool permissions_grant(const Json& permissions, std::string_view entity_type, std::string_view action) {
  if (!permissions.is_object()) return false;
  // The two entries add up and neither can take a right away: with {"credential": ["read"], "*":
  // ["update"]}, "update" on "credential" misses in the first pass and is granted in the second.
  // Even an empty array under the entity type leaves the wildcard entry in force.
  for (std::string_view key : {entity_type, kWildcard}) {
    auto it = permissions.find(key);
    if (it != permissions.end() && lists(*it, action)) return true;
  }
  return false;
}

Result<Json> get_roles(AppState& state) {
  BRISEL_TRY(auto db, open_vault(state));
  if (!table_exists(**db, "roles")) return Json::array();
  // json_object keeps the member order written here: sorted by name.
  BRISEL_TRY(auto st, (*db)->prepare("SELECT json_object('created_at', created_at, 'description', description,"
                                     " 'id', id, 'is_system', is_system, 'name', name, 'permissions', permissions,"
                                     " 'updated_at', updated_at) AS json_data"
                                     " FROM roles ORDER BY is_system DESC, name"));
  Json out = Json::array();
  for (auto& row : db::query_json_rows(st)) out.push_back(std::move(row));
  return out;
}

Result<Json> create_role(AppState& state, const std::string& name, const std::optional<std::string>& description,
                         const std::string& permissions) {
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp();
  {
    BRISEL_TRY(auto db, open_vault(state));
    // The table comes first, so even a refused call leaves it in place.
    BRISEL_CHECK((*db)->exec(kCreateRoles));
    // Only the syntax is checked, so a set such as [1] is stored too, although permissions_grant
    // answers false for it.
    if (auto err = json_syntax_error(permissions)) return fail("E_VALIDATION: invalid permissions (JSON): " + *err);
    // ?5 is used twice, so both timestamps start out equal. A name already taken breaks the UNIQUE
    // constraint, and the call returns that error before any audit entry is written.
    BRISEL_CHECK((*db)->execute("INSERT INTO roles (id, name, description, is_system, permissions, created_at,"
                                " updated_at) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?5)",
                                id, name, description, permissions, now));
  }
  audit_or_warn(state, kRbacLog, "created", "role", id, name);
  // Built from the values just written instead of reading the row back, with members in the order
  // get_roles uses. The permissions member is the JSON text as a string, not a nested object.
  Json j = Json::object();
  j["created_at"] = now;
  j["description"] = json_or_null(description);
  j["id"] = id;
  j["is_system"] = false;
  j["name"] = name;
  j["permissions"] = permissions;
  j["updated_at"] = now;
  return j;
}

Result<Json> assign_role(AppState& state, const std::string& user_id, const std::string& role_id) {
  {
    BRISEL_TRY(auto db, open_vault(state));
    BRISEL_CHECK((*db)->exec(kCreateUserRoles));
    // Assigning a role twice leaves the first row and its granted_at untouched and still succeeds,
    // with a further audit entry. IGNORE does not cover foreign key violations.
    BRISEL_CHECK((*db)->execute("INSERT OR IGNORE INTO user_roles (user_id, role_id) VALUES (?1, ?2)", user_id, role_id));
  }
  audit_or_warn(state, kRbacLog, "assigned", "role", role_id, "user:" + user_id);
  return Json(nullptr);
}

// The user's rights are the union of all assigned roles, so one granting role is enough and row
// order does not matter. Only a failure to open the vault comes back as an error; later database
// failures answer false.
Result<Json> check_user_permission(AppState& state, const std::string& entity_type, const std::string& action) {
  BRISEL_TRY(auto db, open_vault(state));
  db::Connection& conn = **db;
  if (!table_exists(conn, "roles") || !table_exists(conn, "user_roles")) return Json(false);
  auto st = conn.prepare("SELECT r.permissions FROM user_roles ur JOIN roles r ON r.id = ur.role_id"
                         " WHERE ur.user_id = ?1");
  if (!st) return Json(false);
  st->bind(1, kLocalUserId);
  for (;;) {
    auto row = st->step();
    // A failing step and the end of the rows both end in a refusal, reached only when no earlier
    // role has granted the action.
    if (!row || !*row) return Json(false);
    auto text = column_string(*st, 0);
    // An unreadable or malformed permission set costs only its own role; the loop goes on to the
    // next one.
    if (!text) continue;
    const Json perms = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!perms.is_discarded() && permissions_grant(perms, entity_type, action)) return Json(true);
  }
}

// Each handler reads its arguments before calling the command, so a bad argument returns before
// the vault is opened. The argument names are the caller's camelCase spelling, such as "userId"
// for user_id.
void register_rbac_commands(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_roles", [](Context& ctx, const ArgReader&) -> Result<Json> { return get_roles(ctx.app); });
  r.sync("create_role", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto name, a.text("name"));
    BRISEL_TRY(auto description, a.opt_text("description"));
    BRISEL_TRY(auto permissions, a.text("permissions"));
    return create_role(ctx.app, name, description, permissions);
  });
  r.sync("assign_role", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto user_id, a.text("userId"));
    BRISEL_TRY(auto role_id, a.text("roleId"));
    return assign_role(ctx.app, user_id, role_id);
  });
  r.sync("check_user_permission", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto entity_type, a.text("entityType"));
    BRISEL_TRY(auto action, a.text("action"));
    return check_user_permission(ctx.app, entity_type, action);
  });
}

}  // namespace brisel::commands
