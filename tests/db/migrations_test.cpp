// Upgrading vaults left at older versions: pre-migration backups, failing
// steps and the idempotent pass.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>

#include "db/migrations/migrations.hpp"
#include "test_vault.hpp"

namespace brisel::test {
namespace {

// The version stored in a vault file, read without migrating it.
int stored_version(const fs::path& p, const core::Key32& key) {
  sqlite3* h = nullptr;
  // Read-only and without the create flag: a missing file gives -1 and is not created, and reading
  // cannot change the version being checked.
  if (sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  db::Connection c(h);
  // The x'...' form hands SQLCipher the 32 key bytes as 64 hex digits, with no passphrase
  // derivation.
  const std::string k = "PRAGMA key = \"x'" + core::hex_encode(key.span()) + "'\"";
  if (!c.exec(k)) return -1;
  auto v = c.query_int("SELECT COALESCE(MAX(version), 0) FROM _migrations");
  return v && *v ? static_cast<int>(**v) : -1;
}

std::vector<fs::path> backups_in(const fs::path& folder) {
  std::vector<fs::path> out;
  // A missing folder, or a file of that name, counts as no backups, so callers can compare sizes
  // directly.
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
  return out;
}

class OldVault : public ::testing::Test {
 protected:
  // The step limit and the environment variable belong to the whole process. They are reset here
  // because a failed ASSERT leaves the test body early and would pass them on to the next test.
  void TearDown() override {
    db::testing::set_step_limit(std::nullopt);
    unsetenv("SKIP_MIGRATION_BACKUP");
  }
  // A vault whose program knew only the steps up to `version`.
  void make_at(int version, const std::string& extra_sql = "") {
    db::testing::set_step_limit(version);
    {
      auto c = create_vault(path_, key_);
      EXPECT_EQ(schema_version(c), version);
      // Runs after the vault has been opened and brought to its version, so whatever it breaks
      // stays broken until the next open.
      if (!extra_sql.empty()) exec_ok(c, extra_sql);
    }
    // Lifted only after the connection has closed, so the test's next open sees every remaining
    // step as pending.
    db::testing::set_step_limit(std::nullopt);
  }

  TempDir dir_;
  core::Key32 key_ = core::random_key();
  fs::path path_ = dir_ / "brisel.db";
};

TEST_F(OldVault, UpgradeWritesOneBackupUnderTheSameKeyThenRunsTheRest) {
  make_at(3);
  StderrCapture log;
  auto c = open_vault(path_, key_);
  const std::string text = log.text();
  // One row per step: three from make_at and six from this upgrade.
  EXPECT_EQ(rows(c, "SELECT version FROM _migrations ORDER BY version").size(), 9u);

  const auto files = backups_in(dir_ / "backups");
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // pre-migration-v003-YYYY-MM-DD_HH-MM-SS.brisel-backup
  ASSERT_EQ(name.size(), std::string("pre-migration-v003-2026-03-01_14-05-09.brisel-backup").size()) << name;
  EXPECT_EQ(name.rfind("pre-migration-v003-", 0), 0u);
  // 14 is the length of ".brisel-backup".
  EXPECT_EQ(name.substr(name.size() - 14), ".brisel-backup");
  // The prefix takes positions 0 to 18 and the year 19 to 22, so the first date hyphen is at 23.
  // Month, hyphen and day fill 24 to 28, which puts the underscore at 29.
  EXPECT_EQ(name[23], '-');
  EXPECT_EQ(name[29], '_');
  // The copy was taken before step 4, so it still holds version 3.
  EXPECT_EQ(stored_version(files[0], key_), 3);
  EXPECT_EQ(stored_version(files[0], core::random_key()), -1);
  // An unencrypted database starts with this text; its absence shows that the backup was not
  // written in plain form.
  EXPECT_NE(read_file(files[0]).substr(0, 15), "SQLite format 3");
  EXPECT_NE(text.find("Pre-Migration-Backup erstellt (v003, " + std::to_string(fs::file_size(files[0])) +
                      " Bytes): " + files[0].string()),
            std::string::npos)
      << text;
  for (int v = 4; v <= 9; ++v) EXPECT_NE(text.find("Migration " + std::to_string(v) + " ausfuehren: "), std::string::npos);
  // Steps already recorded are not run again.
  EXPECT_EQ(text.find("Migration 3 ausfuehren"), std::string::npos);

  // Same tables and columns as a new vault; only the column order differs.
  EXPECT_EQ(without_column_order(dump_schema(c)), without_column_order(golden("schema_after_reopen.txt")));

  // Restored in place of a vault, the backup opens with the vault's key.
  const auto restored = dir_ / "restore" / "brisel.db";
  fs::create_directories(restored.parent_path());
  fs::copy_file(files[0], restored);
  // The restored copy is at version 3 and is upgraded too; without this, that upgrade would write
  // a backup of its own.
  setenv("SKIP_MIGRATION_BACKUP", "1", 1);
  auto r = db::open_vault_db(restored, key_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(schema_version(*r), 9);
}

TEST_F(OldVault, SkipVariableSuppressesTheBackupEvenWhenEmpty) {
  make_at(5);
  // Only the presence of the variable counts, not its value.
  setenv("SKIP_MIGRATION_BACKUP", "", 1);
  auto c = open_vault(path_, key_);
  EXPECT_EQ(schema_version(c), 9);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

TEST_F(OldVault, FailingBackupStopsBeforeAnyStep) {
  make_at(3);
  // A regular file under this name makes it impossible to create the folder. Unlike removed
  // permissions, this also works when the tests run as root.
  write_file(dir_ / "backups", "a file where the folder should be");
  auto r = db::open_vault_db(path_, key_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), db::DbError::Kind::BackupFailed);
  EXPECT_EQ(r.error().text().rfind(
                "Pre-Migration-Backup fehlgeschlagen: Migration abgebrochen, Datenbank unveraendert \u2014 ", 0),
            0u)
      << r.error().text();
  // The backup comes before the first step, so its failure leaves the version where it was.
  EXPECT_EQ(stored_version(path_, key_), 3);
}

TEST_F(OldVault, FailingStepRollsBackToThePreviousVersion) {
  // kb_articles without tenant_id: step 5's CREATE TABLE IF NOT EXISTS keeps
  // it, and its index then fails.
  make_at(2, "DROP TABLE IF EXISTS kb_articles; CREATE TABLE kb_articles (id TEXT PRIMARY KEY)");
  StderrCapture log;
  auto r = db::open_vault_db(path_, key_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), db::DbError::Kind::Sqlite);
  EXPECT_EQ(r.error().text(), "Datenbankfehler: no such column: tenant_id");
  EXPECT_NE(log.text().find("Migration v005 fehlgeschlagen: Datenbankfehler: no such column: tenant_id \u2014 ROLLBACK"),
            std::string::npos)
      << log.text();
  // Each step commits on its own, so a failure undoes only the step it happened in.
  EXPECT_EQ(stored_version(path_, key_), 4);  // steps 3 and 4 stay applied

  // Fix the cause: the next open retries from step 5, with a new backup of v004.
  setenv("SKIP_MIGRATION_BACKUP", "1", 1);
  {
    // The repair needs a raw connection: opening through open_vault would run step 5 again and
    // fail before the table could be dropped.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &h), SQLITE_OK);
    db::Connection raw(h);
    exec_ok(raw, "PRAGMA key = \"x'" + core::hex_encode(key_.span()) + "'\"");
    exec_ok(raw, "DROP TABLE kb_articles");
  }
  auto c = open_vault(path_, key_);
  EXPECT_EQ(schema_version(c), 9);
  // The failed attempt must not have recorded version 5, or the retry would have been skipped or
  // counted twice.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM _migrations WHERE version = 5"), 1);
}

TEST_F(OldVault, FailingStepLeavesNothingOfItselfBehind) {
  make_at(2, "CREATE TABLE timer_blocks (id TEXT)");  // step 3 creates it without IF NOT EXISTS
  auto r = db::open_vault_db(path_, key_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Datenbankfehler: table timer_blocks already exists");
  setenv("SKIP_MIGRATION_BACKUP", "", 1);
  // With the limit at 2 the vault opens without trying step 3 again, so the checks see exactly
  // what the failed attempt left.
  db::testing::set_step_limit(2);
  auto c = open_vault(path_, key_);
  EXPECT_EQ(schema_version(c), 2);
  // A version 2 vault has none of these, so finding one would mean part of step 3 outlived its
  // rollback.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('email_accounts', 'tickets', "
                     "'idx_tickets_tenant', 'ticket_messages')"),
            0);
  EXPECT_EQ(backups_in(dir_ / "backups").size(), 1u);  // v002, from the failed attempt
}

TEST_F(OldVault, StepTwoAddsOnlyMissingTenantColumns) {
  // zip is left in place on purpose: step 2 must add the two dropped columns without failing on
  // those that exist.
  make_at(1, "ALTER TABLE tenants DROP COLUMN city; ALTER TABLE tenants DROP COLUMN website");
  setenv("SKIP_MIGRATION_BACKUP", "", 1);
  auto c = open_vault(path_, key_);
  EXPECT_EQ(schema_version(c), 9);
  // Two columns added back and one kept make 3.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM pragma_table_info('tenants') WHERE name IN ('city', 'website', 'zip')"), 3);
}

TEST_F(OldVault, StepNineToleratesAnExistingColumn) {
  make_at(8);  // the pass already added invoices.sync_started_at
  setenv("SKIP_MIGRATION_BACKUP", "", 1);
  // SQLite refuses to add a column twice; if step 9 passed that error on, the vault would stay at
  // version 8.
  auto c = open_vault(path_, key_);
  EXPECT_EQ(schema_version(c), 9);
}

TEST_F(OldVault, StepOneOnAForeignTenantsTableFailsCleanly) {
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &h), SQLITE_OK);
    db::Connection raw(h);
    exec_ok(raw, "PRAGMA key = \"x'" + core::hex_encode(key_.span()) + "'\"");
    exec_ok(raw, "CREATE TABLE tenants (id TEXT)");
  }
  auto r = db::open_vault_db(path_, key_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Datenbankfehler: table tenants already exists");
  EXPECT_FALSE(fs::exists(dir_ / "backups"));  // version 0: nothing to back up
  // No step may run now, otherwise step 1 would fail again and the file could not be inspected.
  db::testing::set_step_limit(0);
  auto c = open_vault(path_, key_);
  // Exactly one of the three exists although no step is recorded; a higher count would mean that
  // step 1 left tables behind.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('users', 'credentials', 'settings')"), 1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM _migrations"), 0);
}

