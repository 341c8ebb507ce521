// The import history and the undo into the trash: what an undo leaves, its
// restore through the trash, and the failures that must change nothing.
#include "commands/import/history/history.hpp"

#include <gtest/gtest.h>

#include "commands/audit/legal_hold.hpp"
#include "import_vault.hpp"

namespace brisel::test {
namespace {

// Relies on options() of the base class filling in import id "imp-1", which the counting query and
// undo() use as well. The base's TearDown clears fault hooks, so a test that stops early leaves
// none behind.
class ImportUndo : public ImportVault {
 protected:
  // Two new tenants with five credentials under them, as import "imp-1".
  void import_two_tenants() {
    // Five rows with two distinct values under Kunde: with assign_mode "auto" they become two
    // tenants and five credentials, so 5 + 2 = 7 rows carry the import id.
    const std::string path = csv("u.csv",
                                 "Kunde,Name,User,Passwort\nAcme,A1,a,pw-a1\nAcme,A2,a,pw-a2\nAcme,A3,a,pw-a3\n"
                                 "Beta KG,B1,b,pw-b1\nBeta KG,B2,b,pw-b2\n");
    const Json r = run(
        path,
        sheets(
            mapping_list({{"Kunde", "ClientName"}, {"Name", "Title"}, {"User", "Username"}, {"Passwort", "Password"}})),
        options({{"assign_mode", "auto"}}));
    // A fatal failure here leaves only this helper; the calling test still goes on.
    ASSERT_EQ(r["imported"], 5) << r.dump();
  }
  std::int64_t imported_rows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM credentials WHERE import_id = 'imp-1') + "
        "(SELECT COUNT(*) FROM tenants WHERE import_id = 'imp-1')");
  }
  // Returns the Result itself, so a test can compare the error text of a refused undo.
  Result<Json> undo(const char* id = "imp-1") { return call("import_undo", args({{"importId", id}})); }
};

TEST_F(ImportUndo, HistoryListsTheTwentyNewest) {
  // The dates run from 2026-01-01 for i0 to 2026-01-25 for i24. The two-digit day keeps the order
  // of the texts equal to the order of the dates.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(conn().execute("INSERT INTO imports (id, file_name, created_at) VALUES (?1, 'f.csv', ?2)",
                               "i" + std::to_string(i), fmt::format("2026-01-{:02} 10:00:00", i + 1)));
  }
  const Json h = ok("import_get_history");
  ASSERT_EQ(h.size(), 20u);
  // Comparing the dumped text also pins the order of the members and the values of columns the
  // insert left out: an empty format and counts of 0.
  EXPECT_EQ(h[0].dump(), R"({"id":"i24","file_name":"f.csv","format":"","records_total":0,"records_imported":0,)"
                         R"("records_skipped":0,"created_at":"2026-01-25 10:00:00"})");
  // Twenty entries downwards from i24 end at i5, since 24 - 19 = 5; i0 to i4 fall off.
  EXPECT_EQ(h[19]["id"], "i5");
}

TEST_F(ImportUndo, MovesEveryRecordIntoTheTrashAndRestoresThem) {
  import_two_tenants();
  // Taken before the undo and compared after it: the import's own history row must survive with
  // its original count, although its records are gone.
  const std::string history = text("SELECT id || records_imported || created_at FROM imports");
  EXPECT_TRUE(ok("import_undo", args({{"importId", "imp-1"}})).is_null());
  EXPECT_EQ(imported_rows(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE entity_type = 'credential'"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE entity_type = 'tenant'"), 2);
  // Counts the offenders: a snapshot that is not sealed, or one that expires within the next 29
  // days. Zero means that all seven entries pass both conditions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE entity_data NOT LIKE 'enc:%' OR expires_at <= datetime('now', "
                  "'+29 days')"),
            0);
  EXPECT_EQ(text("SELECT id || records_imported || created_at FROM imports"), history);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted'"), 0);
  // An unknown id and a second undo do nothing.
  EXPECT_TRUE(ok("import_undo", args({{"importId", "imp-1"}})).is_null());
  EXPECT_TRUE(ok("import_undo", args({{"importId", "nie"}})).is_null());
  // Still 5 + 2, so neither repeated call added an entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 7);

  // Tenants first (their records may come back with them), then the rest.
  for (const char* order : {"entity_type = 'tenant'", "1"}) {
    // The condition "1" holds for every row, so the second pass takes whatever is left. The
    // statement is prepared anew in each pass and so sees what the tenants have already brought
    // back.
    auto st = conn().prepare(std::string("SELECT id FROM trash WHERE ") + order);
    ASSERT_TRUE(st);
    // The ids are collected completely before the first restore, because a restore may change the
    // table that the query is still reading.
    std::vector<std::string> ids;
    while (st->step().value_or(false)) ids.push_back(*st->column_text(0));
    for (const auto& id : ids) ok("restore_from_trash", args({{"trashId", id}}));
  }
  // Decrypting each password shows more than a row count would: the sealed value came back intact
  // and still opens with the vault's key.
  std::string passwords;
  for (const char* tenant : {"Acme", "Beta KG"}) {
    const std::string tid = text(std::string("SELECT id FROM tenants WHERE name = '") + tenant + "'");
    for (const auto& c : ok("get_credentials", args({{"tenantId", tid}}))) {
      passwords += ok("decrypt_password", args({{"id", c["id"]}})).get<std::string>() + ";";
    }
  }
  // The loop over the names puts Acme's three ahead of Beta KG's two; within a tenant the order is
  // that of get_credentials.
  EXPECT_EQ(passwords, "pw-a1;pw-a2;pw-a3;pw-b1;pw-b2;");
}

