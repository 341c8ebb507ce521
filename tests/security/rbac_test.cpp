// Roles: created on first use, JSON permission sets, unique names, the role
// reference of assignments, and the permission check for the local user.
#include "secmon_fixture.hpp"

namespace brisel::test {
namespace {

// Helpers for roles and permission checks. The schema query stands beside them because the role
// tables are made on demand, and a test has to see whether a command created them.
class Roles : public SecmonTest {
 protected:
  // Asks SQLite's own schema table, so looking for a table cannot bring it into being.
  bool has_table(const char* name) {
    return count(conn(), std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") + name + "'") ==
           1;
  }
  // Permissions are JSON text. If the answer is not an object the id is empty, which avoids
  // reading a member that is not there.
  std::string role(const std::string& name, const std::string& permissions) {
    auto r = ok("create_role", args({{"name", name}, {"permissions", permissions}}));
    return r.is_object() ? r["id"].get<std::string>() : "";
  }
  // The payload names no user: the command answers for the local user alone. The result stays Json
  // so that it can be compared directly with true or false.
  Json allowed(const char* entity_type, const char* action) {
    return ok("check_user_permission", args({{"entityType", entity_type}, {"action", action}}));
  }
};

TEST_F(Roles, TablesAppearOnFirstWriteOnly) {
  // Reading before the tables exist gives an empty list and a plain "no" instead of an error, and
  // must not create them.
  EXPECT_EQ(ok("get_roles"), Json::array());
  EXPECT_EQ(allowed("credential", "read"), false);
  EXPECT_FALSE(has_table("roles"));
  EXPECT_FALSE(has_table("user_roles"));

  // Before any role exists the role reference cannot hold; the table is made all the same.
  EXPECT_EQ(error("assign_role", args({{"userId", "u1"}, {"roleId", "r1"}})), "no such table: main.roles");
  // SQLite lets a table refer to one that does not exist yet and complains only when a row is
  // inserted. That is why user_roles is there although the call failed.
  EXPECT_TRUE(has_table("user_roles"));
  EXPECT_FALSE(has_table("roles"));
}

TEST_F(Roles, PermissionsMustBeJsonOfAnyKind) {
  // The flag says whether the text is one complete JSON value. Kinds that can grant nothing, such
  // as null or a number, are still accepted at creation.
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},         {R"({"credential":["read"]})", true}, {"[1,2]", true}, {"null", true},
      {"\"text\"", true},   {" 42 ", true},                       {"false", true}, {"{", false},
      {"", false},          {"{} {}", false},                     {"[1,", false},  {"{'a':1}", false},
  };
  int n = 0;
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    // Role names are unique, so the counter keeps a case from failing on its name instead of its
    // permissions.
    auto r = call("create_role", args({{"name", "role " + std::to_string(++n)}, {"permissions", text}}));
    if (valid) {
      ASSERT_TRUE(r) << r.error();
      // The text comes back unchanged, including the blanks around 42.
      EXPECT_EQ((*r)["permissions"], text);
    } else {
      ASSERT_FALSE(r);
      // The reader's own message, with line and column.
      EXPECT_EQ(r.error().rfind("E_VALIDATION: invalid permissions (JSON): parse error at line 1, column ", 0), 0u)
          << r.error();
    }
  }
  // Seven of the twelve texts are valid, so the five refused calls left no row.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM roles"), 7);
}

TEST_F(Roles, RefusedCallStillCreatesTheTable) {
  // The table is created before the permissions are checked, so even this refused call leaves it
  // behind, though with no role in it.
  EXPECT_EQ(error("create_role", args({{"name", "x"}, {"permissions", "{"}})).rfind("E_VALIDATION: ", 0), 0u);
  EXPECT_TRUE(has_table("roles"));
  EXPECT_EQ(ok("get_roles"), Json::array());
}

