// The shared frame of record writes: key check, savepoint, audit after release.
#include "commands/records/record_write.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/audit/legal_hold.hpp"
#include "commands/records/field_update.hpp"
#include "commands/trash/trash.hpp"
#include "db/typed_row.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using commands::RecordAudit;
using commands::RecordWrite;

// Gives each test its own notes_t table and a ready frame, so row counts start at zero and a test
// may alter its frame freely.
class RecordWriteTest : public RecordFrameTest {
 protected:
  // The base set-up has to come first, because the table is created through conn(), which needs an
  // open vault.
  void SetUp() override {
    RecordFrameTest::SetUp();
    // NOT NULL gives the tests a statement that fails on demand: inserting NULL breaks the
    // constraint in the middle of a write.
    ASSERT_TRUE(conn().exec("CREATE TABLE notes_t (x TEXT NOT NULL)"));
  }
  // Builds the frame passed to write_record. The default audit has empty details, which the log
  // stores as NULL; std::nullopt makes a write that leaves no audit entry.
  RecordWrite frame(std::optional<RecordAudit> audit = RecordAudit{"created", "thing", "id-1", "Ding", {}}) {
    return RecordWrite{"test_write", "brisel_lib::commands::test", std::move(audit)};
  }
  std::int64_t things() { return count("SELECT COUNT(*) FROM notes_t"); }
  // Counts only entries of the type 'thing', so entries logged for other types do not disturb the
  // numbers.
  std::int64_t audits() { return count("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'thing'"); }
};

TEST_F(RecordWriteTest, RunsTheBodyThenAuditsWithTheLockReleased) {
  auto w = frame();
  bool in_savepoint = false;
  // The body holds w by reference and the frame takes the same w, so what the body changes in
  // w.audit still reaches the entry, which is written after the body has ended.
  auto r = commands::write_record(app_, key_, w, [&](db::Connection& c) -> Status {
    // Asked inside the body, since by the time write_record returns the savepoint is gone. The
    // test itself opens no transaction, so a true here comes from the frame.
    in_savepoint = c.in_transaction();
    BRISEL_CHECK(c.execute("INSERT INTO notes_t (x) VALUES ('a')"));
    // Replaces the preset name 'Ding', as a command does when it learns the name only from the row
    // it is writing. The count below looks for this text, so an entry built from the preset would
    // not match.
    w.audit->entity_name = "Name aus der Zeile";
    return c.execute("INSERT INTO notes_t (x) VALUES ('b')");
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(in_savepoint);
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(things(), 2);
  // write_audit_entry takes the db lock itself: it ran after the release.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'created' AND entity_type = 'thing' AND entity_id = "
                  "'id-1' AND entity_name = 'Name aus der Zeile' AND details IS NULL"),
            1);

  // A frame without an audit still runs its body. The count of audit entries stays at the 1 left
  // by the first write.
  auto quiet = frame(std::nullopt);
  ASSERT_TRUE(commands::write_record(
      app_, key_, quiet, [](db::Connection& c) { return c.execute("INSERT INTO notes_t (x) VALUES ('c')"); }));
  EXPECT_EQ(audits(), 1);
}

TEST_F(RecordWriteTest, AnyFailureLeavesNothingWritten) {
  auto w = frame();
  // The second statement fails: the first is rolled back with it.
  EXPECT_EQ(commands::write_record(app_, key_, w,
                                   [](db::Connection& c) -> Status {
                                     BRISEL_CHECK(c.execute("INSERT INTO notes_t (x) VALUES ('a')"));
                                     // The constraint error comes back as SQLite words it, with no
                                     // prefix added by the frame.
                                     return c.execute("INSERT INTO notes_t (x) VALUES (NULL)");
                                   })
                .error(),
            "NOT NULL constraint failed: notes_t.x");
  // A key other than the vault's (a password change in between) is refused
  // before the body runs, as is a locked vault.
  bool ran = false;
  // Shared by the three refused calls below. One flag is enough, because a single run of the body
  // would leave it true until the check at the end.
  auto body = [&](db::Connection&) -> Status {
    ran = true;
    return {};
  };
  EXPECT_EQ(commands::write_record(app_, core::random_key(), w, body).error(), kKeyChanged);
  // The order of the next steps matters: the field key goes first while the database stays open,
  // then the vault is closed. Each state has its own error text, and closing first would hide the
  // locked one.
  drop_field_key();
  EXPECT_EQ(commands::write_record(app_, key_, w, body).error(), kKeyChanged);
  // For the same locked state the two calls answer differently: require_field_key names the lock,
  // while write_record, which was handed a key to compare, reports it as changed.
  EXPECT_EQ(require_field_key(app_).error(), "E_AUTH: vault locked");
  close_vault();
  // With the vault closed, the missing database is reported instead of the key mismatch, although
  // the key is still dropped.
  EXPECT_EQ(commands::write_record(app_, key_, w, body).error(), "E_AUTH: database not open");
  EXPECT_FALSE(ran);
}

