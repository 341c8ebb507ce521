// The business-function commands and their asset links through the
// dispatcher on a real vault (local zone two hours east of UTC).
#include "commands/audit/audit.hpp"
#include "commands/risk/business_impact.hpp"
#include "db/test_vault.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Compared as a vector with the keys of create answers, update answers and trash snapshots, so a
// member that is missing, extra or in another order fails the test. The snapshot is expected to
// carry one more member, "assets", at the end.
const std::vector<std::string> kMembers = {
    "id",         "tenant_id", "name",         "description",    "criticality_tier",   "max_downtime_minutes",
    "rpo_hours",  "rto_hours", "dependencies", "recovery_owner", "recovery_procedure", "last_reviewed",
    "created_at", "updated_at"};
// Matched as a whole string. The same text is expected for a hold on the function, on its tenant
// or on everything.
constexpr const char* kHeld = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";
// Local time; at two hours east the UTC clock still reads 23:30 on the previous day, so a stamp
// taken in the wrong zone differs in its date as well as its hour.
constexpr const char* kNow = "2026-12-14 01:30:00";

// Fixture whose helpers go through the dispatcher, like the tests themselves. Helpers that return
// a Result leave judging the error to the test, while create, create_id and list are for steps
// that are expected to succeed.
class BusinessFunctions : public RecordVault {
 protected:
  // The base fixture is set up first, then local time is pinned, so creation stamps can be
  // compared with kNow exactly.
  void SetUp() override {
    RecordVault::SetUp();
    commands::testing::set_local_timestamp(kNow);
  }
  // The pinned time is set through a free function and not held by the fixture, so it is cleared
  // here to keep it from reaching the next test.
  void TearDown() override {
    commands::testing::set_local_timestamp(std::nullopt);
    RecordVault::TearDown();
  }

  Result<Json> call_create(Json input) { return call("create_business_function", args({{"input", std::move(input)}})); }
  // Fills in a name only when the member is absent, so an explicit null or blank name is passed on
  // unchanged. A refused create is recorded as a test failure and gives a null Json, so the caller
  // continues.
  Json create(Json input) {
    if (!input.contains("name")) input["name"] = "Buchhaltung";
    auto r = call_create(std::move(input));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // After a failed create there is no id to read and the string conversion throws, which ends the
  // test at this point.
  std::string create_id(Json input = Json::object()) { return create(std::move(input))["id"].get<std::string>(); }
  Result<Json> update(const std::string& id, Json input) {
    return call("update_business_function", args({{"id", id}, {"input", std::move(input)}}));
  }
  // Without a tenant the argument is left out altogether, which lists the functions of every
  // tenant and those that have none.
  Json list(std::optional<std::string> tenant = std::nullopt) {
    return ok("get_business_functions", tenant ? args({{"tenantId", *tenant}}) : Json::object());
  }
  std::vector<std::string> listed_names(std::optional<std::string> tenant = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& f : list(std::move(tenant))) out.push_back(f["name"]);
    return out;
  }
  // Uses one fixed asset type, so tests tell links apart by asset id alone. dependencyType is sent
  // only when given, which keeps "absent" (stored as "required") distinct from an empty string
  // (stored as empty).
  Result<Json> link(const std::string& function_id, const std::string& asset_id,
                    std::optional<std::string> dependency = std::nullopt) {
    Json a = args({{"functionId", function_id}, {"assetType", "infrastructure"}, {"assetId", asset_id}});
    if (dependency) a["dependencyType"] = *dependency;
    return call("add_function_asset", std::move(a));
  }
  // Counts entries over all entities of the type, so an entry written for an unknown id is counted
  // too.
  std::int64_t audits(const std::string& type, const std::string& action) {
    return n("SELECT COUNT(*) FROM audit_log WHERE entity_type = '" + type + "' AND action = '" + action + "'");
  }
};

