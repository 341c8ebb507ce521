// Connections and map positions through the dispatcher.
#include <regex>

#include "commands/infrastructure/infrastructure.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using Connections = InfraVault;

TEST_F(Connections, AreStoredListedAndDeletedIntoTheTrash) {
  EXPECT_EQ(ok("get_infra_connections", args({{"tenantId", "t1"}})), Json::array());
  const std::string a = item("a"), b = item("b");
  // A connection may start and end at the same item, so this first one also covers the loop case.
  Json self = ok("create_infra_connection",
                 args({{"input", {{"tenant_id", "t1"}, {"from_id", a}, {"to_id", a}, {"connection_type", "vpn"},
                                  {"label", "loop"}}}}));
  EXPECT_EQ(self["from_id"], a);
  EXPECT_EQ(self["label"], "loop");
  // The answer to a create carries the time with a T and a UTC offset, while the listing below
  // gives the same field with a space and no offset.
  EXPECT_TRUE(std::regex_search(self["created_at"].get<std::string>(), std::regex(R"(T.*\+00:00$)")));
  // The array form of the input, label absent.
  Json plain = ok("create_infra_connection", args({{"input", Json::array({"t1", a, b, "ethernet", nullptr})}}));
  EXPECT_EQ(plain["label"], nullptr);

  Json listed = ok("get_infra_connections", args({{"tenantId", "t1"}}));
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& c : listed)
    EXPECT_TRUE(std::regex_match(c["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  // An unknown end is refused by the database's foreign key, whereas the null connection_type in
  // the next call is already refused as a bad input.
  EXPECT_EQ(err("create_infra_connection",
                args({{"input", {{"tenant_id", "t1"}, {"from_id", a}, {"to_id", "ghost"}, {"connection_type", "usb"}}}})),
            "FOREIGN KEY constraint failed");
  EXPECT_NE(err("create_infra_connection",
                args({{"input", {{"tenant_id", "t1"}, {"from_id", a}, {"to_id", b}, {"connection_type", nullptr}}}}))
                .find("invalid args `input`"),
            std::string::npos);
  // Neither refused create left a row behind.
  EXPECT_EQ(n("SELECT COUNT(*) FROM infra_connections"), 2);

  EXPECT_EQ(ok("delete_infra_connection", args({{"id", plain["id"]}})), nullptr);
  EXPECT_EQ(q("SELECT entity_type FROM trash"), (std::vector<std::vector<std::string>>{{"infra_connection"}}));
  // The trash payload still names both ends, which a restore needs to rebuild the row.
  EXPECT_EQ(Json::parse(trashed(plain["id"]))["to_id"], b);
  EXPECT_EQ(q("SELECT action, entity_type, entity_name FROM audit_log WHERE entity_id = '" +
              plain["id"].get<std::string>() + "'"),
            (std::vector<std::vector<std::string>>{{"deleted", "infra_connection", ""}}));
  // Deleting the same id again finds no row, and the trash does not gain a second copy.
  EXPECT_EQ(err("delete_infra_connection", args({{"id", plain["id"]}})), "Query returned no rows");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 1);

  // This hold names no entity and no tenant, so it also covers a connection it has never heard of.
  sql("INSERT INTO legal_holds (id, title, hold_reason, is_active) VALUES ('h', 'global', 'audit', 1)");
  EXPECT_EQ(err("delete_infra_connection", args({{"id", self["id"]}})),
            "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");
  EXPECT_EQ(n("SELECT COUNT(*) FROM infra_connections"), 1);
}

TEST_F(Connections, PositionMergeKeepsTheOtherMembersAndSortsKeys) {
  // One stored details_json and the exact text expected after the move; x and y are doubles, so 10
  // comes back as 10.0.
  struct Case {
    const char* stored;  // nullptr: NULL
    double x, y;
    const char* expected;
  };
  // A missing, empty, unparsable or JSON null value counts as an empty object and is replaced. An
  // object keeps its other members, and keys are sorted at nested levels too, as the last case
  // shows with a before b and x before y.
  const Case cases[] = {
      {nullptr, 10, 20, R"({"pos_x":10.0,"pos_y":20.0})"},
      {R"({"vendor":"A","pos_y":1})", 5.5, 7, R"({"pos_x":5.5,"pos_y":7.0,"vendor":"A"})"},
      {"word", 1, 2, R"({"pos_x":1.0,"pos_y":2.0})"},
      {"", 1, 2, R"({"pos_x":1.0,"pos_y":2.0})"},
      {"null", 1, 2, R"({"pos_x":1.0,"pos_y":2.0})"},
      {R"({ "z": {"b": 1, "a": [ {"y":0,"x":0} ]}, "group": "Serverraum" })", 120, 80.5,
       R"({"group":"Serverraum","pos_x":120.0,"pos_y":80.5,"z":{"a":[{"x":0,"y":0}],"b":1}})"},
  };
  for (const auto& c : cases) {
    const std::string id = item("i");
    // The old updated_at lets the check below see that the move refreshed it, however quickly the
    // test runs.
    ASSERT_TRUE(conn().execute("UPDATE infrastructure SET details_json = ?1, updated_at = '2000-01-01 00:00:00' "
                               "WHERE id = ?2",
                               c.stored ? std::optional<std::string>(c.stored) : std::nullopt, id));
    EXPECT_EQ(ok("update_infra_position", args({{"id", id}, {"x", c.x}, {"y", c.y}})), nullptr);
    EXPECT_EQ(one("SELECT details_json FROM infrastructure WHERE id = '" + id + "'"), c.expected)
        << (c.stored ? c.stored : "NULL");
    EXPECT_NE(one("SELECT updated_at FROM infrastructure WHERE id = '" + id + "'"), "2000-01-01 00:00:00");
  }
  // These parse as JSON but are no objects, so there is nothing to merge into: the move is refused
  // and the stored text stays byte for byte. Contrast "word" above, which does not parse and is
  // overwritten.
  for (const char* stored : {"[1,2]", R"("text")", "3", "true"}) {
    const std::string id = item("kept");
    ASSERT_TRUE(conn().execute("UPDATE infrastructure SET details_json = ?1 WHERE id = ?2", stored, id));
    EXPECT_EQ(err("update_infra_position", args({{"id", id}, {"x", 1}, {"y", 2}})),
              "E_VALIDATION: details_json is not a JSON object");
    EXPECT_EQ(one("SELECT details_json FROM infrastructure WHERE id = '" + id + "'"), stored);
  }
  EXPECT_EQ(err("update_infra_position", args({{"id", "ghost"}, {"x", 1}, {"y", 2}})), "Query returned no rows");
  // Moves write no audit entry, whether they succeed or are refused; what the log holds comes from
  // creating the items.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action != 'created'"), 0);
}

}  // namespace
}  // namespace brisel::test