TEST_F(RecordWriteTest, AFailingAuditEntryIsOnlyLoggedAfterTheWritesOwnText) {
  // The trigger aborts each insert into audit_log but leaves notes_t alone, so the write succeeds
  // and only its audit entry fails.
  ASSERT_TRUE(
      conn().exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'kein "
                  "Audit'); END"));
  struct Case {
    std::optional<std::string_view> text;  // none: the default
    std::string logged;
  };
  for (const auto& c : {Case{std::nullopt, "Audit log warning: kein Audit"},
                        Case{commands::kAuditError, "Audit log error: kein Audit"}}) {
    auto w = frame();
    // Set only when the case brings a text, so the first case exercises the frame's built-in
    // default.
    if (c.text) w.audit_failure = *c.text;
    // The result is still a success: the rows are already committed when the audit entry is tried,
    // so its failure may not be reported as a failed write.
    EXPECT_TRUE(commands::write_record(
        app_, key_, w, [](db::Connection& c) { return c.execute("INSERT INTO notes_t (x) VALUES ('a')"); }));
    EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.logged;
  }
  // One row from each of the two cases, kept although neither got an audit entry.
  EXPECT_EQ(things(), 2);
  // The prefix must stand directly before the database's text; a match here would mean it had been
  // added twice.
  EXPECT_EQ(log_text().find("Audit log warning: Audit log"), std::string::npos);
}

// The register helpers: bound-statement rows, sealed members clearing their
// plain predecessor, statements for tables without updated_at.
TEST_F(RecordWriteTest, BoundStatementsStepUntilTheirFirstFailingRow) {
  // tag has no declared type, so SQLite keeps the 5 of the last row as an integer. Declared as
  // TEXT, the column would turn it into '5' and the typed form would accept the row.
  ASSERT_TRUE(
      conn().exec("CREATE TABLE rows_t (n INTEGER PRIMARY KEY, tag); INSERT INTO rows_t VALUES (1, 'a'), (2, 'b'), "
                  "(3, 'c'), (4, 'd'), (5, 5)"));
  struct Case {
    std::int64_t from;
    std::string fail_at;  // json() of '{' fails the step of that row
    std::vector<std::string> typed;
    std::vector<std::int64_t> plain;
  };
  // No tag equals "none", so from 2 the steps reach the end: plain gives 2, 3, 4, 5 and typed
  // drops row 5. With "c" the step onto row 3 fails, so both forms stop after rows 1 and 2 and
  // never see 4 or 5. From 9 no row matches and the callbacks do not run.
  for (const auto& c :
       {Case{2, "none", {"b", "c", "d"}, {2, 3, 4, 5}}, Case{1, "c", {"a", "b"}, {1, 2}}, Case{9, "none", {}, {}}}) {
    // json('{') is malformed and raises its error when the row is evaluated, not when the
    // statement is prepared. Ordering by the primary key lets SQLite walk the rows without sorting
    // them first, so the rows before the failing one are handed out.
    const std::string sql =
        "SELECT n, tag, json(CASE WHEN tag = ?2 THEN '{' ELSE '1' END) FROM rows_t WHERE n >= ?1 ORDER BY n";
    auto st = conn().prepare(sql);
    ASSERT_TRUE(st) << st.error();
    st->bind(1, c.from);
    st->bind(2, c.fail_at);
    std::vector<std::string> typed;
    // Row 5 holds an integer tag: the typed form leaves it out.
    db::for_each_typed_row(*st, [&](db::TypedRow& r) {
      // A value of the wrong type is noted in the row and not thrown, so ok() has to be asked
      // after the read and before the tag is used.
      auto tag = r.text(1);
      if (r.ok()) typed.push_back(tag);
    });
    EXPECT_EQ(typed, c.typed) << c.from << " " << c.fail_at;
    // The second form gets a statement of its own with the same bindings, since the first one has
    // already been stepped to its end or its error.
    auto again = conn().prepare(sql);
    ASSERT_TRUE(again);
    again->bind(1, c.from);
    again->bind(2, c.fail_at);
    std::vector<std::int64_t> plain;
    // Reads only the number, so the integer tag of row 5 does not matter here.
    db::for_each_row(*again, [&](const db::Statement& row) { plain.push_back(row.column_int(0)); });
    EXPECT_EQ(plain, c.plain) << c.from << " " << c.fail_at;
  }
}

