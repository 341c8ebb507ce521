/*
 * Manages the rows of the users table in the open vault and answers the team commands. A command
 * gets the connection from open_vault and keeps its hold until it returns, so a count made before
 * an insert or delete still applies when the change runs. Both creating commands end in
 * insert_user, and team_user gives their answers and the listing the same base fields. The listing
 * adds the permission roles, which assigned_roles reads beforehand from tables that may not exist
 * yet. register_team_commands binds these functions to their command names.
 */
#include "commands/auth/team.hpp"

#include <map>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/security/security_support.hpp"
#include "dates/rfc3339.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

// The same word is written out in the role check of add_team_user and in the SQL of
// remove_team_user; a change here must reach both.
constexpr std::string_view kChef = "chef";

Json team_user(const std::string& id, const std::string& username, std::string_view role, const std::string& created) {
  Json user = Json::object();
  user["id"] = id;
  user["username"] = username;
  user["role"] = role;
  user["created_at"] = created;
  return user;
}

// Hashes the password and inserts the row, with the db member already held.
Result<Json> insert_user(db::Connection& conn, const std::string& username, const std::string& password,
                         std::string_view role) {
  const std::string id = core::uuid_v4();
  // Hashing comes before the insert, so a failure here leaves no row behind.
  auto hash = core::hash_password(core::bytes_of(password));
  if (!hash) return fail(hash.error().text());
  // created_at is not named, so the table decides the stored value. The time in the answer is
  // taken separately and need not equal it.
  BRISEL_CHECK(conn.execute("INSERT INTO users (id, username, password_hash, role) VALUES (?1, ?2, ?3, ?4)", id,
                            username, *hash, role));
  return team_user(id, username, role, dates::rfc3339_utc_now());
}

Result<std::int64_t> count(db::Connection& conn, std::string_view sql) {
  BRISEL_TRY(auto n, conn.query_int(sql));
  // A query that yields no number counts as 0.
  return n.value_or(0);
}

}  // namespace

Result<Json> enable_team_mode(AppState& state, const std::string& username, const std::string& password) {
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_TRY(auto users, count(**db, "SELECT COUNT(*) AS cnt FROM users"));
  // A single row refuses, whatever its role, so the first user made here is a chef.
  if (users > 0) return fail("Team-Modus ist bereits aktiviert");
  return insert_user(**db, username, password, kChef);
}

Result<Json> add_team_user(AppState& state, const CreateUserInput& input) {
  BRISEL_TRY(auto db, open_vault(state));
  // The comparison is exact: "Chef" or an empty role is refused. The vault is opened first, so a
  // closed vault is reported before a bad role.
  if (input.role != "chef" && input.role != "mitarbeiter" && input.role != "leser") {
    return fail("E_VALIDATION: invalid role. Allowed: chef, mitarbeiter, leser");
  }
  return insert_user(**db, input.username, input.password, input.role);
}

namespace {

// The permission roles assigned to each user, by user id, as [{id, name}] in
// name order. The role commands create their tables on first use, so a vault
// without them has no assignments.
Result<std::map<std::string, Json>> assigned_roles(db::Connection& conn) {
  std::map<std::string, Json> out;
  BRISEL_TRY(auto tables, count(conn,
                                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                "('roles', 'user_roles')"));
  // The join needs both tables. With only one of them the count is 1 and the answer is an empty
  // map; without this test the prepare below would fail and take the whole user listing with it.
  if (tables < 2) return out;
  // The inner join leaves out assignments whose role no longer exists. The id breaks ties between
  // equal names, so the order stays stable.
  BRISEL_TRY(auto st, conn.prepare("SELECT ur.user_id, r.id, r.name FROM user_roles ur JOIN roles r ON r.id = "
                                   "ur.role_id ORDER BY r.name, r.id"));
  for (;;) {
    BRISEL_TRY(bool more, st.step());
    if (!more) break;
    auto user = column_string(st, 0), id = column_string(st, 1), name = column_string(st, 2);
    // A row with an unreadable column is passed over rather than failing the listing.
    if (!user || !id || !name) continue;
    Json role = Json::object();
    role["id"] = *id;
    role["name"] = *name;
    // try_emplace creates the array at a user's first role and returns the existing entry after
    // that, so the roles collect in the order of the query.
    auto [it, _] = out.try_emplace(*user, Json::array());
    it->second.push_back(std::move(role));
  }
  return out;
}

}  // namespace

