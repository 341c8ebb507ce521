// Team users through the dispatcher: roles, ordering, the last admin.
#include "fixture.hpp"

#include <regex>

namespace brisel::test {
namespace {

using TeamTest = TwoFactorTest;

// Walks the team user commands through the life of a team: the first chef made by
// enable_team_mode, further users added, listed and removed, and permission roles assigned beside
// the team role. The helper builds the nested `input` object that add_team_user takes, with a
// fixed password, so tests vary just name and role. Each test builds on its own earlier calls, so
// the order of additions and removals decides which refusal comes back.
Json user_input(const char* username, const char* role) {
  return args({{"input", args({{"username", username}, {"password", "pw"}, {"role", role}})}});
}

TEST_F(TeamTest, RolesOrderingAndTheLastAdmin) {
  EXPECT_EQ(ok("is_team_mode"), false);
  EXPECT_EQ(ok("list_team_users"), Json::array());
  Json chef = ok("enable_team_mode", args({{"username", "mara"}, {"password", "geheim"}}));
  std::vector<std::string> members;
  for (const auto& [k, v] : chef.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "username", "role", "created_at"}));
  EXPECT_EQ(chef["role"], "chef");
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(chef["id"].get<std::string>(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(chef["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << chef["created_at"];
  EXPECT_EQ(ok("is_team_mode"), true);
  EXPECT_EQ(err("enable_team_mode", args({{"username", "x"}, {"password", "y"}})), "Team-Modus ist bereits aktiviert");

  // Role names are matched exactly: another case, a trailing space or an empty string is refused.
  for (const char* bad : {"Chef", "admin", "", "leser "}) {
    EXPECT_EQ(err("add_team_user", user_input("bad", bad)), "E_VALIDATION: invalid role. Allowed: chef, mitarbeiter, leser");
  }
  Json bob = ok("add_team_user", user_input("bob", "leser"));
  EXPECT_EQ(bob["role"], "leser");
  ok("add_team_user", user_input("anna", "mitarbeiter"));
  // "Bob" is accepted beside "bob", so user names are unique by case, and an empty name is
  // accepted too. The repeated "bob" below fails although its role differs.
  ok("add_team_user", user_input("Bob", "leser"));
  ok("add_team_user", user_input("", "mitarbeiter"));
  EXPECT_EQ(err("add_team_user", user_input("bob", "chef")), "UNIQUE constraint failed: users.username");
  EXPECT_TRUE(err("add_team_user", args({{"input", args({{"username", "z"}, {"role", "leser"}})}})).find("password") !=
              std::string::npos);

  Json list = ok("list_team_users");
  std::vector<std::string> order;
  for (const auto& u : list) order.push_back(u["role"].get<std::string>() + ":" + u["username"].get<std::string>());
  // Sorted by role and then by name in byte order, which puts "Bob" before "bob" and the empty
  // name before "anna".
  EXPECT_EQ(order, (std::vector<std::string>{"chef:mara", "leser:Bob", "leser:bob", "mitarbeiter:", "mitarbeiter:anna"}));
  // The listing gives the time with a space and no offset, unlike the answer of enable_team_mode
  // above.
  EXPECT_TRUE(std::regex_match(list[0]["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << list[0]["created_at"];
  // mara, bob, anna, Bob and the empty name make five; the refused additions left no row.
  EXPECT_EQ(count(s.conn(), "SELECT COUNT(*) FROM users WHERE password_hash LIKE '$argon2id$v=19$%'"), 5);
  for (const auto& u : list) EXPECT_EQ(u["permission_roles"], Json::array()) << "no role tables yet";

  EXPECT_EQ(err("remove_team_user", args({{"userId", chef["id"]}})), "E_FORBIDDEN: last admin cannot be removed");
  // A second chef makes the first removable, and then becomes the last one. Asking for mara again
  // reports an unknown user, not the last admin.
  Json second = ok("add_team_user", user_input("zoe", "chef"));
  EXPECT_EQ(ok("remove_team_user", args({{"userId", chef["id"]}})), nullptr);
  EXPECT_EQ(err("remove_team_user", args({{"userId", second["id"]}})), "E_FORBIDDEN: last admin cannot be removed");
  EXPECT_EQ(err("remove_team_user", args({{"userId", chef["id"]}})), "E_NOT_FOUND: user not found");
  EXPECT_EQ(ok("remove_team_user", args({{"userId", bob["id"]}})), nullptr);
}

// The listing shows the permission roles assigned to each user beside the
// team role, which the assignment leaves as it was.
TEST_F(TeamTest, TheListingCarriesTheAssignedPermissionRoles) {
  ok("enable_team_mode", args({{"username", "mara"}, {"password", "geheim"}}));
  Json azubi = ok("add_team_user", user_input("azubi", "mitarbeiter"));
  Json reader = ok("create_role", args({{"name", "Nur lesen"}, {"permissions", "{}"}}));
  Json audit = ok("create_role", args({{"name", "Audit"}, {"permissions", "{}"}}));
  EXPECT_EQ(ok("list_team_users")[0]["permission_roles"], Json::array()) << "roles exist, no assignment yet";
  // "Nur lesen" is assigned first and once more at the end, yet the listing below shows it once
  // and after "Audit": repeats do not add up and the order of assignment does not show.
  for (const Json* role : {&reader, &audit, &reader})
    ok("assign_role", args({{"userId", azubi["id"]}, {"roleId", (*role)["id"]}}));

  Json list = ok("list_team_users");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["username"], "mara");
  EXPECT_EQ(list[0]["permission_roles"], Json::array());
  EXPECT_EQ(list[1]["role"], "mitarbeiter");
  EXPECT_EQ(list[1]["permission_roles"], Json::parse(R"([{"id":)" + audit["id"].dump() + R"(,"name":"Audit"},{"id":)" +
                                                     reader["id"].dump() + R"(,"name":"Nur lesen"}])"));
}

TEST_F(TeamTest, UsersWithoutAChef) {
  // A single user of any role turns team mode on. The last-admin rule does not hold back this
  // leser, and removing the only user turns the mode off again.
  Json only = ok("add_team_user", user_input("lea", "leser"));
  EXPECT_EQ(ok("is_team_mode"), true);
  EXPECT_EQ(err("enable_team_mode", args({{"username", "x"}, {"password", "y"}})), "Team-Modus ist bereits aktiviert");
  EXPECT_EQ(ok("remove_team_user", args({{"userId", only["id"]}})), nullptr);
  EXPECT_EQ(ok("is_team_mode"), false);

  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(err("enable_team_mode", args({{"username", "x"}, {"password", "y"}})), "E_AUTH: database not open");
  EXPECT_EQ(err("add_team_user", user_input("x", "leser")), "E_AUTH: database not open");
  EXPECT_EQ(err("list_team_users"), "E_AUTH: database not open");
  EXPECT_EQ(err("remove_team_user", args({{"userId", "x"}})), "E_AUTH: database not open");
  EXPECT_EQ(err("is_team_mode"), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