TEST_F(RecordWriteTest, FieldStatementsClearPlainPredecessorsAndStampOnlyWhereThereIsAStamp) {
  using commands::FieldColumn;
  using commands::FieldKind;
  using commands::UpdatedAt;
  // The plain columns start filled ('klar', 'alt') so that clearing them is visible. test_t has no
  // updated_at, so a statement that stamped it would fail.
  ASSERT_TRUE(
      conn().exec("CREATE TABLE risk_t (id TEXT, description TEXT, description_encrypted BLOB, notes TEXT, "
                  "notes_encrypted BLOB, status TEXT, updated_at TEXT);"
                  "CREATE TABLE test_t (id TEXT, result TEXT, notes TEXT, notes_encrypted BLOB);"
                  "INSERT INTO risk_t VALUES ('r', 'klar', NULL, 'alt', NULL, 'open', '2000-01-01');"
                  "INSERT INTO test_t VALUES ('d', 'offen', 'alt', NULL)"));
  // Each entry names the input member, the column written, the kind and, for Sealed, the plain
  // column to clear. SealedNotes names none, yet its statement clears notes.
  const FieldColumn fields[] = {{"description", "description_encrypted", FieldKind::Sealed, "description"},
                                {"notes", "notes_encrypted", FieldKind::SealedNotes},
                                {"status", "status", FieldKind::Text}};
  const FieldColumn dr_fields[] = {{"result", "result", FieldKind::Text},
                                   {"notes", "notes_encrypted", FieldKind::SealedNotes}};
  // One input serves both tables: result is not listed for risk_t, nor description and status for
  // test_t, so each table gets statements only for the members it lists.
  const Json input = {{"description", "neu"}, {"notes", "n"}, {"status", "closed"}, {"result", "bestanden"}};
  struct Case {
    std::string_view table;
    std::span<const FieldColumn> fields;
    UpdatedAt stamp;
    std::vector<std::string> sql;
  };
  for (const auto& c : {
           Case{"risk_t",
                fields,
                UpdatedAt::Stamp,
                {"UPDATE risk_t SET description_encrypted = ?1, description = NULL, updated_at = datetime('now') WHERE "
                 "id = ?2",
                 "UPDATE risk_t SET notes_encrypted = ?1, notes = NULL, updated_at = datetime('now') WHERE id = ?2",
                 "UPDATE risk_t SET status = ?1, updated_at = datetime('now') WHERE id = ?2"}},
           Case{"test_t",
                dr_fields,
                UpdatedAt::None,
                {"UPDATE test_t SET result = ?1 WHERE id = ?2",
                 "UPDATE test_t SET notes_encrypted = ?1, notes = NULL WHERE id = ?2"}},
       }) {
    // Sealing needs the key, so it is passed here, before the write starts; the body below only
    // applies finished statements.
    auto changes = commands::prepare_field_changes(c.table, c.fields, input, &key_, c.stamp);
    ASSERT_TRUE(changes) << changes.error();
    std::vector<std::string> sql;
    for (const auto& ch : *changes) sql.push_back(ch.sql);
    EXPECT_EQ(sql, c.sql);
    auto w = frame(std::nullopt);
    const std::string id = c.table == "risk_t" ? "r" : "d";
    // The changes of one record run in a single body, so they are kept or rolled back together.
    auto r = commands::write_record(
        app_, key_, w, [&](db::Connection& conn) { return commands::apply_field_changes(conn, id, *changes); });
    EXPECT_TRUE(r) << r.error();
  }
  // "neu" has 3 bytes and the stored blob 31, so the plain text cannot have been written as it is.
  // The stamps compare as text, which works because the year comes first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM risk_t WHERE description IS NULL AND notes IS NULL AND status = 'closed' AND "
                  "length(description_encrypted) = 31 AND updated_at > '2000-01-01'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM test_t WHERE result = 'bestanden' AND notes IS NULL"), 1);
}