TEST_F(OldVault, NewerVersionRunsOnlyThePass) {
  make_at(9, "INSERT INTO _migrations (version, name) VALUES (10, 'from_a_newer_build');"
             "DROP INDEX idx_audit_log_entity");
  StderrCapture log;
  auto c = open_vault(path_, key_);
  // Version 10 is above the last known step, so nothing is pending, and with nothing pending no
  // backup is written either.
  EXPECT_EQ(log.text().find("ausfuehren"), std::string::npos);
  EXPECT_EQ(schema_version(c), 10);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
  // The index dropped above is back without any step having run, which shows that the pass runs on
  // each open.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_audit_log_entity'"), 1);
}

TEST_F(OldVault, PassAddsLateTenantColumnsWithNullInOldRows) {
  make_at(9, "INSERT INTO tenants (id, name) VALUES ('t', 'Kunde');"
             "ALTER TABLE tenants DROP COLUMN vat_rate; ALTER TABLE tenants DROP COLUMN vat_number;"
             "ALTER TABLE tenants DROP COLUMN payment_terms");
  // The vault is already at version 9, so the columns can only come from the pass.
  auto c = open_vault(path_, key_);
  EXPECT_EQ(rows(c, "SELECT vat_rate, vat_number, payment_terms FROM tenants")[0],
            (std::vector<std::string>{"<NULL>", "<NULL>", "<NULL>"}));
}

}  // namespace
}  // namespace brisel::test
