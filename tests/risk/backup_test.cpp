// The backup-solution commands through the dispatcher on a real vault; today
// is 14 December 2026 (local date).
#include "commands/risk/backup.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// The members of an answer in their order, shared by create, list and update. is_overdue is
// computed, and the encrypted notes column is not among them. The order also gives the column
// index in the read error tested further down.
const std::vector<std::string> kMembers = {"id",
                                           "tenant_id",
                                           "infra_id",
                                           "name",
                                           "type",
                                           "provider",
                                           "schedule",
                                           "retention_days",
                                           "last_tested",
                                           "rpo_hours",
                                           "rto_hours",
                                           "notes",
                                           "is_overdue",
                                           "last_restore_verification_date",
                                           "restore_time_achieved_minutes",
                                           "integrity_check_status",
                                           "created_at",
                                           "updated_at"};

// Fixture for the backup-solution commands, with two infrastructure items to refer to. The helpers
// send commands through the dispatcher or read the table directly, so answers and stored values
// can be compared.
class Backups : public RecordVault {
 protected:
  void SetUp() override {
    RecordVault::SetUp();
    // infra_id is a foreign key, so these items must exist before a solution can name them. They
    // are inserted after the base set-up because that opens the vault.
    sql("INSERT INTO infrastructure (id, tenant_id, name, type) VALUES ('nas', 't1', 'NAS', 'storage'), "
        "('srv', 't1', 'Server', NULL)");
  }
  // Adds a tenant and a name only when they are missing. The other members are left out, so the
  // command's own defaults apply.
  Json create(Json input) {
    if (!input.contains("tenant_id")) input["tenant_id"] = "t1";
    if (!input.contains("name")) input["name"] = "Nightly";
    return ok("create_backup_solution", args({{"input", input}}));
  }
  std::string create_id(Json input) { return create(std::move(input))["id"].get<std::string>(); }
  Json list(const std::string& tenant = "t1") { return ok("get_backup_solutions", args({{"tenantId", tenant}})); }
  // Keeps the error for tests that expect one; update() is for calls that must succeed.
  Result<Json> call_update(const std::string& id, Json input) {
    return call("update_backup_solution", args({{"id", id}, {"input", std::move(input)}}));
  }
  Json update(const std::string& id, Json input) {
    auto r = call_update(id, std::move(input));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::int64_t audits(const std::string& action) {
    return n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'backup_solution' AND action = '" + action + "'");
  }
  // Takes a column or an expression such as "notes IS NULL", which answers "1" or "0". The row
  // must exist, because the first one is read without a check.
  std::string stored(const std::string& column, const std::string& id) {
    return q("SELECT " + column + " FROM backup_solutions WHERE id = '" + id + "'")[0][0];
  }
};

// Type and check status get their defaults, the other optional members stay null. With no test
// date on record the solution counts as overdue from the start.
TEST_F(Backups, CreateWithOnlyTheRequiredMembersTakesTheDefaults) {
  const Json a = create({});
  EXPECT_EQ(keys(a), kMembers);
  const std::string id = a["id"];
  EXPECT_EQ(a["type"], "backup");
  EXPECT_EQ(a["integrity_check_status"], "pending");
  EXPECT_EQ(a["notes"], nullptr);
  EXPECT_EQ(a["infra_id"], nullptr);
  EXPECT_EQ(a["retention_days"], nullptr);
  EXPECT_EQ(a["is_overdue"], true);
  EXPECT_TRUE(is_rfc3339_utc(a["created_at"])) << a["created_at"];
  EXPECT_TRUE(is_rfc3339_utc(a["updated_at"])) << a["updated_at"];
  // The defaults are written to the row and not just added to the answer. Absent notes leave both
  // notes columns NULL.
  EXPECT_EQ(q("SELECT type, integrity_check_status, notes IS NULL, notes_encrypted IS NULL FROM backup_solutions")[0],
            (std::vector<std::string>{"backup", "pending", "1", "1"}));
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'created'"),
            (std::vector<std::vector<std::string>>{{id, "Nightly"}}));