TEST_F(BusinessFunctions, TheNameIsTrimmedAndCountedInCodePoints) {
  const Json a = create({{"name", "  x  "}});
  EXPECT_EQ(a["name"], "x");
  // The trimmed name has to reach the table and the audit entry, not just the answer.
  EXPECT_EQ(q("SELECT name FROM business_functions")[0][0], "x");
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'created'"),
            (std::vector<std::vector<std::string>>{{a["id"], "x"}}));

  std::string umlauts;
  // Each "ä" takes two bytes in UTF-8, so the name is 1000 code points but 2000 bytes; a limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 1000; ++i) umlauts += "ä";
  // With the ideographic space, the tab and the no-break space around it the input has 1003 code
  // points. It is accepted, so trimming comes before counting and covers Unicode white space.
  EXPECT_EQ(create({{"name", "\u3000" + umlauts + "\t\u00a0"}})["name"], umlauts);
  // One code point more, 1001, is the first length that is refused.
  EXPECT_EQ(call_create({{"name", umlauts + "ö"}}).error(), "E_VALIDATION: name too long (max 1000 characters)");

  // White space alone is refused, also before any vault is open.
  for (const char* blank : {"", "   ", "\u2003\n\u00a0"})
    EXPECT_EQ(call_create({{"name", blank}}).error(), "E_VALIDATION: name must not be empty");
  // With the vault locked a blank name still gets the validation error, while a good name gets as
  // far as the database check. This pins the order of the two checks.
  lock_vault();
  EXPECT_EQ(call_create({{"name", " \t "}}).error(), "E_VALIDATION: name must not be empty");
  EXPECT_EQ(call_create({{"name", "ok"}}).error(), "E_AUTH: database not open");
}

TEST_F(BusinessFunctions, CreateAnswersWhatItInsertedWithLocalTimes) {
  const Json a = create({{"tenant_id", "t1"},
                         {"description", "Löhne"},
                         {"max_downtime_minutes", 240},
                         {"rpo_hours", 24},
                         {"rto_hours", 8},
                         {"dependencies", "ERP, Bank"},
                         {"recovery_owner", "Frau Meier"},
                         {"recovery_procedure", ""},
                         {"last_reviewed", "2026-01-01"}});
  EXPECT_EQ(keys(a), kMembers);
  EXPECT_EQ(a["criticality_tier"], 3);
  // A last_reviewed passed to create is dropped without an error; the update test shows that
  // member being set.
  EXPECT_EQ(a["last_reviewed"], nullptr);
  EXPECT_EQ(a["created_at"], kNow);
  EXPECT_EQ(a["updated_at"], kNow);
  // An empty string is kept as it is and not turned into null.
  EXPECT_EQ(a["recovery_procedure"], "");
  // Reading the row back must give the same object, so the answer cannot drift from what was
  // stored.
  EXPECT_EQ(list(), Json::array({a}));

  // Tier: absent or null gives 3, any other integer is stored as it is.
  for (const Json& tier : {Json(nullptr), Json(0), Json(-5), Json(99)}) {
    const Json f = create({{"criticality_tier", tier}});
    // Read from the table as text, which is why the answer's number is compared through dump(),
    // for example "-5" with "-5".
    const std::string stored =
        q("SELECT criticality_tier FROM business_functions WHERE id = '" + f["id"].get<std::string>() + "'")[0][0];
    EXPECT_EQ(f["criticality_tier"], tier.is_null() ? Json(3) : tier);
    EXPECT_EQ(stored, f["criticality_tier"].dump());
  }
}

