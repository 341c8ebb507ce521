// The disaster-recovery test commands through the dispatcher on a real vault
// (local zone two hours east of UTC).
#include "commands/audit/audit.hpp"
#include "commands/risk/dr_testing.hpp"
#include "db/test_vault.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Drives the create, list, update and delete commands for disaster-recovery tests and compares
// their replies with the rows, trash entries and audit entries they leave behind. The fixture pins
// the local time, so created_at can be compared exactly, and its small wrappers hide the argument
// shapes. A reply is often compared with a later listing, which shows that both paths read a row
// the same way. The member list here also fixes the order of the JSON keys, in replies as well as
// in the trash snapshot.
const std::vector<std::string> kMembers = {"id",
                                           "tenant_id",
                                           "backup_solution_id",
                                           "test_type",
                                           "scheduled_date",
                                           "executed_date",
                                           "rto_target_hours",
                                           "rto_achieved_hours",
                                           "rpo_target_hours",
                                           "rpo_achieved_hours",
                                           "result",
                                           "findings",
                                           "next_test_date",
                                           "created_at"};
constexpr const char* kHeld = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";

// ok() and err() serve calls whose outcome is certain; update() hands back the raw result because
// tests need both its value and its error text.
class DrTests : public RecordVault {
 protected:
  void SetUp() override {
    RecordVault::SetUp();
    // The zone is two hours ahead, so this moment is still 23:30 on 13 December in UTC, and a UTC
    // time in created_at would show a different day.
    commands::testing::set_local_timestamp("2026-12-14 01:30:00");
  }
  void TearDown() override {
    // The pinned time is set through a free function and is not part of the fixture, so it is
    // cleared here before it can reach the next test.
    commands::testing::set_local_timestamp(std::nullopt);
    RecordVault::TearDown();
  }

  Json create(Json input = Json::object()) { return ok("create_dr_test", args({{"input", std::move(input)}})); }
  std::string create_id(Json input = Json::object()) { return create(std::move(input))["id"].get<std::string>(); }
  Result<Json> update(const std::string& id, Json input) {
    return call("update_dr_test", args({{"id", id}, {"input", std::move(input)}}));
  }
  Json list(std::optional<std::string> tenant = std::nullopt) {
    // Without a tenant the argument is left out altogether, which asks for the tests of every
    // tenant.
    return ok("get_dr_tests", tenant ? args({{"tenantId", *tenant}}) : Json::object());
  }
  std::vector<std::string> listed_ids(std::optional<std::string> tenant = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& t : list(std::move(tenant))) out.push_back(t["id"]);
    return out;
  }
  std::int64_t audits(const std::string& action) {
    return n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'dr_test' AND action = '" + action + "'");
  }
};

TEST_F(DrTests, CreateFillsTheDefaultsAndKeepsWhatIsGiven) {
  const Json a = create();
  EXPECT_EQ(keys(a), kMembers);
  const std::string id = a["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(a["test_type"], "full");
  EXPECT_EQ(a["result"], "pending");
  // Apart from the id, the creation time and the two defaults, a member that was not given comes
  // back as null; the key is still present.
  for (const char* m : {"tenant_id", "backup_solution_id", "scheduled_date", "executed_date", "rto_target_hours",
                        "rto_achieved_hours", "rpo_target_hours", "rpo_achieved_hours", "findings", "next_test_date"})
    EXPECT_EQ(a[m], nullptr) << m;
  EXPECT_EQ(a["created_at"], "2026-12-14 01:30:00");
  ASSERT_EQ(list().size(), 1u);
  // The reply of the create and the row read by the list must be the same JSON.
  EXPECT_EQ(list()[0], a);
  // The audit entry of a create takes the test type as its name, here the default "full".
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE entity_type = 'dr_test' AND action = 'created'"),
            (std::vector<std::vector<std::string>>{{id, "full"}}));

  // An empty text is kept, negative hours are stored, a backup solution that
  // does not exist is not looked up.
  const Json b = create({{"tenant_id", "t1"},
                         {"backup_solution_id", "no-such-backup"},
                         {"test_type", ""},
                         {"scheduled_date", "2026-12-01"},
                         {"rto_target_hours", 4},
                         {"rto_achieved_hours", -3},
                         {"rpo_target_hours", 2147483647},
                         {"rpo_achieved_hours", -2147483648LL},
                         {"result", ""},
                         {"findings", "Rücksicherung langsam"}});
  // The defaults replace a missing member, not an empty one: "" stays "" and does not become
  // "full" or "pending". The hours above include both ends of the signed 32-bit range.
  EXPECT_EQ(b["test_type"], "");
  EXPECT_EQ(b["result"], "");
  EXPECT_EQ(b["rto_achieved_hours"], -3);
  EXPECT_EQ(q("SELECT tenant_id, backup_solution_id, test_type, rto_achieved_hours, rpo_target_hours, "
              "rpo_achieved_hours, result, findings, created_at FROM dr_tests WHERE id = '" +
              b["id"].get<std::string>() + "'")[0],
            (std::vector<std::string>{"t1", "no-such-backup", "", "-3", "2147483647", "-2147483648", "",
                                      "Rücksicherung langsam", "2026-12-14 01:30:00"}));
  // The first test has no tenant, so the list for t1 holds the second one alone.
  EXPECT_EQ(listed_ids("t1"), std::vector<std::string>{b["id"]});
  EXPECT_EQ(list("t1")[0], b);
}