  const Json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(keys(listed[0]), kMembers);
  EXPECT_TRUE(is_sqlite_datetime(listed[0]["created_at"])) << listed[0]["created_at"];
  // The listing hands out the stored time as it is, whereas the create answer above uses RFC 3339.
  EXPECT_EQ(listed[0]["created_at"], stored("created_at", id));
  EXPECT_EQ(listed[0]["type"], "backup");
  EXPECT_EQ(listed[0]["is_overdue"], true);
}

TEST_F(Backups, CreateStoresEveryMemberAndSealsEvenEmptyNotes) {
  // Values are stored as given: an empty type stays empty, a negative retention is accepted and
  // the verification date remains free text. Last tested ten days ago, the solution is not
  // overdue.
  const Json a = create({{"infra_id", "nas"},
                         {"type", ""},
                         {"provider", "Veeam"},
                         {"schedule", "täglich 02:00"},
                         {"retention_days", -30},
                         {"last_tested", day_text(-10)},
                         {"rpo_hours", 24},
                         {"rto_hours", 4},
                         {"notes", ""},
                         {"last_restore_verification_date", "01.12.2026"},
                         {"restore_time_achieved_minutes", 95},
                         {"integrity_check_status", "ok"}});
  const std::string id = a["id"];
  EXPECT_EQ(a["type"], "");
  EXPECT_EQ(a["notes"], "");
  EXPECT_EQ(a["is_overdue"], false);
  EXPECT_EQ(a["retention_days"], -30);
  // Empty notes are sealed too, so the plain column is NULL and the encrypted one opens to an
  // empty string.
  EXPECT_EQ(stored("notes IS NULL", id), "1");
  EXPECT_EQ(opened("backup_solutions", "notes_encrypted", id), "");
  // The two times are removed before comparing because create and list format them differently;
  // the remaining members must be equal.
  Json listed = list()[0];
  Json answer = a;
  for (const char* time : {"created_at", "updated_at"}) {
    listed.erase(time);
    answer.erase(time);
  }
  EXPECT_EQ(listed, answer);

  // A type given as null takes the default, unlike the empty string above. That also lets the next
  // query find this row by its type, since the first solution's type is empty.
  EXPECT_EQ(create({{"type", nullptr}, {"notes", "Band im Safe"}})["type"], "backup");
  EXPECT_EQ(
      opened("backup_solutions", "notes_encrypted", q("SELECT id FROM backup_solutions WHERE type = 'backup'")[0][0]),
      "Band im Safe");
  // The input as an array of its fourteen values.
  const Json b = ok("create_backup_solution",
                    args({{"input", Json::array({"t1", nullptr, "Array", nullptr, nullptr, nullptr, 7, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr})}}));
  // The array follows the order of the answer members without id, the computed flag and the times,
  // so the seventh value is the retention.
  EXPECT_EQ(b["retention_days"], 7);
  EXPECT_EQ(b["type"], "backup");
}

