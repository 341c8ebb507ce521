// Problems, runbooks and change requests in the trash: a full row of each
// comes back whole, a DELETE that fails leaves no trash row, and the tenant
// delete writes the same snapshots as the records' own deletes.
#include "register_vault.hpp"

namespace brisel::test {
namespace {

// One register as the tests drive it: table and full_row go into raw SQL, delete_command goes
// through the dispatcher, and word is the entity type expected in the trash, also used to build
// ids such as 'single-problem'.
struct Kind {
  std::string table;
  std::string word;
  std::string delete_command;
  std::string full_row;  // every column filled, id 'x1'
};

// The tenant test picks kKinds[0] and kKinds[2] by position, so the order here matters. The
// INSERTs name no columns: SQLite then wants one value per column in table order, and a column
// added to a table needs a value here too.
const std::vector<Kind> kKinds = {
    {"problems", "problem", "delete_problem",
     "INSERT INTO problems VALUES ('x1', 't1', 'Titel', 'Beschreibung', 'Ursache', 'mail,dns', 'Loesung', 'Eva', "
     "'resolved', 'high', 'Gelernt', 'k1,k2', '2026-12-01 10:00:00', '2026-12-02 11:00:00')"},
    {"incident_runbooks", "incident_runbook", "delete_runbook",
     "INSERT INTO incident_runbooks VALUES ('x1', 'Runbook', 'ransomware', '{\"a\":1}', '[\"isolieren\"]', 0, "
     "'2026-12-03 09:00:00', 7, '2026-12-01 10:00:00', '2026-12-02 11:00:00')"},
    {"change_requests", "change_request", "delete_change_request",
     "INSERT INTO change_requests VALUES ('x1', 't1', 'Titel', 'Beschreibung', 'credential', 'c1', 'emergency', "
     "'high', '{\"old\":1}', '{\"new\":2}', 'approved', 'Max', 'Eva', '2026-12-04 12:00:00', '2026-12-05', "
     "'Zurueck', '2026-12-01 10:00:00', '2026-12-02 11:00:00')"},
};

class RegisterTrash : public RegisterVault {};

// The kinds share the id 'x1' and one vault, so a round has to end with its table and the trash
// empty before the next one starts.
TEST_F(RegisterTrash, AFullRowOfEachKindComesBackIdentical) {
  for (const auto& k : kKinds) {
    sql(k.full_row);
    const auto before = whole_row(k.table, "x1");
    // A NULL column lost on the way through the trash would come back as NULL and go unnoticed, so
    // the row must be filled throughout. whole_row quotes its values, which makes SQL NULL the
    // bare word NULL.
    for (const auto& v : before) EXPECT_NE(v, "NULL") << k.table;
    EXPECT_EQ(ok(k.delete_command, args({{"id", "x1"}})), nullptr) << k.table;
    EXPECT_EQ(n("SELECT COUNT(*) FROM " + k.table), 0);
    EXPECT_EQ(q("SELECT entity_type FROM trash"), (Rows{{k.word}}));
    // Every column; a change request's also the reason of a rejection.
    EXPECT_EQ(trash_snapshot("x1").size(), before.size() + (k.word == "change_request" ? 1 : 0)) << k.table;
    EXPECT_EQ(ok("restore_from_trash", args({{"trashId", trash_id_of("x1")}})), "OK");
    EXPECT_EQ(whole_row(k.table, "x1"), before) << k.table;
    EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
    // Raw SQL bypasses the delete command, so this clean-up puts nothing into the trash.
    sql("DELETE FROM " + k.table);
  }
}

TEST_F(RegisterTrash, AFailingDeleteLeavesNoTrashRow) {
  for (const auto& k : kKinds) {
    sql(k.full_row);
    // RAISE(ABORT) makes the DELETE itself fail and hands its text back as the command's error.
    // The counts below then show that neither a snapshot nor an audit entry outlives the failed
    // delete.
    sql("CREATE TRIGGER keep BEFORE DELETE ON " + k.table + " BEGIN SELECT RAISE(ABORT, 'bleibt'); END");
    EXPECT_EQ(err(k.delete_command, args({{"id", "x1"}})), "bleibt") << k.table;
    EXPECT_EQ(n("SELECT COUNT(*) FROM " + k.table), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0) << k.table;
    EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 0) << k.table;
    // The trigger has to go first, or it would abort the clean-up DELETE as well; its name is also
    // used again in the next round.
    sql("DROP TRIGGER keep");
    sql("DELETE FROM " + k.table);
  }
}

TEST_F(RegisterTrash, TheTenantDeleteAndItsRestoreBringProblemsAndChangeRequestsBack) {
  // One of each deleted on its own first, for the snapshot form to compare with.
  for (const auto& k : {kKinds[0], kKinds[2]}) {
    sql(k.full_row);
    // A new id and tenant t2 keep these two trash entries apart from those that the delete of t1
    // writes later, and leave 'x1' free for the second insert.
    sql("UPDATE " + k.table + " SET id = 'single-" + k.word + "', tenant_id = 't2'");
    ok(k.delete_command, args({{"id", "single-" + k.word}}));
  }
  const Json single_problem = trash_snapshot("single-problem");
  const Json single_change = trash_snapshot("single-change_request");

  sql(kKinds[0].full_row);
  sql(kKinds[2].full_row);
  // Both full rows carry the id 'x1'. The snapshots are looked up by entity id alone, so the
  // change request becomes 'x2'.
  sql("UPDATE change_requests SET id = 'x2'");
  const auto problem = whole_row("problems", "x1");
  const auto change = whole_row("change_requests", "x2");

  ok("delete_tenant", args({{"id", "t1"}}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM problems") + n("SELECT COUNT(*) FROM change_requests"), 0);
  // The records differ in id and tenant, so the comparison is of the snapshots' keys, not their
  // values.
  EXPECT_EQ(keys(trash_snapshot("x1")), keys(single_problem));
  EXPECT_EQ(keys(trash_snapshot("x2")), keys(single_change));

  // Restoring the tenant's own trash entry has to bring back both records; neither is restored by
  // itself.
  ASSERT_TRUE(
      call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash WHERE entity_type = 'tenant'")[0][0]}})));
  EXPECT_EQ(whole_row("problems", "x1"), problem);
  EXPECT_EQ(whole_row("change_requests", "x2"), change);
}

}  // namespace
}  // namespace brisel::test