TEST_F(DrTests, CreatedAtIsTheLocalTime) {
  // Lifts the pinned time from SetUp so that the real clock is used.
  commands::testing::set_local_timestamp(std::nullopt);
  const std::string id = create_id();
  // Two hours east of UTC; a second may pass between the two readings.
  const auto offset = n("SELECT strftime('%s', created_at) - strftime('%s', 'now') FROM dr_tests");
  // SQLite reads created_at as if it were UTC, so a local time two hours ahead differs from now by
  // 7200 seconds. The second reading can only be later, which makes the result smaller, so the
  // tolerance lies below and not above.
  EXPECT_GE(offset, 7200 - 5);
  EXPECT_LE(offset, 7200);
  EXPECT_EQ(q("SELECT id FROM dr_tests")[0][0], id);
}

TEST_F(DrTests, ArgumentsOfTheWrongKindAreRefusedBeforeAnythingIsWritten) {
  const std::string prefix = "invalid args `input` for command `create_dr_test`: ";
  // Hours must be whole JSON integers of 32 bits: a fraction, a text, a number above 2147483647
  // and even 4.0 are refused.
  for (const Json& hours : {Json(2.5), Json("4"), Json(3000000000LL), Json(4.0)}) {
    const std::string e = err("create_dr_test", args({{"input", {{"rto_target_hours", hours}}}}));
    // Only the start of the message is compared, since the rest differs with the kind of value.
    EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
  }
  EXPECT_EQ(err("create_dr_test", args({{"input", "x"}})),
            prefix + "invalid type: string \"x\", expected struct CreateDrTestInput");
  EXPECT_EQ(err("update_dr_test", args({{"id", "x"}, {"input", 3}})),
            "invalid args `input` for command `update_dr_test`: invalid type: integer `3`, expected struct "
            "UpdateDrTestInput");
  // Still no row and no audit entry, so the arguments are checked before the command starts
  // writing.
  EXPECT_EQ(n("SELECT COUNT(*) FROM dr_tests"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 0);

  // The array form holds the twelve members in their order.
  const Json a = create(Json::array(
      {"t1", nullptr, "tabletop", nullptr, nullptr, 8, nullptr, nullptr, nullptr, "success", nullptr, "2027-06-01"}));
  // The positions follow kMembers without id and created_at: 8 is the sixth entry and so lands in
  // rto_target_hours, and null in the second leaves the backup solution empty.
  EXPECT_EQ(a["tenant_id"], "t1");
  EXPECT_EQ(a["test_type"], "tabletop");
  EXPECT_EQ(a["rto_target_hours"], 8);
  EXPECT_EQ(a["result"], "success");
  EXPECT_EQ(a["next_test_date"], "2027-06-01");
}

TEST_F(DrTests, TheListFiltersByTenantSortsNewestFirstAndLeavesOutUnreadableRows) {
  commands::testing::set_local_timestamp("2026-12-10 09:00:00");
  const std::string old_t1 = create_id({{"tenant_id", "t1"}});
  commands::testing::set_local_timestamp("2026-12-12 09:00:00");
  const std::string none = create_id();
  commands::testing::set_local_timestamp("2026-12-13 09:00:00");
  const std::string new_t1 = create_id({{"tenant_id", "t1"}});
  // Shares its timestamp with new_t1, so the order of these two is not settled; the check of the
  // full list below looks at the last two places only.
  const std::string t2 = create_id({{"tenant_id", "t2"}});
  // Both rows are newer than the others and would head the list if they were not skipped.
  sql("INSERT INTO dr_tests (id, tenant_id, rto_target_hours, created_at) VALUES "
      "('text-hours', 't1', 'vier', '2026-12-14 00:00:00'), ('big-hours', 't1', 3000000000, '2026-12-14 00:00:00')");

  EXPECT_EQ(listed_ids("t1"), (std::vector<std::string>{new_t1, old_t1}));
  EXPECT_EQ(listed_ids("t2"), std::vector<std::string>{t2});
  EXPECT_EQ(listed_ids("nobody"), std::vector<std::string>{});
  const auto all = listed_ids();
  // Four rows, without the two unreadable ones. The size is asserted first because the lines below
  // index into the list.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back(), old_t1);
  EXPECT_EQ(all[2], none);
  // The read-back of a row that cannot be read answers the reader's text.
  EXPECT_EQ(update("big-hours", Json::object()).error(), "Integer 3000000000 out of range at index 6");
}

TEST_F(DrTests, UpdateWritesTheGivenMembersOnly) {
  const std::string id = create_id({{"tenant_id", "t1"}, {"findings", "alt"}, {"rto_target_hours", 4}});
  // A null result means "not given" and leaves "pending" in place, while an empty text for
  // findings does overwrite "alt". The tenant cannot be changed through an update, so t2 has no
  // effect.
  auto r = update(id, {{"test_type", "partial"},
                       {"executed_date", "2026-12-13"},
                       {"rto_achieved_hours", -1},
                       {"result", nullptr},
                       {"findings", ""},
                       {"tenant_id", "t2"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(keys(*r), kMembers);
  EXPECT_EQ((*r)["test_type"], "partial");
  EXPECT_EQ((*r)["executed_date"], "2026-12-13");
  EXPECT_EQ((*r)["rto_achieved_hours"], -1);
  EXPECT_EQ((*r)["rto_target_hours"], 4);
  EXPECT_EQ((*r)["result"], "pending");
  EXPECT_EQ((*r)["findings"], "");
  EXPECT_EQ((*r)["tenant_id"], "t1");
  EXPECT_EQ((*r)["created_at"], "2026-12-14 01:30:00");
  EXPECT_EQ(*r, list()[0]);

  // An update with nothing in it succeeds, returns the same row and still writes an audit entry,
  // hence two entries below. Their name is empty, unlike that of a create.
  auto same = update(id, Json::object());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, *r);
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE entity_type = 'dr_test' AND action = 'updated'"),
            (std::vector<std::vector<std::string>>{{id, ""}, {id, ""}}));

  EXPECT_EQ(update("missing", {{"result", "failed"}}).error(), "Query returned no rows");
  // The third entry belongs to the missing id: it is logged although the command answers with an
  // error.
  EXPECT_EQ(audits("updated"), 3);
  EXPECT_EQ(n("SELECT COUNT(*) FROM dr_tests WHERE result = 'failed'"), 0);
}

TEST_F(DrTests, AFailingMemberLeavesTheRowAsItWasAndWritesNoEntry) {
  const std::string id = create_id({{"findings", "alt"}});
  const std::string before = row_json("dr_tests", id);
  // The trigger fires only when findings is among the columns being set. The type and the hours
  // are given along with it, so a write that got halfway would show up in the row.
  sql("CREATE TRIGGER no_findings BEFORE UPDATE OF findings ON dr_tests BEGIN SELECT RAISE(ABORT, 'findings "
      "refused'); END");
  EXPECT_EQ(update(id, {{"test_type", "partial"}, {"rto_target_hours", 9}, {"findings", "neu"}}).error(),
            "findings refused");
  EXPECT_EQ(row_json("dr_tests", id), before);
  EXPECT_EQ(audits("updated"), 0);
}

TEST_F(DrTests, WithoutAVault) {
  const std::string id = create_id();
  drop_field_key();
  // Deleting needs the field key as well as the database, and the key is checked first. The cases
  // below go through no key, no database and neither of them.
  EXPECT_EQ(err("delete_dr_test", args({{"id", id}})), "E_AUTH: vault locked");
  **app_.field_key.lock() = key_;
  // The key has been put back just above, so the missing database is now the one reason left to
  // refuse.
  close_vault();
  EXPECT_EQ(err("delete_dr_test", args({{"id", id}})), "E_AUTH: database not open");
  drop_field_key();
  EXPECT_EQ(err("delete_dr_test", args({{"id", id}})), "E_AUTH: vault locked");
  // The key is missing here too, yet these three commands complain about the database: unlike the
  // delete, they do not ask for the key.
  EXPECT_EQ(err("get_dr_tests"), "E_AUTH: database not open");
  EXPECT_EQ(err("create_dr_test", args({{"input", Json::object()}})), "E_AUTH: database not open");
  EXPECT_EQ(err("update_dr_test", args({{"id", id}, {"input", Json::object()}})), "E_AUTH: database not open");
}

TEST_F(DrTests, DeleteMovesTheTestToTheTrashAndTheRestoreBringsItBack) {
  const std::string id = create_id({{"tenant_id", "t1"}, {"rpo_target_hours", 1}, {"findings", "ok"}});
  const Json before = list()[0];
  EXPECT_EQ(ok("delete_dr_test", args({{"id", id}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM dr_tests"), 0);
  const Json snapshot = trash_snapshot(id);
  EXPECT_EQ(keys(snapshot), kMembers);
  // The snapshot holds the full row as the list showed it, which is what lets the restore bring
  // back an identical one.
  EXPECT_EQ(snapshot, before);
  // A trash row expires exactly 30 days after the deletion.
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash"),
            (std::vector<std::vector<std::string>>{{"dr_test", "30.0"}}));
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE entity_type = 'dr_test' AND action = 'deleted'"),
            (std::vector<std::vector<std::string>>{{id, ""}}));

  const std::string trash_id = q("SELECT id FROM trash")[0][0];
  EXPECT_EQ(ok("restore_from_trash", args({{"trashId", trash_id}})), "OK");
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0], before);
  // The restore removes the trash row, so the same deletion cannot be restored twice.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);

  // For an unknown id the delete stops before it writes: no trash row and no further audit entry,
  // whereas an update of an unknown id does log one.
  EXPECT_EQ(err("delete_dr_test", args({{"id", "missing"}})), "Query returned no rows");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("deleted"), 1);
}

TEST_F(DrTests, AHeldTestIsNotDeleted) {
  const std::string id = create_id({{"tenant_id", "t1"}});
  // From narrow to wide: a hold on this one test, on its tenant and on everything. Any one of them
  // must block the delete.
  const std::vector<std::string> holds = {
      "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', 'dr_test', '" +
          id + "')",
      // A tenant-wide hold, though the delete passes no tenant.
      "INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')",
      "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')",
  };
  for (const auto& hold : holds) {
    sql(hold);
    EXPECT_EQ(err("delete_dr_test", args({{"id", id}})), kHeld) << hold;
    // Removed after each round so that the next hold is tested alone, and because all three use
    // the same id.
    sql("DELETE FROM legal_holds");
  }
  // A hold check that cannot be answered refuses too.
  sql("DROP TABLE legal_holds");
  // With the table gone nobody can tell whether a hold exists, so the delete refuses instead of
  // taking the failure for "no hold".
  EXPECT_EQ(err("delete_dr_test", args({{"id", id}})), "E_DB: legal hold check failed: no such table: legal_holds");
  EXPECT_EQ(n("SELECT COUNT(*) FROM dr_tests"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("deleted"), 0);
}

TEST_F(DrTests, AFailingDeleteLeavesNoTrashRow) {
  const std::string id = create_id();
  // The trigger stops the removal of the row itself. The trash copy must vanish with it, so both
  // steps have to succeed or fail together.
  sql("CREATE TRIGGER keep BEFORE DELETE ON dr_tests BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(err("delete_dr_test", args({{"id", id}})), "kept");
  EXPECT_EQ(n("SELECT COUNT(*) FROM dr_tests"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("deleted"), 0);
}

TEST_F(DrTests, AFailedAuditEntryOnlyWarns) {
  const std::string id = create_id();
  // Installed after the first create, so that call logs normally and only the next two commands
  // run into the refusal.
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  StderrCapture log;
  create_id();
  ASSERT_TRUE(update(id, {{"result", "success"}}));
  const std::string text = log.text();
  const std::string warning = "WARN  brisel_lib::commands::dr_testing] Audit log warning: audit refused";
  const auto first = text.find(warning);
  ASSERT_NE(first, std::string::npos) << text;
  // The search goes on behind the first match, so there must be two warnings: one from the create
  // and one from the update. Both commands succeeded all the same.
  EXPECT_NE(text.find(warning, first + warning.size()), std::string::npos) << text;
  EXPECT_EQ(n("SELECT COUNT(*) FROM dr_tests"), 2);
}

}  // namespace
}  // namespace brisel::test