// The one-statement form: only listed members of their kind's JSON type, in
// list order, numbered ?1 … ?n, the stamp last, the id ?n+1; no statement for
// no member. Then each statement runs with its values bound in that order.
TEST_F(RecordWriteTest, OneStatementUpdatesNumberTheGivenMembersInListOrder) {
  using commands::FieldColumn;
  using commands::FieldKind;
  using commands::UpdatedAt;
  // Two equal rows, one for each case that writes, so that neither sees what the other stored.
  ASSERT_TRUE(
      conn().exec("CREATE TABLE one_t (id TEXT, severity TEXT, cvss_score REAL, seen INTEGER, done INTEGER, "
                  "description TEXT, description_encrypted BLOB, updated_at TEXT);"
                  "INSERT INTO one_t VALUES ('a', 'low', 1.5, 0, 0, 'klar', NULL, '2000-01-01');"
                  "INSERT INTO one_t VALUES ('b', 'low', 1.5, 0, 0, 'klar', NULL, '2000-01-01')"));
  // The order of this list, not of the input, decides the parameter numbers.
  const FieldColumn fields[] = {{"severity", "severity", FieldKind::Text},
                                {"cvss_score", "cvss_score", FieldKind::Real},
                                {"seen", "seen", FieldKind::Integer},
                                {"done", "done", FieldKind::Flag},
                                {"description", "description_encrypted", FieldKind::Sealed, "description"}};
  struct Case {
    std::string_view id;
    Json input;
    UpdatedAt stamp;
    std::string sql;  // "": no statement
    std::string stored;
  };
  const Case cases[] = {
      // Input order and unknown members play no part; 7 is a number.
      {"a",
       {{"cvss_score", 7}, {"tenant_id", "t9"}, {"severity", "high"}},
       UpdatedAt::Stamp,
       "UPDATE one_t SET severity = ?1, cvss_score = ?2, updated_at = datetime('now') WHERE id = ?3",
       "high|7.0|0|0|klar|0|1"},
      // Null and mistyped members are not given; the sealed one clears its
      // plain column without a parameter of its own.
      {"b",
       {{"severity", nullptr}, {"cvss_score", "9"}, {"seen", 3}, {"done", true}, {"description", "neu"}},
       UpdatedAt::None,
       "UPDATE one_t SET seen = ?1, done = ?2, description_encrypted = ?3, description = NULL WHERE id = ?4",
       "low|1.5|3|1||1|0"},
      {"a", {{"severity", 5}, {"seen", 1.5}, {"done", "ja"}, {"other", "x"}}, UpdatedAt::Stamp, "", ""},
      {"a", Json::object(), UpdatedAt::Stamp, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    // Three outcomes are kept apart: an error, success without a statement, and success with one.
    // That is why the result is unwrapped twice before its sql is read.
    auto update = commands::prepare_field_update("one_t", fields, c.input, &key_, c.stamp);
    ASSERT_TRUE(update) << update.error();
    if (c.sql.empty()) {
      EXPECT_FALSE(update->has_value());
      continue;
    }
    ASSERT_TRUE(update->has_value());
    EXPECT_EQ((*update)->sql, c.sql);
    auto w = frame(std::nullopt);
    auto r = commands::write_record(
        app_, key_, w, [&](db::Connection& conn) { return commands::apply_field_update(conn, c.id, **update); });
    ASSERT_TRUE(r) << r.error();
    // Packs the row into one text: severity, score, seen, done, description, whether a sealed
    // value exists, whether the stamp moved. COALESCE is needed because a NULL operand would make
    // the whole text NULL; a cleared description shows as nothing between two bars, as in
    // "low|1.5|3|1||1|0".
    auto row = conn().prepare(
        "SELECT severity || '|' || printf('%.1f', cvss_score) || '|' || seen || '|' || done || '|' || "
        "COALESCE(description, '') || '|' || (description_encrypted IS NOT NULL) || '|' || "
        "(updated_at > '2000-01-01') FROM one_t WHERE id = ?1");
    ASSERT_TRUE(row);
    row->bind(1, c.id);
    // A failed step and a missing row both become false, so the column is read only when there is
    // a row.
    ASSERT_TRUE(row->step().value_or(false));
    EXPECT_EQ(row->column_text(0).value_or(""), c.stored);
  }
  // The names follow the field list, severity before seen, although the input gives seen first. No
  // key is needed, as neither member is sealed.
  EXPECT_EQ(commands::changed_fields_text(
                **commands::prepare_field_update("one_t", fields, {{"seen", 1}, {"severity", "x"}}, nullptr)),
            "severity,seen");
  // Without a key, a sealed member is an error; it is neither skipped nor written in plain.
  EXPECT_EQ(commands::prepare_field_update("one_t", fields, {{"description", "neu"}}, nullptr).error(),
            "E_INTERNAL: no field key to seal 'description'");
}

// A tenant's listing in the two text members' order, or in the listing's own
// order (a score, say); rows the reader refuses and other tenants' rows are
// left out either way.
TEST_F(RecordWriteTest, TenantListingsSortByTheirTextMembersOrByTheirOwnOrder) {
  // Row c belongs to another tenant and has the highest score, so it would lead the second listing
  // if it slipped in. Row e has a text as its score, which the reader refuses.
  ASSERT_TRUE(
      conn().exec("CREATE TABLE listed_t (id TEXT, tenant_id TEXT, name TEXT, score);"
                  "INSERT INTO listed_t VALUES ('a', 't1', 'b', 1), ('b', 't1', 'a', 3), ('c', 't2', 'z', 9), "
                  "('d', 't1', 'c', 3), ('e', 't1', 'd', 'x')"));
  // The column numbers follow the SELECT of the cases below: id, name, score. An error from here
  // drops that row and does not fail the listing.
  const commands::RowRead read = [](const db::Statement& row, core::Decryptor&) -> Result<Json> {
    if (row.column_type(2) != db::ColumnType::Integer) return fail(std::string("not a score"));
    return Json{{"id", *row.column_text(0)}, {"name", *row.column_text(1)}, {"score", row.column_int(2)}};
  };
  // Sorts the finished array in place, highest score first. Being stable, it keeps b and d, both
  // at 3, in the order they arrived in.
  auto by_score = [](Json& records) {
    auto& list = records.get_ref<Json::array_t&>();
    std::stable_sort(list.begin(), list.end(),
                     [](const Json& a, const Json& b) { return a["score"].get<int>() > b["score"].get<int>(); });
  };
  struct Case {
    commands::TenantListing listing;
    std::vector<std::string> ids;
  };
  // By name the ids come out as b ('a'), a ('b'), d ('c'); by score as b and d with 3, then a with
  // 1. The SELECT has no tenant condition, as the tenant is passed separately.
  for (const auto& c : {Case{{"SELECT id, name, score FROM listed_t ", "name", "id"}, {"b", "a", "d"}},
                        Case{{"SELECT id, name, score FROM listed_t ", "name", "id", by_score}, {"b", "d", "a"}}}) {
    auto listed = commands::list_tenant_records(app_, "t1", c.listing, read);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& r : *listed) ids.push_back(r["id"]);
    EXPECT_EQ(ids, c.ids);
  }
}