TEST_F(Roles, UniqueNamesAndTheTwoJsonForms) {
  auto created = ok("create_role", args({{"name", "admin"}, {"description", "Alles"}, {"permissions", R"({"*":["*"]})"}}));
  EXPECT_EQ(keys(created),
            (std::vector<std::string>{"created_at", "description", "id", "is_system", "name", "permissions", "updated_at"}));
  // Creation answers with a boolean here, whereas the list below gives the stored number 0.
  // Callers have to cope with both.
  EXPECT_EQ(created["is_system"], false);
  EXPECT_EQ(created["updated_at"], created["created_at"]);
  // Date, blank and time to the second: 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(created["created_at"].get<std::string>().size(), 19u);
  EXPECT_EQ(audit_count("created", "role", created["id"]), 1);

  // Uniqueness respects case, so "Admin" may stand beside "admin", while the exact repeat on the
  // next line is refused. A null description is the same as none.
  ok("create_role", args({{"name", "Admin"}, {"description", nullptr}, {"permissions", "{}"}}));
  EXPECT_EQ(error("create_role", args({{"name", "admin"}, {"permissions", "{}"}})), "UNIQUE constraint failed: roles.name");

  auto list = ok("get_roles");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Admin");  // byte order: upper case first
  EXPECT_TRUE(list[0]["description"].is_null());
  // The permissions are a string inside the answer, so their quotes appear escaped. The timestamps
  // and the id are taken from the created role because they differ in each run.
  EXPECT_EQ(list[1], Json::parse(R"({"created_at":)" + created["created_at"].dump() +
                                 R"(,"description":"Alles","id":)" + created["id"].dump() +
                                 R"(,"is_system":0,"name":"admin","permissions":"{\"*\":[\"*\"]}","updated_at":)" +
                                 created["updated_at"].dump() + "}"));
  EXPECT_EQ(keys(list[1]), keys(created));

  exec_ok(conn(), "UPDATE roles SET is_system = 1 WHERE name = 'admin'");
  // System roles come before all others, which reverses the order seen above, where "Admin" led by
  // byte order.
  EXPECT_EQ(ok("get_roles")[0]["name"], "admin");
}

TEST_F(Roles, AssignmentsNameExistingRoles) {
  const std::string id = role("reader", R"({"credential":["read"]})");
  EXPECT_EQ(ok("assign_role", args({{"userId", "u1"}, {"roleId", id}})), Json(nullptr));
  // Repeating an assignment succeeds without adding a second row, yet it is audited again: one
  // row, two entries.
  EXPECT_EQ(ok("assign_role", args({{"userId", "u1"}, {"roleId", id}})), Json(nullptr));
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM user_roles"), 1);
  EXPECT_EQ(audit_count("assigned", "role", id), 2);
  // The entry is filed under the role's id, and its name column holds the user who received the
  // role.
  EXPECT_EQ(rows(conn(), "SELECT entity_name FROM audit_log WHERE action = 'assigned' LIMIT 1")[0][0], "user:u1");

  // The roles table exists by now, so an unknown role fails on the reference and not on a missing
  // table as before. No audit entry is written.
  EXPECT_EQ(error("assign_role", args({{"userId", "u1"}, {"roleId", "no-such-role"}})), "FOREIGN KEY constraint failed");
  EXPECT_EQ(audit_count("assigned", "role", "no-such-role"), 0);

  // Deleting a role takes its assignments with it.
  exec_ok(conn(), "DELETE FROM roles");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM user_roles"), 0);
}

