// The service catalogue's four commands through the dispatcher.
#include "commands/trash/trash.hpp"
#include "fixture.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Runs creating, listing, updating and deleting services through the dispatcher and compares each
// answer with the stored row, the audit log and the trash. Triggers that raise an error force
// failures in the middle of a command, which shows what is rolled back and what stands. A failed
// update or delete leaves the data as it was, whereas a failed audit entry is merely logged.
// Deletion is followed to its end: the encrypted snapshot is read back, and a restore has to
// return the service with its links.
class Services : public ServicesVault {
 protected:
  Json list() { return ok("get_services"); }
  Result<Json> update(const std::string& id, Json input) {
    return call("update_service", args({{"id", id}, {"input", std::move(input)}}));
  }
  // Returns the columns in a fixed order that the tests index by number: 1 is the description, 2
  // the owner, 3 the criticality and 6 the update time. An unknown id gives an empty vector, so
  // check for a row before indexing.
  std::vector<std::string> stored(const std::string& id) {
    // quote() tells a stored NULL from an empty string: the first reads NULL, the second ''.
    auto r =
        q("SELECT name, quote(description), quote(owner), criticality, status, created_at, updated_at "
          "FROM services WHERE id = '" +
          id + "'");
    return r.empty() ? std::vector<std::string>{} : r[0];
  }
  Json snapshot_in_trash(const std::string& id) {
    auto r = q("SELECT entity_data FROM trash WHERE entity_type = 'service' AND entity_id = '" + id + "'");
    // Exactly one row is expected. None means that the delete stored no snapshot, and several
    // would make it unclear which one to read.
    if (r.size() != 1) {
      ADD_FAILURE() << r.size() << " trash rows";
      return Json();
    }
    // The payload is stored encrypted and has to be opened with the vault's field key before it
    // can be parsed.
    auto text = commands::decrypt_trash_payload(r[0][0], key_);
    EXPECT_TRUE(text) << text.error();
    return text ? Json::parse(*text) : Json();
  }
};

