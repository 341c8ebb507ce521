// Items: listing, creation and updates through the dispatcher.
#include <regex>

#include "fixture.hpp"

namespace brisel::test {
namespace {

using Items = InfraVault;

TEST_F(Items, ListsNullTypeFirstThenTypeAndNameBytewiseAndLeavesOutRowsThatDoNotFit) {
  EXPECT_EQ(ok("get_infrastructure", args({{"tenantId", "t1"}})), Json::array());
  // Rows e to g must not appear: e belongs to another tenant, f has a blob as its name and g,
  // below, a blob as its created_at.
  sql("INSERT INTO infrastructure (id, tenant_id, type, name) VALUES "
      "('a', 't1', 'server', 'web'), ('b', 't1', 'server', 'Web'), ('c', 't1', NULL, 'zz'), "
      "('d', 't1', 'Server', 'x'), ('e', 't2', NULL, 'other tenant'), ('f', 't1', 'dns', X'0102')");
  sql("INSERT INTO infrastructure (id, tenant_id, name, created_at) VALUES ('g', 't1', 'ok', X'01')");
  Json list = ok("get_infrastructure", args({{"tenantId", "t1"}}));
  std::vector<std::string> ids;
  for (const auto& i : list) ids.push_back(i["id"]);
  // The NULL type leads with c. Bytewise, S sorts before s, so type Server (d) precedes server,
  // and within server Web (b) precedes web (a).
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "d", "b", "a"}));
  // The same row fails the read-back of an update, after the update itself.
  EXPECT_EQ(err("update_infrastructure", args({{"id", "g"}, {"input", {{"provider", "p"}}}})),
            "Invalid column type Blob at index: 10, name: created_at");
  // The update stays in the database although the command answered with an error, because what
  // failed was reading the row back.
  EXPECT_EQ(one("SELECT provider FROM infrastructure WHERE id = 'g'"), "p");
}