Result<Json> list_team_users(AppState& state) {
  BRISEL_TRY(auto db, open_vault(state));
  // Read once for the whole listing, instead of one query per user.
  BRISEL_TRY(auto roles, assigned_roles(**db));
  BRISEL_TRY(auto st, (*db)->prepare("SELECT id, username, role, created_at FROM users ORDER BY role, username"));
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool more, st.step());
    if (!more) break;
    auto id = column_string(st, 0);
    auto username = column_string(st, 1);
    auto role = column_string(st, 2);
    auto created = column_string(st, 3);
    if (!id || !username || !role || !created) continue;
    Json user = team_user(*id, *username, *role, *created);
    auto assigned = roles.find(*id);
    // A user without assignments gets an empty array, so the field is present in each listed user.
    // The map is local, so its entry can be moved out.
    user["permission_roles"] = assigned == roles.end() ? Json::array() : std::move(assigned->second);
    out.push_back(std::move(user));
  }
  return out;
}

Result<Json> remove_team_user(AppState& state, const std::string& user_id) {
  BRISEL_TRY(auto db, open_vault(state));
  db::Connection& conn = **db;
  std::optional<std::string> role;
  {
    // A lookup that fails, finds no row or has no readable role gives the same not-found answer.
    // The block ends the statement before the DELETE runs.
    auto st = conn.prepare("SELECT role FROM users WHERE id = ?1");
    if (!st) return fail("E_NOT_FOUND: user not found");
    st->bind(1, user_id);
    auto row = st->step();
    if (!row || !*row) return fail("E_NOT_FOUND: user not found");
    auto text = column_string(*st, 0);
    if (!text) return fail("E_NOT_FOUND: user not found");
    role = *text;
  }
  if (*role == kChef) {
    // With two chefs one may go and one remains; with one the removal is refused. Because the
    // connection stays held through the DELETE, two removals cannot both count two. Other roles
    // skip the count.
    BRISEL_TRY(auto chefs, count(conn, "SELECT COUNT(*) AS cnt FROM users WHERE role = 'chef'"));
    if (chefs <= 1) return fail("E_FORBIDDEN: last admin cannot be removed");
  }
  BRISEL_CHECK(conn.execute("DELETE FROM users WHERE id = ?1", user_id));
  return Json(nullptr);
}

Result<Json> is_team_mode(AppState& state) {
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_TRY(auto users, count(**db, "SELECT COUNT(*) AS cnt FROM users"));
  return Json(users > 0);
}

void register_team_commands(dispatch::Registry& r) {
  r.sync("enable_team_mode", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto username, a.text("username"));
    BRISEL_TRY(auto password, a.text("password"));
    return enable_team_mode(ctx.app, username, password);
  });
  r.sync("add_team_user", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    using dispatch::ArgKind;
    // The three fields are declared as text here, which the unguarded get<std::string>() calls
    // below rely on.
    BRISEL_TRY(auto input, a.record("input", "CreateUserInput",
                                    {{"username", ArgKind::Text}, {"password", ArgKind::Text}, {"role", ArgKind::Text}}));
    return add_team_user(ctx.app, CreateUserInput{input["username"].get<std::string>(),
                                                  input["password"].get<std::string>(),
                                                  input["role"].get<std::string>()});
  });
  r.sync("list_team_users",
         [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> { return list_team_users(ctx.app); });
  r.sync("remove_team_user", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("userId"));
    return remove_team_user(ctx.app, id);
  });
  r.sync("is_team_mode",
         [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> { return is_team_mode(ctx.app); });
}

}  // namespace brisel::commands