TEST_F(Services, CreateTrimsTheNameAndTakesItsDefaults) {
  // The name is padded with a Unicode space as well as ASCII blanks. The status given here has no
  // effect: a new service starts as "active", as checked below.
  const Json a = create({{"name", " \u2003Mail \t"}, {"status", "deprecated"}, {"owner", "IT"}});
  EXPECT_EQ(keys(a), (std::vector<std::string>{"id", "name", "description", "owner", "criticality", "status",
                                               "created_at", "updated_at"}));
  const std::string id = a["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(a["name"], "Mail");
  EXPECT_EQ(a["description"], nullptr);
  EXPECT_EQ(a["owner"], "IT");
  EXPECT_EQ(a["criticality"], "standard");
  EXPECT_EQ(a["status"], "active");
  EXPECT_EQ(a["created_at"], kStamp);
  EXPECT_EQ(a["updated_at"], kStamp);
  EXPECT_EQ(stored(id), (std::vector<std::string>{"Mail", "NULL", "'IT'", "standard", "active", kStamp, kStamp}));
  EXPECT_EQ(audits("service"), (std::vector<std::vector<std::string>>{{"created", id, "Mail"}}));
  EXPECT_EQ(list(), Json::array({a}));

  struct Case {
    Json criticality;
    Json description;
    std::string stored_criticality;
    std::string stored_description;
  };
  // Null and the empty string differ: a null criticality becomes "standard" and a null description
  // stays NULL, while empty strings are stored as given.
  for (const auto& c : {Case{Json(nullptr), Json(nullptr), "standard", "NULL"}, Case{Json(""), Json(""), "", "''"},
                        Case{Json("critical"), Json("Postfach"), "critical", "'Postfach'"}}) {
    const Json b = create({{"name", "X"}, {"criticality", c.criticality}, {"description", c.description}});
    const auto row = stored(b["id"]);
    EXPECT_EQ(row[3], c.stored_criticality);
    EXPECT_EQ(row[1], c.stored_description);
    EXPECT_EQ(b["criticality"], c.stored_criticality);
  }
}

TEST_F(Services, NamesAreCheckedBeforeTheVaultIsLookedAt) {
  std::string umlauts;
  for (int i = 0; i < 1000; ++i) umlauts += "\u00e4";  // two bytes each
  // The name is 1,000 characters but 2,000 bytes long, and four blanks surround it. It passes
  // because the limit counts characters and applies after trimming.
  EXPECT_EQ(create({{"name", "  " + umlauts + "  "}})["name"], umlauts);
  // With the vault closed, a name error can appear only if the name is checked first. The valid
  // name further down gets past that check and meets the closed vault instead.
  close_vault();
  struct Case {
    std::string name;
    std::string error;
  };
  for (const auto& c : {Case{"", "E_VALIDATION: name must not be empty"},
                        Case{" \u00a0\n\u3000", "E_VALIDATION: name must not be empty"},
                        Case{umlauts + "a", "E_VALIDATION: name too long (max 1000 characters)"}})
    EXPECT_EQ(err("create_service", args({{"input", {{"name", c.name}}}})), c.error);
  EXPECT_EQ(err("create_service", args({{"input", {{"name", "ok"}}}})), "E_AUTH: database not open");
  EXPECT_EQ(err("get_services"), "E_AUTH: database not open");
}

TEST_F(Services, TheArgumentReaderRefusesBadInputs) {
  // The inputs are, in turn, missing, without a name, with a number as the name, and not an
  // object. The comparison covers just the start of the message, leaving the detail after it open.
  for (const Json& payload :
       {Json::object(), args({{"input", Json::object()}}), args({{"input", {{"name", 5}}}}), args({{"input", "Mail"}})})
    EXPECT_EQ(err("create_service", payload).rfind("invalid args `input` for command `create_service`", 0), 0u)
        << payload.dump();
  EXPECT_EQ(err("update_service", args({{"id", "x"}, {"input", {{"status", true}}}}))
                .rfind("invalid args `input` for command `update_service`", 0),
            0u);
  // Neither count can be negative, so a sum of zero shows that both tables are empty: a refused
  // argument writes no row and no audit entry.
  EXPECT_EQ(n("SELECT COUNT(*) FROM services") + n("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(Services, TheListIsByNameInByteOrderAndLeavesOutUnreadableRows) {
  EXPECT_EQ(list(), Json::array());
  for (const char* name : {"beta", "Alpha", "alpha", "Alpha", "Zeta"}) create_named(name);
  // The bytes spell a letter but are stored as a blob, not as text. Such a row is left out of the
  // list instead of making the whole command fail.
  sql("INSERT INTO services (id, name) VALUES ('bad', X'41')");
  Json names = Json::array();
  for (const auto& s : list()) names.push_back(s["name"]);
  // In byte order capitals come before small letters, so "Zeta" precedes "alpha". Equal names both
  // stay, as names need not be unique.
  EXPECT_EQ(names, Json::array({"Alpha", "Alpha", "Zeta", "alpha", "beta"}));
}

TEST_F(Services, UpdateWritesTheGivenMembersAndAnswersTheRow) {
  const std::string id = create({{"name", "Mail"}, {"description", "Postfach"}, {"owner", "IT"}})["id"];

  // No member: nothing changes, not even updated_at, and the entry is written.
  auto same = update(id, Json::object());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["updated_at"], kStamp);
  EXPECT_EQ((*same)["description"], "Postfach");

  // Null counts as not given, so the description keeps its text, while empty strings are written.
  // Unlike creation, an update accepts an empty name.
  auto changed = update(id, {{"name", ""}, {"description", nullptr}, {"owner", ""}, {"status", "inactive"}});
  ASSERT_TRUE(changed) << changed.error();
  const auto row = stored(id);
  // The new update time cannot be known beforehand, so the row is compared with its own value
  // here; the next two checks establish its format and that it changed.
  EXPECT_EQ(row, (std::vector<std::string>{"", "'Postfach'", "''", "standard", "inactive", kStamp, row[6]}));
  EXPECT_TRUE(is_sqlite_datetime(row[6]));
  EXPECT_NE(row[6], kStamp);
  EXPECT_EQ((*changed)["name"], "");
  EXPECT_EQ((*changed)["owner"], "");
  EXPECT_EQ((*changed)["updated_at"], row[6]);

  // An unknown id changes nothing, is still audited, and has no row to answer.
  EXPECT_EQ(update("nobody", {{"name", "X"}}).error(), "Query returned no rows");
  // Entries for updates carry an empty name, whatever the service is called. The update without
  // members and the one for the unknown id each leave an entry too.
  EXPECT_EQ(audits("service"),
            (std::vector<std::vector<std::string>>{
                {"created", id, "Mail"}, {"updated", id, ""}, {"updated", id, ""}, {"updated", "nobody", ""}}));
}

TEST_F(Services, AFailingMemberLeavesTheRowAsItWas) {
  const std::string id = create({{"name", "Mail"}})["id"];
  // The trigger fires only for the owner column, so the error strikes an update that also carries
  // a new name and status. Both must keep their old values afterwards.
  sql("CREATE TRIGGER no_owner BEFORE UPDATE OF owner ON services BEGIN SELECT RAISE(ABORT, 'forced'); END");
  EXPECT_EQ(update(id, {{"name", "Neu"}, {"owner", "IT"}, {"status", "inactive"}}).error(), "forced");
  EXPECT_EQ(stored(id), (std::vector<std::string>{"Mail", "NULL", "NULL", "standard", "active", kStamp, kStamp}));
  EXPECT_EQ(audits("service").size(), 1u);
}

TEST_F(Services, AFailedAuditEntryIsLoggedAsAnErrorAndTheWriteStands) {
  // From here on each audit insert fails, while the services table stays writable.
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'kein Audit'); END");
  const std::string id = create_named("Mail");
  auto r = update(id, {{"owner", "IT"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(stored(id)[2], "'IT'");
  const std::string log = log_text();
  std::size_t found = 0;
  for (auto at = log.find("Audit log error: kein Audit"); at != std::string::npos;
       at = log.find("Audit log error: kein Audit", at + 1))
    ++found;
  // One message belongs to the creation and one to the update. Both commands succeeded, so the log
  // is the only trace of the lost entries.
  EXPECT_EQ(found, 2u) << log;
  EXPECT_NE(log.find("brisel_lib::commands::services"), std::string::npos);
}

TEST_F(Services, DeleteMovesTheServiceWithItsLinksToTheTrashAndTheRestoreBringsThemBack) {
  const std::string mail = create({{"name", "Mail"}, {"description", "Postfach"}})["id"];
  const std::string dns = create_named("DNS");
  const std::string web = create_named("Web");
  ASSERT_TRUE(
      call("add_service_asset", args({{"serviceId", mail}, {"assetType", "infrastructure"}, {"assetId", "s1"}})));
  ASSERT_TRUE(
      call("add_service_asset", args({{"serviceId", dns}, {"assetType", "infrastructure"}, {"assetId", "s2"}})));
  // The graph has links in both directions at the service to be deleted: it depends on one, and
  // another depends on it. The third link, between the other two, has to survive.
  ASSERT_TRUE(depend(mail, dns));
  ASSERT_TRUE(depend(web, mail));
  ASSERT_TRUE(depend(web, dns));
  // Taken before the delete with the column list that the snapshots use, this text serves twice:
  // to check the trash payload and to check the row after the restore.
  const std::string before = q("SELECT json_object(" + commands::snapshot_columns("services") +
                               ") FROM services WHERE id = '" + mail + "'")[0][0];

  EXPECT_EQ(ok("delete_service", args({{"id", mail}})), Json(nullptr));
  EXPECT_EQ(n("SELECT COUNT(*) FROM services WHERE id = '" + mail + "'"), 0);
  EXPECT_EQ(q("SELECT service_id FROM service_assets"), (std::vector<std::vector<std::string>>{{dns}}));
  EXPECT_EQ(q("SELECT service_id, depends_on_service_id FROM service_dependencies"),
            (std::vector<std::vector<std::string>>{{web, dns}}));
  const Json snap = snapshot_in_trash(mail);
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"id", "name", "description", "owner", "criticality", "status",
                                                  "created_at", "updated_at", "assets", "dependencies"}));
  EXPECT_EQ(snap["assets"].size(), 1u);
  // Both the outgoing and the incoming dependency are saved. With the outgoing one alone, a
  // restore could not bring back the link from the service that depended on this one.
  EXPECT_EQ(snap["dependencies"].size(), 2u);
  EXPECT_EQ(snap, Json::parse(before));
  EXPECT_EQ(audits("service").back(), (std::vector<std::string>{"deleted", mail, "Mail"}));

  const std::string trash_id = q("SELECT id FROM trash WHERE entity_id = '" + mail + "'")[0][0];
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", trash_id}})));
  EXPECT_EQ(q("SELECT json_object(" + commands::snapshot_columns("services") + ") FROM services WHERE id = '" + mail +
              "'")[0][0],
            before);
  EXPECT_EQ(n("SELECT COUNT(*) FROM service_assets WHERE service_id = '" + mail + "'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM service_dependencies"), 3);
}

TEST_F(Services, ADeleteThatFailsLeavesNoTrashRow) {
  const std::string id = create_named("Mail");
  // The trigger stops the deletion of the row itself. The empty trash checked below shows that no
  // snapshot is left behind for a service that still exists.
  sql("CREATE TRIGGER keep BEFORE DELETE ON services BEGIN SELECT RAISE(ABORT, 'bleibt'); END");
  EXPECT_EQ(err("delete_service", args({{"id", id}})), "bleibt");
  sql("DROP TRIGGER keep");
  // The trigger is gone by now, so this error comes from the missing row alone; it leaves neither
  // a trash row nor an audit entry.
  EXPECT_EQ(err("delete_service", args({{"id", "nobody"}})), "Query returned no rows");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM services"), 1);
  EXPECT_EQ(audits("service").size(), 1u);

  drop_field_key();
  EXPECT_EQ(err("delete_service", args({{"id", id}})), "E_AUTH: vault locked");
  close_vault();
  // Deletion still reports a locked vault when the database is closed as well, so the key is
  // checked first. Listing needs no key and reports the closed database.
  EXPECT_EQ(err("delete_service", args({{"id", id}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("get_services"), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