TEST_F(Items, CreateAnswersTheInputWithRfc3339TimesAndSealsTheNotes) {
  // expires_at and details_json are free text here: "soon" and "not json" are accepted, and the
  // item merely has no days_until_expiry.
  Json created = ok("create_infrastructure",
                    args({{"input",
                           {{"tenant_id", "t1"}, {"name", "fw"}, {"type", "firewall"}, {"notes", ""},
                            {"expires_at", "soon"}, {"details_json", "not json"}}}}));
  const std::string id = created["id"];
  // The fraction may be absent or have 3, 6 or 9 digits, but the offset must be +00:00.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(created["created_at"].get<std::string>(), rfc3339)) << created["created_at"];
  EXPECT_TRUE(std::regex_match(created["updated_at"].get<std::string>(), rfc3339));
  std::vector<std::string> members;
  for (auto& [k, v] : created.items()) members.push_back(k);
  // Json keeps the order in which members were added, so this fixes the order of the answer as
  // well as its names.
  EXPECT_EQ(members, (std::vector<std::string>{"id", "tenant_id", "type", "name", "provider", "details_json",
                                               "technologies", "expires_at", "notes", "days_until_expiry", "status",
                                               "created_at", "updated_at", "classification"}));
  EXPECT_EQ(created["classification"], "internal");
  EXPECT_EQ(created["notes"], "");
  EXPECT_EQ(created["days_until_expiry"], nullptr);
  EXPECT_EQ(created["status"], "green");
  EXPECT_EQ(created["provider"], nullptr);
  // An empty note is sealed like any other: zero characters still give a blob of 28 bytes, while
  // the plain notes column stays NULL.
  EXPECT_EQ(n("SELECT length(notes_encrypted) FROM infrastructure WHERE id = '" + id + "'"), 28);
  EXPECT_EQ(one("SELECT notes FROM infrastructure WHERE id = '" + id + "'"), "<NULL>");
  // The item also gets a sync_id, which must not simply repeat its id.
  EXPECT_EQ(n("SELECT COUNT(*) FROM infrastructure WHERE sync_id IS NOT NULL AND sync_id != id"), 1);
  EXPECT_EQ(q("SELECT action, entity_type, entity_name FROM audit_log WHERE entity_id = '" + id + "'"),
            (std::vector<std::vector<std::string>>{{"created", "infrastructure", "fw"}}));

  // The listing shows the time as the database stores it, not in the form the create answered.
  Json listed = ok("get_infrastructure", args({{"tenantId", "t1"}}))[0];
  EXPECT_TRUE(std::regex_match(listed["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(listed["notes"], "");
  EXPECT_EQ(listed["details_json"], "not json");

  // A create without notes stores NULL and lists null, which keeps "no note" apart from the empty
  // note above.
  const std::string bare = item("bare");
  EXPECT_EQ(one("SELECT quote(notes_encrypted) FROM infrastructure WHERE id = '" + bare + "'"), "NULL");
  // bare is at index 0 because its type is NULL, ahead of the firewall.
  EXPECT_EQ(ok("get_infrastructure", args({{"tenantId", "t1"}}))[0]["notes"], nullptr);
}

TEST_F(Items, RefusalsWriteNothing) {
  // An unknown tenant is caught by the foreign key, so the insert fails. The two counts below show
  // that neither an item nor an audit entry remains.
  EXPECT_EQ(err("create_infrastructure", args({{"input", {{"tenant_id", "nobody"}, {"name", "x"}}}})),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(n("SELECT COUNT(*) FROM infrastructure"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 0);
  EXPECT_NE(err("create_infrastructure", args({{"input", {{"tenant_id", "t1"}}}})).find("invalid args `input`"),
            std::string::npos);
  // Created while the key is still there, so that the update below has a real target.
  const std::string id = item("x");
  // From here listing, creating and updating are all refused, though none of these inputs has
  // notes. The final checks use plain SQL, which needs no key.
  drop_field_key();
  EXPECT_EQ(err("get_infrastructure", args({{"tenantId", "t1"}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("create_infrastructure", args({{"input", {{"tenant_id", "t1"}, {"name", "y"}}}})),
            "E_AUTH: vault locked");
  EXPECT_EQ(err("update_infrastructure", args({{"id", id}, {"input", {{"name", "z"}}}})), "E_AUTH: vault locked");
  EXPECT_EQ(n("SELECT COUNT(*) FROM infrastructure"), 1);
  EXPECT_EQ(one("SELECT name FROM infrastructure"), "x");
}

TEST_F(Items, UpdateRecordsTheVersionOfWhatChanges) {
  const std::string id = item("router", {{"notes", "alt"}});
  // Backdated so that an unchanged updated_at can be told from a refreshed one.
  sql("UPDATE infrastructure SET updated_at = '2000-01-01 00:00:00'");
  const std::string where = " WHERE id = '" + id + "'";

  // An empty input: audit entry, no version, nothing touched.
  Json same = ok("update_infrastructure", args({{"id", id}, {"input", Json::object()}}));
  EXPECT_EQ(same["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(same["notes"], "alt");
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 0);
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'updated'"),
            (std::vector<std::vector<std::string>>{{""}}));

  // The stored bytes are compared as hex, to show that the new note was really sealed anew.
  const std::string sealed_before = one("SELECT hex(notes_encrypted) FROM infrastructure" + where);
  // A null member means "leave as it is": the name stays router and does not count as a change.
  Json notes = ok("update_infrastructure", args({{"id", id}, {"input", {{"notes", "neu"}, {"name", nullptr}}}}));
  EXPECT_EQ(notes["notes"], "neu");
  EXPECT_EQ(notes["name"], "router");
  EXPECT_NE(notes["updated_at"], "2000-01-01 00:00:00");
  EXPECT_NE(one("SELECT hex(notes_encrypted) FROM infrastructure" + where), sealed_before);

  // An empty string is a value, unlike null, so it does overwrite the name.
  Json renamed = ok("update_infrastructure", args({{"id", id}, {"input", {{"name", ""}, {"expires_at", "x"}}}}));
  EXPECT_EQ(renamed["name"], "");
  // A snapshot holds the row as it was before its update: version 2 still says router although
  // that update emptied the name. changed_fields names the members that carried a value, so
  // version 1 lists notes without the null name.
  EXPECT_EQ(q("SELECT version, changed_fields, json_extract(snapshot, '$.name') FROM entity_versions ORDER BY "
              "version"),
            (std::vector<std::vector<std::string>>{{"1", "notes", "router"}, {"2", "name,expires_at", "router"}}));
  // The empty input, the note and the rename; the first is logged although it made no version.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'updated'"), 3);

  // An unknown id: the audit entry, then the read-back's refusal; no version.
  EXPECT_EQ(err("update_infrastructure", args({{"id", "nope"}, {"input", {{"name", "n"}}}})),
            "Query returned no rows");
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions WHERE entity_id = 'nope'"), 0);
  // The entry remains although the command failed, so a logged update does not prove that the item
  // existed.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE entity_id = 'nope' AND action = 'updated'"), 1);
}

TEST_F(Items, LegacyPlainNotesAreListedAndReplacedBySealedOnes) {
  // Written with SQL, because the create command puts notes in the sealed column and cannot
  // produce such a row.
  sql("INSERT INTO infrastructure (id, tenant_id, name, notes) VALUES ('old', 't1', 'nas', 'plain')");
  EXPECT_EQ(ok("get_infrastructure", args({{"tenantId", "t1"}}))[0]["notes"], "plain");
  EXPECT_EQ(ok("update_infrastructure", args({{"id", "old"}, {"input", {{"notes", "sealed"}}}}))["notes"], "sealed");
  // The plain column is cleared in the same update, so no readable copy of the note is left
  // behind.
  EXPECT_EQ(q("SELECT quote(notes), notes_encrypted IS NOT NULL FROM infrastructure"),
            (std::vector<std::vector<std::string>>{{"NULL", "1"}}));
}

TEST_F(Items, AFailureAfterTheFirstStatementLeavesRowAndVersionsUnchanged) {
  const std::string id = item("switch", {{"notes", "n1"}});
  // Fires just when notes_encrypted is being set. The input below also changes the name, so a
  // partial update would show as a renamed row.
  sql("CREATE TEMP TRIGGER refuse_notes BEFORE UPDATE OF notes_encrypted ON infrastructure "
      "BEGIN SELECT RAISE(ABORT, 'forced'); END");
  EXPECT_EQ(err("update_infrastructure", args({{"id", id}, {"input", {{"name", "renamed"}, {"notes", "n2"}}}})),
            "forced");
  // The name, the version and the audit entry are undone along with the failed note.
  EXPECT_EQ(one("SELECT name FROM infrastructure"), "switch");
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'updated'"), 0);
  // The old sealed note can still be opened.
  EXPECT_EQ(ok("get_infrastructure", args({{"tenantId", "t1"}}))[0]["notes"], "n1");
}

}  // namespace
}  // namespace brisel::test