// move_to_trash refuses a delete whose hold check cannot be answered with the
// database's text, never with the hold text, and writes nothing: shown for a
// record of the generic delete and a licence through its own command.
TEST_F(RecordWriteTest, AHoldCheckThatFailsRefusesTheDeleteWithTheDatabaseText) {
  ASSERT_TRUE(
      conn().exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde');"
                  "INSERT INTO licenses (id, tenant_id, software_name) VALUES ('l1', 't1', 'Office');"
                  "INSERT INTO risk_assessments (id, tenant_id, category, risk_name, probability, impact) VALUES "
                  "('r1', 't1', 'physical', 'Brand', 2, 5)"));
  // A lambda because the same delete is tried three times: under the hold, with the hold table
  // away, and once the hold is gone.
  auto delete_risk = [&] {
    return commands::delete_to_trash_command(app_,
                                             commands::TrashDelete{"risk_assessment", "r1", std::nullopt, "risk_name"});
  };
  // The hold names only the tenant, so it covers both the licence and the risk assessment.
  ASSERT_TRUE(
      conn().exec("INSERT INTO legal_holds (id, title, hold_reason, hold_start, is_active, created_at, "
                  "updated_at, tenant_id) VALUES ('h', 'Prüfung', 'Streit', '2026-01-01', 1, '2026-01-01', "
                  "'2026-01-01', 't1')"));
  EXPECT_EQ(delete_risk().error(), commands::kLegalHoldRefusal);
  EXPECT_EQ(err("delete_license", args({{"id", "l1"}})), commands::kLegalHoldRefusal);
  // With the table renamed the check itself cannot run, which is different from finding no hold;
  // taking the two as equal would let the deletes through.
  ASSERT_TRUE(conn().exec("ALTER TABLE legal_holds RENAME TO legal_holds_away"));
  const std::string failed = "E_DB: legal hold check failed: no such table: legal_holds";
  EXPECT_EQ(delete_risk().error(), failed);
  EXPECT_EQ(err("delete_license", args({{"id", "l1"}})), failed);
  // After four refusals nothing has reached the trash and both records are still in their tables.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM licenses) + (SELECT COUNT(*) FROM risk_assessments)"), 2);
  // Brings the table back empty. That the same two deletes now succeed shows that it was the hold
  // check that had stopped them.
  ASSERT_TRUE(conn().exec("ALTER TABLE legal_holds_away RENAME TO legal_holds; DELETE FROM legal_holds"));
  EXPECT_TRUE(delete_risk());
  EXPECT_TRUE(call("delete_license", args({{"id", "l1"}})));
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 2);
}

}  // namespace
}  // namespace brisel::test