TEST_F(ImportUndo, FailuresChangeNothing) {
  import_two_tenants();
  // Sealing a snapshot fails half-way.
  int sealed = 0;
  // The counter rises only at the step "undo_encrypt", so two snapshots are sealed before the
  // third fails. The empty trash checked further down shows that those two were not kept.
  imports::set_import_fault_for_tests([&](std::string_view step) -> std::optional<std::string> {
    if (step == "undo_encrypt" && ++sealed == 3) return "E_CRYPTO: trash encryption failed: injected";
    return std::nullopt;
  });
  EXPECT_EQ(undo().error(), "E_CRYPTO: trash encryption failed: injected");
  // The field key changes between the copy and the check.
  imports::set_import_fault_for_tests([&](std::string_view step) -> std::optional<std::string> {
    // The hook swaps the key and reports no error of its own, so the refusal has to come from the
    // undo's own check of the key.
    if (step == "undo_after_key") **app_.field_key.lock() = core::random_key();
    return std::nullopt;
  });
  EXPECT_EQ(undo().error(), kKeyChanged);
  // The hook goes before the key is put back; left in place, it would swap the key again during
  // the next undo.
  imports::set_import_fault_for_tests({});
  **app_.field_key.lock() = key_;
  // A tenant that got a record of its own after the import.
  const std::string acme = text("SELECT id FROM tenants WHERE name = 'Acme'");
  // This licence carries no import id, so the undo does not take it along. Its reference to Acme
  // makes the delete of that tenant fail, and everything done up to that point has to be taken
  // back.
  ASSERT_TRUE(
      conn().execute("INSERT INTO licenses (id, tenant_id, software_name) VALUES ('l-user', ?1, 'Office')", acme));
  EXPECT_EQ(undo().error(), "E_DB: delete from tenants failed: FOREIGN KEY constraint failed");
  // Without the licence the hold is the only obstacle left for the next attempt.
  ASSERT_TRUE(conn().exec("DELETE FROM licenses"));
  // A hold on one imported credential refuses the whole undo.
  const std::string held = text("SELECT id FROM credentials WHERE name = 'B2'");
  ASSERT_TRUE(
      conn().execute("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id, is_active) "
                     "VALUES ('h1', 'Prüfung', 'Streit', 'credential', ?1, 1)",
                     held));
  EXPECT_EQ(undo().error(), commands::kLegalHoldRefusal);
  // After four refused attempts all 5 + 2 records still carry their import id.
  EXPECT_EQ(imported_rows(), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 0);
  // An open transaction here would mean that one of the failing paths returned without ending it.
  EXPECT_FALSE(conn().in_transaction());
  // Once released, the undo goes through.
  ASSERT_TRUE(conn().exec("UPDATE legal_holds SET is_active = 0"));
  ASSERT_TRUE(undo());
  EXPECT_EQ(imported_rows(), 0);
}

// A table name cannot be bound as an SQL parameter, so it enters the statement as text and must
// match the list as a whole. A text that merely begins with a table name is refused, and the error
// repeats it unchanged.
TEST(ImportUndoTables, OnlyAllowedTablesEnterTheStatements) {
  EXPECT_TRUE(imports::undo_table_allowed("credentials"));
  EXPECT_TRUE(imports::undo_table_allowed("time_entries"));
  EXPECT_EQ(imports::undo_table_allowed("audit_log").error(), "INVALID_TABLE: audit_log");
  EXPECT_EQ(imports::undo_table_allowed("tenants; DROP TABLE trash").error(),
            "INVALID_TABLE: tenants; DROP TABLE trash");
  // Quoted names alternate with the columns they stand for, the argument form of SQLite's
  // json_object. The sealed notes go through hex() because JSON has no blob type, and a NULL there
  // ends as an empty text.
  EXPECT_EQ(imports::undo_snapshot_members("infrastructure"),
            "'id', id, 'tenant_id', tenant_id, 'type', type, 'name', name, 'provider', provider, 'details_json', "
            "details_json, 'technologies', technologies, 'expires_at', expires_at, 'notes', notes, 'notes_encrypted', "
            "COALESCE(hex(notes_encrypted), ''), 'import_id', import_id, 'sync_id', sync_id, 'created_at', created_at, "
            "'updated_at', updated_at");
}

}  // namespace
}  // namespace brisel::test