// Unknown references are refused by the database's foreign keys, wrong types by the argument
// check. In both cases no row and no audit entry may remain.
TEST_F(Backups, CreateRefusesUnknownReferencesAndBadArgumentsWritingNothing) {
  // An empty infra_id is a value and not an absent one: it is looked up as a reference and fails
  // like an unknown id.
  for (const Json& input : {Json{{"tenant_id", "t1"}, {"name", "A"}, {"infra_id", ""}},
                            Json{{"tenant_id", "t1"}, {"name", "A"}, {"infra_id", "missing"}},
                            Json{{"tenant_id", "nobody"}, {"name", "A"}}}) {
    EXPECT_EQ(err("create_backup_solution", args({{"input", input}})), "FOREIGN KEY constraint failed") << input;
  }
  EXPECT_NE(err("create_backup_solution", args({{"input", "text"}})).find("struct CreateBackupInput"),
            std::string::npos);
  EXPECT_NE(err("update_backup_solution", args({{"id", "x"}, {"input", 5}})).find("struct UpdateBackupSolutionInput"),
            std::string::npos);
  // The hour members take whole numbers only, so 2.5 is refused.
  EXPECT_FALSE(
      call("create_backup_solution", args({{"input", {{"tenant_id", "t1"}, {"name", "A"}, {"rpo_hours", 2.5}}}})));
  // 1 shifted left by 31 is 2,147,483,648, one more than a signed 32-bit integer can hold.
  EXPECT_FALSE(call("create_backup_solution",
                    args({{"input", {{"tenant_id", "t1"}, {"name", "A"}, {"rto_hours", 1LL << 31}}}})));
  // The name is required; this input has only the tenant.
  EXPECT_FALSE(call("create_backup_solution", args({{"input", {{"tenant_id", "t1"}}}})));
  EXPECT_EQ(n("SELECT COUNT(*) FROM backup_solutions"), 0);
  EXPECT_EQ(audits("created"), 0);
}

// Overdue means last tested more than 90 days ago, or no date that can be read. Counted from 14
// December 2026, 15 September is 90 days back and still in time, 14 September is 91 and overdue. A
// date in the future is in time.
TEST_F(Backups, OverdueRuleOnTheFixedClock) {
  struct Case {
    std::optional<std::string> last_tested;
    bool overdue;
  };
  // The forms that are read: year first with dashes, also without padding and with a time after a
  // space, and day first with dots or slashes. A "T" before the time is not read, and "12/31/2026"
  // fails because 31 would be the month.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {day_text(-90), false},
      {day_text(-91), true},
      {day_text(0), false},
      {day_text(400), false},
      {"15.09.2026", false},  // 90 days back, day first
      {"15/09/2026", false},
      {"14/09/2026", true},
      {"2026-09-15 08:30:00", false},  // by its date
      {"2026-09-14 23:59:59", true},
      {"2026-9-15", false},
      {"2026-09-15T08:30:00", true},
      {"", true},
      {"2024-13-45", true},
      {"12/31/2026", true},
      {"gestern", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::backup_test_overdue(c.last_tested), c.overdue) << c.last_tested.value_or("(none)");
  }
  // The answers and the listing apply it at the moment of reading.
  const Json a = create({{"last_tested", day_text(-90)}});
  EXPECT_EQ(a["is_overdue"], false);
  EXPECT_EQ(list()[0]["is_overdue"], false);
  // One day later the same stored date is 91 days back. The flag changes without a write, so it
  // must not be stored or cached.
  set_now(dates::now() + std::chrono::hours(24));
  EXPECT_EQ(list()[0]["is_overdue"], true);
}

// Listing is tolerant: notes that do not open fall back to the plain column, and a row whose
// values do not fit is left out instead of failing the whole answer.
TEST_F(Backups, ListingOrderLegacyNotesAndRowsThatDoNotRead) {
  create({{"name", "beta"}});
  create({{"name", "Beta"}});
  create({{"name", "alpha"}});
  create({{"name", "other"}, {"tenant_id", "t2"}});
  // "legacy" has a blob that does not open beside its plain notes, and a NULL check status that is
  // read as "pending". "broken" gets text as its retention in the next statement.
  sql("INSERT INTO backup_solutions (id, tenant_id, name, notes, notes_encrypted, integrity_check_status) VALUES "
      "('legacy', 't1', 'Legacy', 'alte Notiz', x'00112233445566778899aabbccddeeff00112233445566778899', NULL), "
      "('broken', 't1', 'Broken', NULL, NULL, 'ok')");
  sql("UPDATE backup_solutions SET retention_days = 'viele' WHERE id = 'broken'");
  const Json listed = list();
  std::vector<std::string> names;
  for (const auto& b : listed) names.push_back(b["name"]);
  // Names sort by bytes, capitals before small letters. "Broken" is missing because its retention
  // does not read, "other" because it belongs to the second tenant.
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Legacy", "alpha", "beta"}));
  EXPECT_EQ(listed[1]["notes"], "alte Notiz");
  EXPECT_EQ(listed[1]["integrity_check_status"], "pending");
  EXPECT_EQ(list("t2").size(), 1u);
  EXPECT_EQ(list("nobody"), Json::array());

  // Updating such a row writes first and reads it back afterwards. The reading fails at column 7,
  // counted from zero, but the provider is already stored, so an error from this command does not
  // prove that nothing was written.
  EXPECT_EQ(call_update("broken", {{"provider", "P"}}).error(),
            "Invalid column type Text at index: 7, name: retention_days");
  EXPECT_EQ(stored("provider", "broken"), "P");
}