// Covers values that fail while the arguments are being converted. 2.0 is refused although it is
// whole, because it is a floating-point number in JSON, and 3000000000 is refused because it lies
// above the 32-bit maximum of 2147483647. A null name and a missing name fail here too, unlike a
// blank one, which gets the E_VALIDATION message.
TEST_F(BusinessFunctions, ArgumentsOfTheWrongKindAreRefusedBeforeAnythingIsWritten) {
  const std::string prefix = "invalid args `input` for command `create_business_function`: ";
  const std::vector<Json> inputs = {{{"name", "x"}, {"criticality_tier", 2.5}},
                                    {{"name", "x"}, {"criticality_tier", 2.0}},
                                    {{"name", "x"}, {"criticality_tier", "2"}},
                                    {{"name", "x"}, {"rpo_hours", 3000000000LL}},
                                    {{"name", "x"}, {"dependencies", Json::array({"ERP"})}},
                                    {{"name", nullptr}},
                                    Json::object()};
  for (const auto& input : inputs) {
    const std::string e = call_create(input).error();
    // Finding the prefix at position 0 is a starts-with test; the rest of the message differs from
    // input to input and is printed on failure.
    EXPECT_EQ(e.rfind(prefix, 0), 0u) << input.dump() << ": " << e;
  }
  EXPECT_EQ(call_create(Json(true)).error(), prefix +
                                                 "invalid type: boolean `true`, expected struct "
                                                 "CreateBusinessFunctionInput");
  // No function "x" exists, yet the error is about the input's type, so conversion fails before
  // the row is looked for.
  EXPECT_EQ(update("x", Json("y")).error(),
            "invalid args `input` for command `update_business_function`: invalid type: string \"y\", expected "
            "struct UpdateBusinessFunctionInput");
  EXPECT_EQ(n("SELECT COUNT(*) FROM business_functions"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(BusinessFunctions, UpdateWritesTheGivenMembersAndStampsUtc) {
  const std::string id = create_id({{"description", "alt"}, {"rto_hours", 4}});
  // Clears the pinned time so that the stamp is judged against the real clock. A local updated_at
  // would then be 7200 seconds ahead of 'now' and miss the five-second bound below.
  commands::testing::set_local_timestamp(std::nullopt);
  // Update is looser than create: an empty name is accepted, and "2026-12" is stored as given. A
  // null member counts as not given, so the description stays "alt" and cannot be cleared this
  // way.
  auto r = update(id, {{"name", ""}, {"description", nullptr}, {"criticality_tier", 1}, {"last_reviewed", "2026-12"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(keys(*r), kMembers);
  EXPECT_EQ((*r)["name"], "");
  EXPECT_EQ((*r)["description"], "alt");
  EXPECT_EQ((*r)["criticality_tier"], 1);
  EXPECT_EQ((*r)["rto_hours"], 4);
  EXPECT_EQ((*r)["last_reviewed"], "2026-12");
  EXPECT_EQ((*r)["created_at"], kNow);
  // datetime('now'): UTC, two hours behind the local creation time.
  EXPECT_TRUE(is_sqlite_datetime((*r)["updated_at"]));
  EXPECT_LE(n("SELECT abs(strftime('%s', updated_at) - strftime('%s', 'now')) FROM business_functions"), 5);

  // An empty input is no error: it answers the whole row as the list shows it, and it still writes
  // an audit entry, the second one expected below.
  auto same = update(id, Json::object());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, list()[0]);
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'updated'"),
            (std::vector<std::vector<std::string>>{{id, ""}, {id, ""}}));

  // The unknown id answers with an error, but the count of entries goes from two to three: for an
  // update, the entry is written even when there is no row to read back.
  EXPECT_EQ(update("missing", {{"name", "y"}}).error(), "Query returned no rows");
  EXPECT_EQ(audits("business_function", "updated"), 3);
}

// Shows that an update is all or nothing. RAISE(ABORT) undoes just the statement it fires in, so
// if members are written one by one, name and rpo_hours go back to their old values only when the
// whole update is rolled back.
TEST_F(BusinessFunctions, AFailingMemberLeavesTheRowAsItWasAndWritesNoEntry) {
  const std::string id = create_id();
  const std::string before = row_json("business_functions", id);
  // Fires only for an UPDATE that sets recovery_owner, so it lets the other members through. Its
  // message comes back to the caller word for word.
  sql("CREATE TRIGGER no_owner BEFORE UPDATE OF recovery_owner ON business_functions BEGIN SELECT RAISE(ABORT, "
      "'owner refused'); END");
  EXPECT_EQ(update(id, {{"name", "Neu"}, {"rpo_hours", 1}, {"recovery_owner", "IT"}}).error(), "owner refused");
  // The whole row is compared, so a changed updated_at would be noticed as well.
  EXPECT_EQ(row_json("business_functions", id), before);
  EXPECT_EQ(audits("business_function", "updated"), 0);
}

TEST_F(BusinessFunctions, TheListOrdersByTierThenNameAndLeavesOutUnreadableRows) {
  create({{"name", "alpha"}, {"tenant_id", "t1"}});
  create({{"name", "Zeta"}, {"tenant_id", "t1"}});
  create({{"name", "Beta"}, {"tenant_id", "t1"}, {"criticality_tier", 1}});
  create({{"name", "Alpha"}, {"tenant_id", "t2"}});
  create({{"name", "ohne"}, {"criticality_tier", 2}});
  // Within tier 3 names sort by byte value, so capital "Z" comes before small "a". "ohne" is
  // missing because it has no tenant.
  EXPECT_EQ(listed_names("t1"), (std::vector<std::string>{"Beta", "Zeta", "alpha"}));
  EXPECT_EQ(listed_names("t2"), std::vector<std::string>{"Alpha"});
  // Tier 1 comes first, then tier 2, then the three functions of tier 3 from both tenants.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Beta", "ohne", "Alpha", "Zeta", "alpha"}));

  // A stored row that cannot be read is left out while the others list.
  sql("INSERT INTO business_functions (id, tenant_id, name, rpo_hours) VALUES ('text-rpo', 't1', 'Aaa', 'viel')");
  // SQLite stores both rows: a text that is no number stays text in a number column, and
  // 3000000000 fits its 64-bit integers but not a 32-bit tier.
  sql("INSERT INTO business_functions (id, tenant_id, name, criticality_tier) VALUES ('big', 't1', 'Bbb', "
      "3000000000)");
  EXPECT_EQ(listed_names("t1"), (std::vector<std::string>{"Beta", "Zeta", "alpha"}));
  // Still the five functions made through the command, so the unfiltered list leaves the two rows
  // out as well.
  EXPECT_EQ(listed_names().size(), 5u);
}

TEST_F(BusinessFunctions, DeleteTakesTheLinksAlongAndTheRestoreBringsThemBack) {
  const std::string id = create_id({{"name", "Lager"}, {"tenant_id", "t1"}, {"rpo_hours", 2}});
  const std::string other = create_id({{"name", "Versand"}});
  ASSERT_TRUE(link(id, "srv-1"));
  ASSERT_TRUE(link(id, "srv-2"));
  ASSERT_TRUE(link(other, "srv-1"));
  // Both functions have tier 3 and "Lager" sorts before "Versand", so the first entry is the one
  // to be deleted; the assertion after it guards that assumption.
  const Json before = list()[0];
  ASSERT_EQ(before["id"], id);
  // A lambda because the same query runs again after the restore. It selects all columns, so ids
  // and creation times have to survive the round trip, not just the assets.
  const auto links = [&] { return q("SELECT * FROM function_assets ORDER BY id"); };
  const auto stored_links = links();

  EXPECT_EQ(ok("delete_business_function", args({{"id", id}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM function_assets WHERE function_id = '" + id + "'"), 0);
  // The link of the other function to the same asset "srv-1" has to stay.
  EXPECT_EQ(n("SELECT COUNT(*) FROM function_assets"), 1);
  const Json snapshot = trash_snapshot(id);
  std::vector<std::string> members = kMembers;
  members.push_back("assets");
  EXPECT_EQ(keys(snapshot), members);
  EXPECT_EQ(snapshot["assets"].size(), 2u);
  // Without its assets the snapshot must equal the listed row, so the trash keeps every member the
  // list shows.
  Json row = snapshot;
  row.erase("assets");
  EXPECT_EQ(row, before);
  // The trash row expires exactly 30 days after the deletion.
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash"),
            (std::vector<std::vector<std::string>>{{"business_function", "30.0"}}));
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE entity_type = 'business_function' AND action = "
              "'deleted'"),
            (std::vector<std::vector<std::string>>{{id, "Lager"}}));

  EXPECT_EQ(ok("restore_from_trash", args({{"trashId", q("SELECT id FROM trash")[0][0]}})), "OK");
  // Equality includes updated_at, so a restore does not count as a change to the function.
  EXPECT_EQ(list()[0], before);
  EXPECT_EQ(links(), stored_links);

  // Unlike an update, a delete of an unknown id leaves no entry: the count stays at one. The trash
  // is empty because the restore used up its row and this attempt added none.
  EXPECT_EQ(err("delete_business_function", args({{"id", "missing"}})), "Query returned no rows");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("business_function", "deleted"), 1);
}

// Also pins the order of the checks in a delete: field key first, then legal hold, then whether
// the row exists.
TEST_F(BusinessFunctions, AHeldOrLockedFunctionIsNotDeleted) {
  const std::string id = create_id({{"tenant_id", "t1"}});
  ASSERT_TRUE(link(id, "srv-1"));
  // Three scopes, from narrow to wide: this one function, everything of tenant "t1", and a hold
  // with neither entity nor tenant, which covers everything.
  const std::vector<std::string> holds = {
      "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', "
      "'business_function', '" +
          id + "')",
      "INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')",
      "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')",
  };
  for (const auto& hold : holds) {
    sql(hold);
    EXPECT_EQ(err("delete_business_function", args({{"id", id}})), kHeld) << hold;
    // Removed before the next round, so each hold has to block the delete by itself; all three
    // also share the id 'h'.
    sql("DELETE FROM legal_holds");
  }
  sql("INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')");
  // Under a hold on everything an unknown id gets the hold message too, so the hold is checked
  // before the row is looked up.
  EXPECT_EQ(err("delete_business_function", args({{"id", "missing"}})), kHeld);
  // When the check itself cannot run, the delete is refused; a missing table is not taken to mean
  // that there is no hold.
  sql("DROP TABLE legal_holds");
  EXPECT_EQ(err("delete_business_function", args({{"id", id}})),
            "E_DB: legal hold check failed: no such table: legal_holds");
  // Five refused attempts so far have left the function, its link, the trash and the audit log
  // unchanged.
  EXPECT_EQ(n("SELECT COUNT(*) FROM business_functions"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM function_assets"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("business_function", "deleted"), 0);

  drop_field_key();
  // legal_holds is still gone here, yet the answer is about the lock, so the key is checked before
  // the holds.
  EXPECT_EQ(err("delete_business_function", args({{"id", id}})), "E_AUTH: vault locked");
  close_vault();
  for (const auto& [cmd, payload] : std::vector<std::pair<std::string, Json>>{
           {"get_business_functions", Json::object()},
           {"update_business_function", args({{"id", id}, {"input", Json::object()}})},
           {"add_function_asset", args({{"functionId", id}, {"assetType", "a"}, {"assetId", "b"}})},
           {"get_function_assets", args({{"functionId", id}})},
           {"remove_function_asset", args({{"id", "l"}})}})
    EXPECT_EQ(err(cmd, payload), "E_AUTH: database not open") << cmd;
}

// The trigger stops the delete at the function's own row. Whatever was written before that, such
// as the trash row or the removal of links, has to be rolled back with it.
TEST_F(BusinessFunctions, AFailingDeleteLeavesNoTrashRowAndKeepsTheLinks) {
  const std::string id = create_id();
  ASSERT_TRUE(link(id, "srv-1"));
  sql("CREATE TRIGGER keep BEFORE DELETE ON business_functions BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(err("delete_business_function", args({{"id", id}})), "kept");
  EXPECT_EQ(n("SELECT COUNT(*) FROM business_functions"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM function_assets"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("business_function", "deleted"), 0);
}

TEST_F(BusinessFunctions, AssetLinks) {
  const std::string id = create_id();
  const std::string other = create_id({{"name", "Lager"}});
  EXPECT_EQ(*link(id, "srv-1"), nullptr);
  EXPECT_EQ(*link(id, "srv-2", ""), nullptr);
  EXPECT_EQ(*link(id, "srv-3", "optional"), nullptr);
  // The table shows the three cases of dependency type: absent becomes "required", an empty string
  // stays empty, and a given value is kept. The typeof column proves that a creation time was set.
  EXPECT_EQ(q("SELECT asset_type, asset_id, dependency_type, typeof(created_at) FROM function_assets ORDER BY "
              "asset_id, dependency_type"),
            (std::vector<std::vector<std::string>>{{"infrastructure", "srv-1", "required", "text"},
                                                   {"infrastructure", "srv-2", "", "text"},
                                                   {"infrastructure", "srv-3", "optional", "text"}}));
  // The join requires each entry to carry the id of its link, and a name made of type and asset
  // id, such as "infrastructure/srv-1".
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log a JOIN function_assets f ON f.id = a.entity_id WHERE a.entity_type = "
              "'function_asset' AND a.action = 'created' AND a.entity_name = 'infrastructure/' || f.asset_id"),
            3);

  // The same asset again is refused, whatever its dependency type; another
  // function, or another type of asset with that id, may link it.
  for (const auto& dependency : {std::optional<std::string>(), std::optional<std::string>("optional")})
    EXPECT_EQ(link(id, "srv-1", dependency).error(), commands::kAssetAlreadyLinked);
  EXPECT_EQ(*link(other, "srv-1"), nullptr);
  EXPECT_EQ(ok("add_function_asset", args({{"functionId", id}, {"assetType", "service"}, {"assetId", "srv-1"}})),
            nullptr);
  // Three first links, one from the other function and one of another asset type; the two refused
  // duplicates added nothing.
  EXPECT_EQ(n("SELECT COUNT(*) FROM function_assets"), 5);

  // An unknown function is caught by the table's foreign key, and SQLite's own message reaches the
  // caller.
  EXPECT_EQ(link("missing", "srv-1").error(), "FOREIGN KEY constraint failed");
  // Equal to the number of stored links, so neither the duplicates nor the foreign key failure
  // left an entry.
  EXPECT_EQ(audits("function_asset", "created"), 5);

  // Three links share the lowest asset id "srv-1"; it does not matter which one is picked, since
  // its id is remembered for the audit check.
  const std::string first = q("SELECT id FROM function_assets ORDER BY asset_id LIMIT 1")[0][0];
  EXPECT_EQ(ok("remove_function_asset", args({{"id", first}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM function_assets"), 4);
  // Removing an unknown link succeeds and is audited like a real removal. Both entries have an
  // empty name, so only the id tells which link was meant.
  EXPECT_EQ(ok("remove_function_asset", args({{"id", "no-such-link"}})), nullptr);
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE entity_type = 'function_asset' AND action = "
              "'deleted' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{first, ""}, {"no-such-link", ""}}));
}

TEST_F(BusinessFunctions, AFunctionsLinksAreReadBackOldestFirst) {
  const std::string id = create_id();
  const std::string other = create_id({{"name", "Lager"}});
  EXPECT_EQ(ok("get_function_assets", args({{"functionId", id}})), Json::array());
  // "srv-2" is linked before "srv-1" on purpose: once the times are equal, sorting by asset id
  // would give the opposite order.
  ASSERT_TRUE(link(id, "srv-2"));
  ASSERT_TRUE(link(other, "srv-9"));
  ASSERT_TRUE(link(id, "srv-1", "optional"));
  // Links made within one second keep the order they were made in.
  sql("UPDATE function_assets SET created_at = '2026-12-14 00:00:00'");
  // A row that does not read whole is left out.
  sql("INSERT INTO function_assets (id, function_id, asset_type, asset_id, created_at) VALUES ('l-late', '" + id +
      "', 'infrastructure', 'srv-3', '2026-12-15 00:00:00'), ('l-bad', '" + id +
      "', 'infrastructure', CAST(x'ff' AS TEXT), '2026-12-15 00:00:01')");

  const Json links = ok("get_function_assets", args({{"functionId", id}}));
  // Four rows belong to this function, but the byte ff is not valid UTF-8, so 'l-bad' cannot be
  // read as text and three remain.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(keys(links[0]),
            (std::vector<std::string>{"id", "asset_type", "asset_id", "dependency_type", "created_at"}));
  std::vector<std::vector<Json>> rows;
  for (const auto& l : links) rows.push_back({l["asset_type"], l["asset_id"], l["dependency_type"], l["created_at"]});
  // "srv-3" was inserted without a dependency type, so its "required" comes from the table's
  // default and not from the command.
  EXPECT_EQ(rows, (std::vector<std::vector<Json>>{
                      {"infrastructure", "srv-2", "required", "2026-12-14 00:00:00"},
                      {"infrastructure", "srv-1", "optional", "2026-12-14 00:00:00"},
                      {"infrastructure", "srv-3", "required", "2026-12-15 00:00:00"},
                  }));
  EXPECT_EQ(links[2]["id"], "l-late");
  EXPECT_EQ(q("SELECT id FROM function_assets WHERE asset_id = 'srv-2'")[0][0], links[0]["id"]);

  // A removed link is gone from the answer, and its asset may be linked again.
  ASSERT_TRUE(ok("remove_function_asset", args({{"id", links[0]["id"]}})).is_null());
  ASSERT_TRUE(link(id, "srv-2"));
  EXPECT_EQ(ok("get_function_assets", args({{"functionId", id}})).back()["asset_id"], "srv-2");
  // An unknown function gives an empty list and no error, the same answer as for a function
  // without links.
  EXPECT_EQ(ok("get_function_assets", args({{"functionId", "nobody"}})), Json::array());
  EXPECT_EQ(ok("get_function_assets", args({{"functionId", other}})).size(), 1u);
  EXPECT_TRUE(err("get_function_assets", Json::object()).starts_with("invalid args"));
}

// Auditing is best effort: when the entry cannot be written, create and update still succeed and
// keep their data. The failure shows up at WARN level, with "Audit log error" in the message text.
TEST_F(BusinessFunctions, AFailedAuditEntryIsLoggedAsAnError) {
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  // Capturing has to start before the commands run, or their warnings would be missed.
  StderrCapture log;
  const std::string id = create_id();
  ASSERT_TRUE(update(id, {{"rto_hours", 1}}));
  const std::string text = log.text();
  const std::string warning = "WARN  brisel_lib::commands::business_impact] Audit log error: audit refused";
  const auto first = text.find(warning);
  ASSERT_NE(first, std::string::npos) << text;
  // The second search starts behind the first hit, so two separate warnings are needed, one each
  // for the create and the update.
  EXPECT_NE(text.find(warning, first + warning.size()), std::string::npos) << text;
  // The updated value is stored although its audit entry was refused.
  EXPECT_EQ(n("SELECT rto_hours FROM business_functions"), 1);
}

}  // namespace
}  // namespace brisel::test