TEST_F(Roles, PermissionCheckForTheLocalUser) {
  const std::string reader = role("reader", R"({"credential":["read"],"ticket":["read","update"]})");
  const std::string everything = role("all", R"({"*":["*"]})");
  const std::string list_only = role("lister", R"({"*":["list"]})");
  // Valid when created, because create_role refuses broken JSON; the damage is done further down
  // by direct SQL.
  const std::string broken = role("broken", R"({"credential":["delete"]})");
  ok("assign_role", args({{"userId", "someone-else"}, {"roleId", everything}}));
  // The local user holds no role yet, so the wildcard role given to somebody else must not help.
  EXPECT_EQ(allowed("credential", "read"), false);  // roles of other users do not count

  for (const auto& id : {reader, list_only, broken})
    ok("assign_role", args({{"userId", std::string(commands::kLocalUserId)}, {"roleId", id}}));
  // Cuts off the closing brackets. The role would otherwise grant credential/delete, so a "no" for
  // that pair shows that an unreadable set grants nothing and does not spoil the other roles.
  exec_ok(conn(), "UPDATE roles SET permissions = '{\"credential\":[\"delete\"' WHERE name = 'broken'");
  // tenant/list is granted through the "*" entity of the lister role, but tenant/read is not.
  // Having update on tickets gives no update on credentials, names respect case, and asking for
  // the action "*" does not match a stored "read".
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"credential", "read", true},  {"ticket", "update", true},  {"credential", "update", false},
      {"tenant", "list", true},      {"tenant", "read", false},   {"credential", "delete", false},
      {"Credential", "read", false}, {"credential", "*", false},
  };
  for (const auto& [type, action, want] : cases) EXPECT_EQ(allowed(type, action), want) << type << " " << action;

  // Grants add up across roles, so one more role with full wildcards is enough for any pair.
  ok("assign_role", args({{"userId", std::string(commands::kLocalUserId)}, {"roleId", everything}}));
  EXPECT_EQ(allowed("anything", "at_all"), true);
  // Permission checks write no audit entries, whether they grant or refuse.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log WHERE action NOT IN ('created', 'assigned')"), 0);

  // Layout rules of a permission set.
  using commands::permissions_grant;
  // A set has to be an object whose values are arrays of action names. Every other layout answers
  // "no" without raising an error.
  EXPECT_FALSE(permissions_grant(Json::parse(R"(["credential"])"), "credential", "read"));
  EXPECT_FALSE(permissions_grant(Json::parse(R"({"credential":"read"})"), "credential", "read"));
  EXPECT_FALSE(permissions_grant(Json::parse(R"({"credential":[1,true]})"), "credential", "read"));
  EXPECT_TRUE(permissions_grant(Json::parse(R"({"credential":["*"]})"), "credential", "read"));
}

TEST_F(Roles, EveryCommandNeedsAnOpenVault) {
  close_vault();
  // The permissions given to create_role are broken on purpose: the vault error must win, the
  // reverse of the checklist commands, which check their JSON first.
  const std::pair<const char*, Json> cases[] = {
      {"get_roles", Json::object()},
      {"create_role", args({{"name", "x"}, {"permissions", "{"}})},
      {"assign_role", args({{"userId", "u"}, {"roleId", "r"}})},
      {"check_user_permission", args({{"entityType", "t"}, {"action", "a"}})},
  };
  for (const auto& [cmd, payload] : cases) EXPECT_EQ(error(cmd, payload), "E_AUTH: database not open") << cmd;
  // A missing argument is reported even while the vault is closed, because arguments are read
  // before the command does its work.
  EXPECT_EQ(error("create_role", args({{"name", "x"}})),
            "invalid args `permissions` for command `create_role`: command create_role missing required key permissions");
}

}  // namespace
}  // namespace brisel::test

namespace brisel::test {
namespace {

// A failed audit write is logged under the command's module and never fails the command.
TEST_F(SecmonTest, AuditFailuresAreOnlyWarnings) {
  // This has to run before the trigger exists: its audit entry is the single one counted at the
  // end.
  ASSERT_TRUE(call("create_investigation_checklist", args({{"input", args({{"name", "c"}})}})));
  const std::string checklist = rows(conn(), "SELECT id FROM investigation_checklists")[0][0];
  // From here on each insert into the audit log is aborted with a known text, which the log output
  // can be searched for.
  exec_ok(conn(), "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  // The last member is the module name expected in the log line. The alert id belongs to no alert
  // made here, and acknowledging it still succeeds.
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"create_anomaly_rule", args({{"ruleType", "x"}, {"threshold", 1}}), "anomaly_detection"},
      {"acknowledge_security_alert", args({{"id", "a"}}), "anomaly_detection"},
      {"create_role", args({{"name", "r"}, {"permissions", "{}"}}), "rbac"},
      {"update_investigation_checklist", args({{"id", checklist}, {"input", args({{"name", "d"}})}}), "investigation"},
      {"create_investigation_validation", args({{"checklistId", checklist}}), "investigation"},
  };
  for (const auto& [cmd, payload, module] : cases) {
    SCOPED_TRACE(cmd);
    // A new capture for each case, so a warning from an earlier command cannot satisfy a later
    // one.
    StderrCapture log;
    auto r = call(cmd, payload);
    EXPECT_TRUE(r) << r.error();
    const std::string text = log.text();
    EXPECT_NE(text.find(std::string("brisel_lib::commands::") + module + "] Audit log warning: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("audit refused"), std::string::npos) << text;
  }
  // Still only the entry from the setup: all five commands succeeded without adding one.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log"), 1);
}

}  // namespace
}  // namespace brisel::test