TEST_F(Backups, UpdateWritesTheGivenMembersOnly) {
  const std::string id = create_id({{"notes", "alt"}, {"provider", "Veeam"}});
  // Puts a plain text beside the sealed notes and sets an old update time, so that a stray write
  // or a wrong choice of column shows.
  sql("UPDATE backup_solutions SET notes = 'legacy', updated_at = '2000-01-01 00:00:00'");
  const std::string row = row_json("backup_solutions", id);

  // Nothing given (nulls included): no statement, still the audit entry.
  const Json same = update(id, {{"name", nullptr}, {"notes", nullptr}});
  EXPECT_EQ(same["updated_at"], "2000-01-01 00:00:00");
  // The sealed notes win over the plain column: "alt" is answered, not "legacy".
  EXPECT_EQ(same["notes"], "alt");
  EXPECT_EQ(update(id, Json::object())["updated_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(row_json("backup_solutions", id), row);
  // One entry for each of the two calls, though neither changed the row.
  EXPECT_EQ(audits("updated"), 2);
  EXPECT_EQ(q("SELECT DISTINCT entity_id, entity_name FROM audit_log WHERE action = 'updated'"),
            (std::vector<std::vector<std::string>>{{id, ""}}));

  // A retention of 0 is a given value and is written, unlike null. tenant_id is not a member an
  // update can change: it raises no error and the solution stays with its tenant.
  const Json a = update(id, {{"infra_id", "srv"},
                             {"name", "Weekly"},
                             {"retention_days", 0},
                             {"notes", "neu"},
                             {"integrity_check_status", "failed"},
                             {"tenant_id", "t2"}});
  EXPECT_EQ(keys(a), kMembers);
  EXPECT_EQ(a["infra_id"], "srv");
  EXPECT_EQ(a["name"], "Weekly");
  EXPECT_EQ(a["retention_days"], 0);
  EXPECT_EQ(a["notes"], "neu");
  EXPECT_EQ(a["provider"], "Veeam");
  EXPECT_EQ(a["tenant_id"], "t1");
  EXPECT_EQ(a["integrity_check_status"], "failed");
  EXPECT_TRUE(is_sqlite_datetime(a["updated_at"]));
  EXPECT_NE(a["updated_at"], "2000-01-01 00:00:00");
  // New notes clear the plain column, so the legacy text does not stay behind beside the sealed
  // one.
  EXPECT_EQ(stored("notes IS NULL", id), "1");
  EXPECT_EQ(opened("backup_solutions", "notes_encrypted", id), "neu");
  // Backup solutions keep no version history, in contrast to risks, so an overwritten value cannot
  // be read back from there.
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 0);
}

// The members are written inside one unit. A refusal at the first or at the last member must leave
// the row, including its update time, as it was.
TEST_F(Backups, AFailingMemberLeavesEverythingAsBefore) {
  const std::string id = create_id({{"notes", "alt"}});
  const std::string row = row_json("backup_solutions", id);
  // infra_id is written first: its refusal keeps the name unwritten.
  EXPECT_EQ(call_update(id, {{"name", "Neu"}, {"infra_id", "missing"}}).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(row_json("backup_solutions", id), row);
  // A later member's failure takes the earlier ones back.
  sql("CREATE TRIGGER refuse_status BEFORE UPDATE OF integrity_check_status ON backup_solutions "
      "BEGIN SELECT RAISE(ABORT, 'forced'); END");
  // The trigger refuses the check status, which is written after infra_id, name and notes, so
  // those three have to be rolled back.
  EXPECT_EQ(
      call_update(id, {{"infra_id", "nas"}, {"name", "Neu"}, {"notes", "N"}, {"integrity_check_status", "ok"}}).error(),
      "forced");
  EXPECT_EQ(row_json("backup_solutions", id), row);
  // Neither failed update may leave an audit entry.
  EXPECT_EQ(audits("updated"), 0);

  // An unknown id changes nothing, but its audit entry is written first.
  EXPECT_EQ(call_update("missing", {{"name", "X"}}).error(), "Query returned no rows");
  EXPECT_EQ(q("SELECT entity_id FROM audit_log WHERE action = 'updated'"),
            (std::vector<std::vector<std::string>>{{"missing"}}));
}

// Listing, creating and deleting need the field key. An update needs it only when it carries
// notes, which is why the last two calls answer with different errors.
TEST_F(Backups, LockedVault) {
  const std::string id = create_id({});
  lock_vault();
  EXPECT_EQ(err("get_backup_solutions", args({{"tenantId", "t1"}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("create_backup_solution", args({{"input", {{"tenant_id", "t1"}, {"name", "A"}}}})),
            "E_AUTH: vault locked");
  EXPECT_EQ(err("delete_backup_solution", args({{"id", id}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("update_backup_solution", args({{"id", id}, {"input", {{"name", "T"}}}})), "E_AUTH: database not open");
  EXPECT_EQ(err("update_backup_solution", args({{"id", id}, {"input", {{"name", "T"}, {"notes", "N"}}}})),
            "E_AUTH: vault locked");
}

// The key changes between the start of the command and its write, through the hook. Both insert
// and update must notice and write nothing.
TEST_F(Backups, AKeyChangedBeforeTheWriteWritesNothing) {
  auto replace_key = [this] { **app_.field_key.lock() = core::random_key(); };
  const std::string kConflict = "E_CONFLICT: master password changed while this operation was pending — please retry";
  // The direct calls bypass the dispatcher, so the loop below adds the remaining members as null.
  Json input = {{"tenant_id", "t1"}, {"name", "A"}, {"notes", "N"}};
  for (const char* m :
       {"infra_id", "type", "provider", "schedule", "retention_days", "last_tested", "rpo_hours", "rto_hours",
        "last_restore_verification_date", "restore_time_achieved_minutes", "integrity_check_status"}) {
    input[m] = nullptr;
  }
  EXPECT_EQ(commands::insert_backup_solution(app_, input, replace_key).error(), kConflict);
  EXPECT_EQ(n("SELECT COUNT(*) FROM backup_solutions"), 0);
  **app_.field_key.lock() = key_;
  // Created with the original key back in place, so the update has an intact row to leave alone.
  const std::string id = create_id({});
  // The update input has no tenant, so the member is dropped and the rest of the object is used
  // again.
  input.erase("tenant_id");
  input["name"] = "B";
  EXPECT_EQ(commands::update_backup_solution(app_, id, input, replace_key).error(), kConflict);
  // The name needs no key, yet it is refused together with the notes: the conflict stops the whole
  // update.
  EXPECT_EQ(stored("name", id), "Nightly");
  EXPECT_EQ(audits("updated"), 0);
}

TEST_F(Backups, DeleteMovesTheRowToTheTrashAndRestoreBringsItBack) {
  const std::string id = create_id({{"infra_id", "nas"}, {"notes", "N"}, {"retention_days", 14}});
  // The complete row, sealed notes included, for the comparison after the restore.
  const std::string row = row_json("backup_solutions", id);
  EXPECT_EQ(ok("delete_backup_solution", args({{"id", id}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM backup_solutions"), 0);
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash"),
            (std::vector<std::vector<std::string>>{{"backup_solution", "30.0"}}));
  // The snapshot holds the stored columns, so it has notes_encrypted and lacks the computed
  // is_overdue.
  const Json snap = trash_snapshot(id);
  EXPECT_EQ(keys(snap),
            (std::vector<std::string>{
                "id", "tenant_id", "infra_id", "name", "type", "provider", "schedule", "retention_days", "last_tested",
                "rpo_hours", "rto_hours", "notes", "notes_encrypted", "last_restore_verification_date",
                "restore_time_achieved_minutes", "integrity_check_status", "created_at", "updated_at"}));
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'deleted'"),
            (std::vector<std::vector<std::string>>{{id, "Nightly"}}));
  // Restoring puts the blob back byte for byte, so the notes still open with the unchanged field
  // key.
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash")[0][0]}})));
  EXPECT_EQ(row_json("backup_solutions", id), row);
  EXPECT_EQ(list()[0]["notes"], "N");

  EXPECT_EQ(err("delete_backup_solution", args({{"id", "missing"}})), "Query returned no rows");
  // The trash is empty for two reasons: the restore removed its entry, and the failed deletion of
  // an unknown id left none.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  // Still the single entry of the successful deletion.
  EXPECT_EQ(audits("deleted"), 1);
}

// A hold on the tenant or one without a scope blocks the deletion, and so does a check that cannot
// be carried out.
TEST_F(Backups, AHeldSolutionIsNotDeleted) {
  const std::string id = create_id({});
  for (const std::string hold :
       {"INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')",
        "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')"}) {
    sql(hold);
    EXPECT_EQ(err("delete_backup_solution", args({{"id", id}})),
              "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted")
        << hold;
    // Each hold is removed before the next so that both are tested alone under the same id.
    sql("DELETE FROM legal_holds");
  }
  // A DELETE that fails takes its trash row back; a hold check that cannot
  // be answered refuses.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON backup_solutions BEGIN SELECT RAISE(ABORT, 'forced'); END");
  EXPECT_EQ(err("delete_backup_solution", args({{"id", id}})), "forced");
  // Dropped so that the next refusal can come only from the hold check.
  sql("DROP TRIGGER refuse_delete");
  sql("ALTER TABLE legal_holds RENAME TO legal_holds_gone");
  EXPECT_EQ(err("delete_backup_solution", args({{"id", id}})),
            "E_DB: legal hold check failed: no such table: legal_holds");
  // Checked once at the end for the four refusals together: the row is still there, with neither
  // trash nor audit entry.
  EXPECT_EQ(n("SELECT COUNT(*) FROM backup_solutions"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("deleted"), 0);
}

// Deleting an infrastructure item does not delete the solution that protects it; only the
// reference is set to null. The restore must put back the item and this link, or the solution
// would stay detached.
TEST_F(Backups, DeletingTheProtectedItemDetachesAndItsRestoreLinksAgain) {
  const std::string id = create_id({{"infra_id", "nas"}});
  ASSERT_EQ(ok("delete_infrastructure", args({{"id", "nas"}})), nullptr);
  EXPECT_EQ(list()[0]["infra_id"], nullptr);
  // Selects by entity id, so the trash row of the item itself is restored.
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash WHERE entity_id = 'nas'")[0][0]}})));
  EXPECT_EQ(list()[0]["infra_id"], "nas");
  EXPECT_EQ(stored("infra_id", id), "nas");
}

}  // namespace
}  // namespace brisel::test
