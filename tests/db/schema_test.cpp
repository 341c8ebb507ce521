// The schema a new vault gets, its two states across opens, the seeds and the
// foreign-key rules.
#include <gtest/gtest.h>

#include "db/migrations/migrations.hpp"
#include "test_vault.hpp"

namespace brisel::test {
namespace {

// Checks a real encrypted vault from creation through later opens: connection settings, applied
// migrations, schema, seed rows, column defaults and foreign-key behaviour. SetUp makes a vault
// with a random key for each test and keeps its connection in conn_; the tests reach it through
// c(), and reopen() swaps it for a new connection to the same file. A created vault and a reopened
// one have separate golden dumps, so the number of opens before a comparison matters. The
// foreign-key cases share one vault and undo their rows through savepoints.
class NewVault : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = core::random_key();
    path_ = dir_ / "brisel.db";
    conn_ = std::make_unique<db::Connection>(create_vault(path_, key_));
  }
  // The old connection is closed first; assigning directly would open the new one while the old
  // still held the file. A reference obtained from c() before this call is dangling afterwards, so
  // call c() again.
  void reopen() {
    conn_.reset();
    conn_ = std::make_unique<db::Connection>(open_vault(path_, key_));
  }
  db::Connection& c() { return *conn_; }

  // Declared first so that it is destroyed last: conn_ closes the database before the folder is
  // removed.
  TempDir dir_;
  core::Key32 key_;
  fs::path path_;
  std::unique_ptr<db::Connection> conn_;
};

TEST_F(NewVault, FileIsEncryptedAndConnectionSettingsHold) {
  const std::string head = read_file(path_).substr(0, 16);
  // The explicit length keeps the closing zero byte: the plain SQLite header is 15 characters plus
  // that byte, and a string built from the literal alone would stop at 15 and never equal the 16
  // bytes read.
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));
  // The first pass looks at the connection that created the vault, the second at one that opened
  // it. Only the WAL mode is stored in the file; the other settings belong to a connection and
  // have to be made on each open.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "created" : "opened");
    EXPECT_EQ(rows(c(), "PRAGMA journal_mode")[0][0], "wal");
    EXPECT_EQ(count(c(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count(c(), "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(count(c(), "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(count(c(), "PRAGMA secure_delete"), 1);
    EXPECT_EQ(count(c(), "PRAGMA temp_store"), 2);  // MEMORY
    reopen();
  }
}

TEST_F(NewVault, HasTheMigrationTablesAndAllNineSteps) {
  // Counts every table in the schema, so a migration that adds or drops one has to change this
  // number along with the golden dumps.
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 63);
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('roles', 'user_roles')"), 0);
  const auto m = rows(c(), "SELECT version, name FROM _migrations ORDER BY version");
  const std::vector<std::vector<std::string>> want = {
      {"1", "initial_schema"}, {"2", "tenant_extended"}, {"3", "tickets_and_timers"},
      {"4", "iso_compliance"}, {"5", "kb_and_otp"},      {"6", "external_api_credentials"},
      {"7", "invoicing"},      {"8", "rmm_sync_jobs"},   {"9", "invoice_sync_state"}};
  EXPECT_EQ(m, want);
  // Requires a date that starts with a four-digit year and a dash, as in 2026-01-01. A count of
  // seconds has no dash in fifth place and a NULL matches no pattern, so either would bring the
  // count below 9.
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM _migrations WHERE applied_at GLOB '[0-9][0-9][0-9][0-9]-*'"), 9);
}

TEST_F(NewVault, SchemaEqualsTheGoldenDumpsAfterCreateAndAfterReopen) {
  EXPECT_EQ(dump_schema(c()), golden("schema_after_create.txt"));
  reopen();
  // The second open may still add to the schema, which is why it has a golden file of its own;
  // from here on, further opens must leave everything as it is.
  const std::string second = dump_schema(c());
  EXPECT_EQ(second, golden("schema_after_reopen.txt"));
  // Keeps the statement text as well, since dump_schema lists columns, indexes and keys but not
  // the SQL they were declared with. A table rebuilt with a different CHECK would show only here.
  const auto sql_before = rows(c(), "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  reopen();
  EXPECT_EQ(dump_schema(c()), second);
  EXPECT_EQ(rows(c(), "SELECT type, name, sql FROM sqlite_master ORDER BY type, name"), sql_before);
  // The pass on its own, twice more: nothing changes.
  ASSERT_TRUE(db::run_post_migration_pass(c()));
  ASSERT_TRUE(db::run_post_migration_pass(c()));
  EXPECT_EQ(rows(c(), "SELECT type, name, sql FROM sqlite_master ORDER BY type, name"), sql_before);
  // Neither the reopens nor the extra passes may record another migration.
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM _migrations"), 9);
}

TEST_F(NewVault, SeedsAreByteExact) {
  const std::vector<std::vector<std::string>> settings = {
      {"auto_lock_minutes", "15"},  {"clipboard_clear_seconds", "30"}, {"backup_frequency", "daily"},
      {"backup_retention_days", "30"}, {"language", "de"},            {"theme", "system"},
      {"font_size", "normal"},      {"trash_retention_days", "30"},   {"max_versions", "50"}};
  // Ordering by rowid compares the order in which the rows were inserted too. rows() returns text,
  // so numbers appear as strings.
  EXPECT_EQ(rows(c(), "SELECT key, value FROM settings ORDER BY rowid"), settings);

  // "<NULL>" is what rows() puts in place of an SQL NULL: the seeded categories have no hourly
  // rate, which is different from a rate of 0.
  const std::vector<std::vector<std::string>> categories = {
      {"cat-maintenance", "Wartung", "<NULL>", "#6B8F71", "1"},
      {"cat-development", "Entwicklung", "<NULL>", "#5B8BA5", "2"},
      {"cat-support", "Support", "<NULL>", "#C4953A", "3"},
      {"cat-consulting", "Beratung", "<NULL>", "#8B6B8F", "4"},
      {"cat-setup", "Setup", "<NULL>", "#4A8C5C", "5"}};
  EXPECT_EQ(rows(c(), "SELECT id, name, default_hourly_rate, color, sort_order FROM time_categories ORDER BY rowid"),
            categories);

  // The JSON is compared as plain text, so a changed key order or an added space fails even where
  // the parsed content would be equal.
  const std::vector<std::vector<std::string>> templates = {
      {"tpl-wordpress", "WordPress-Kunde", "tenant",
       R"({"credentials":[{"name":"WP-Admin","type":"web"},{"name":"FTP-Zugang","type":"server"},{"name":"Datenbank","type":"database"}],"infrastructure":[{"name":"Domain","type":"domain"},{"name":"Hosting","type":"hosting"}]})"},
      {"tpl-shopware", "Shopware-Kunde", "tenant",
       R"({"credentials":[{"name":"Admin-Panel","type":"web"},{"name":"FTP-Zugang","type":"server"},{"name":"Datenbank","type":"database"},{"name":"API-Key","type":"api"}]})"},
      {"tpl-hosting", "Nur-Hosting", "tenant",
       R"({"credentials":[{"name":"SSH-Zugang","type":"server"},{"name":"Hosting-Panel","type":"web"}],"infrastructure":[{"name":"Domain","type":"domain"}]})"},
      {"tpl-empty", "Leere Vorlage", "tenant", "{}"},
      {"tpl-ssh", "SSH-Server", "credential", R"({"type":"server","port":22})"},
      {"tpl-email", "E-Mail-Konto", "credential", R"({"type":"email"})"},
      {"tpl-database", "Datenbank", "credential", R"({"type":"database"})"},
      {"tpl-weblogin", "Web-Login", "credential", R"({"type":"web"})"}};
  EXPECT_EQ(rows(c(), "SELECT id, name, type, fields_json FROM templates ORDER BY rowid"), templates);
  // Both columns must hold the same text, so a seed that read the clock separately for each could
  // differ when the second changes in between.
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM templates WHERE created_at = updated_at AND created_at IS NOT NULL"), 8);
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM time_categories WHERE created_at IS NOT NULL"), 5);
}

TEST_F(NewVault, DefaultsOfNewRows) {
  // Each insert names only the columns it needs, leaving those checked below to their declared
  // defaults.
  exec_ok(c(),
          "INSERT INTO business_functions (id, name) VALUES ('bf', 'Buchhaltung');"
          "INSERT INTO vendors (id, name) VALUES ('v', 'Lieferant');"
          "INSERT INTO vendor_assessments (id, vendor_id, category) VALUES ('va', 'v', 'security');"
          "INSERT INTO login_history (id, success) VALUES ('lh', 1);"
          "INSERT INTO discovery_exports (id, title) VALUES ('de', 'Export');"
          "INSERT INTO users (id, username, password_hash) VALUES ('u', 'anna', 'x');");
  EXPECT_EQ(rows(c(), "SELECT criticality_tier FROM business_functions")[0][0], "3");
  EXPECT_EQ(rows(c(), "SELECT score, max_score FROM vendor_assessments")[0], (std::vector<std::string>{"0", "100"}));
  EXPECT_EQ(rows(c(), "SELECT method FROM login_history")[0][0], "password");
  EXPECT_EQ(rows(c(), "SELECT export_format FROM discovery_exports")[0][0], "json");
  EXPECT_EQ(rows(c(), "SELECT role FROM users")[0][0], "mitarbeiter");
  // Accepts an earlier time because the second may change between insert and check. The comparison
  // is by text, so it also fixes the format: on the same day "2026-01-01T10:00:00" sorts after
  // "2026-01-01 10:00:00", as T comes after the space, and would fail.
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM users WHERE created_at = datetime('now') OR created_at < datetime('now')"),
            1);
}

// One rule: setup prepares rows, then action must fail or succeed as refused says. An empty setup
// is skipped; a null check means nothing is counted, and left is then ignored.
struct FkCase {
  const char* name;
  const char* setup;
  const char* action;
  bool refused;
  const char* check;  // rows left afterwards (when allowed)
  int left;
};

// Besides foreign keys, the last two cases cover uniqueness: their action repeats the setup's
// insert and must be turned away.
TEST_F(NewVault, ForeignKeysCascadeOrRefuseAsDeclared) {
  const FkCase cases[] = {
      {"tenant still referenced by a credential", "INSERT INTO credentials (id, tenant_id, name) VALUES ('c', 't', 'x')",
       "DELETE FROM tenants WHERE id = 't'", true, nullptr, 0},
      {"ticket takes its messages",
       "INSERT INTO tickets (id, tenant_id, subject) VALUES ('k', 't', 's');"
       "INSERT INTO ticket_messages (id, ticket_id) VALUES ('m1', 'k'), ('m2', 'k')",
       "DELETE FROM tickets WHERE id = 'k'", false, "SELECT COUNT(*) FROM ticket_messages", 0},
      {"mail account still used by a ticket",
       "INSERT INTO email_accounts (id, label, imap_host, smtp_host, email_address, username)"
       " VALUES ('e', 'l', 'i', 's', 'a@b', 'u');"
       "INSERT INTO tickets (id, email_account_id, subject) VALUES ('k', 'e', 's')",
       "DELETE FROM email_accounts WHERE id = 'e'", true, nullptr, 0},
      {"service takes its assets and every dependency edge",
       "INSERT INTO services (id, name) VALUES ('s1', 'a'), ('s2', 'b'), ('s3', 'c');"
       "INSERT INTO service_assets (id, service_id, asset_type, asset_id) VALUES ('a1', 's1', 'infra', 'x');"
       "INSERT INTO service_dependencies (id, service_id, depends_on_service_id)"
       " VALUES ('d1', 's1', 's2'), ('d2', 's3', 's1'), ('d3', 's3', 's2')",
       "DELETE FROM services WHERE id = 's1'", false,
       "SELECT (SELECT COUNT(*) FROM service_assets) * 10 + (SELECT COUNT(*) FROM service_dependencies)", 1},
      {"vendor takes its assessments",
       "INSERT INTO vendors (id, name) VALUES ('v', 'n');"
       "INSERT INTO vendor_assessments (id, vendor_id, category) VALUES ('a', 'v', 'c')",
       "DELETE FROM vendors WHERE id = 'v'", false, "SELECT COUNT(*) FROM vendor_assessments", 0},
      {"business function takes its assets",
       "INSERT INTO business_functions (id, name) VALUES ('f', 'n');"
       "INSERT INTO function_assets (id, function_id, asset_type, asset_id) VALUES ('a', 'f', 't', 'x')",
       "DELETE FROM business_functions WHERE id = 'f'", false, "SELECT COUNT(*) FROM function_assets", 0},
      {"vulnerability takes its disclosures",
       "INSERT INTO vulnerabilities (id, tenant_id, software_name) VALUES ('v', 't', 'sw');"
       "INSERT INTO vulnerability_disclosures (id, vulnerability_id, disclosed_to) VALUES ('d', 'v', 'cert')",
       "DELETE FROM vulnerabilities WHERE id = 'v'", false, "SELECT COUNT(*) FROM vulnerability_disclosures", 0},
      {"AI system takes its decisions and risk assessments",
       "INSERT INTO ai_systems (id, name, purpose) VALUES ('ai', 'n', 'p');"
       "INSERT INTO ai_decisions (id, ai_system_id, decision_type) VALUES ('d', 'ai', 't');"
       "INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category) VALUES ('r', 'ai', 'c')",
       "DELETE FROM ai_systems WHERE id = 'ai'", false,
       "SELECT (SELECT COUNT(*) FROM ai_decisions) + (SELECT COUNT(*) FROM ai_risk_assessments)", 0},
      {"checklist with runs", "INSERT INTO investigation_checklists (id, name) VALUES ('cl', 'n');"
                              "INSERT INTO investigation_validations (id, checklist_id) VALUES ('iv', 'cl')",
       "DELETE FROM investigation_checklists WHERE id = 'cl'", true, nullptr, 0},
      {"infrastructure item used by a connection",
       "INSERT INTO infrastructure (id, tenant_id, name) VALUES ('i1', 't', 'a'), ('i2', 't', 'b');"
       "INSERT INTO infra_connections (id, tenant_id, from_id, to_id) VALUES ('ic', 't', 'i1', 'i2')",
       "DELETE FROM infrastructure WHERE id = 'i2'", true, nullptr, 0},
      {"infrastructure item used by a backup solution",
       "INSERT INTO infrastructure (id, tenant_id, name) VALUES ('i1', 't', 'a');"
       "INSERT INTO backup_solutions (id, tenant_id, infra_id, name) VALUES ('b', 't', 'i1', 'n')",
       "DELETE FROM infrastructure WHERE id = 'i1'", true, nullptr, 0},
      {"article with versions", "INSERT INTO kb_articles (id, title) VALUES ('a', 't');"
                                "INSERT INTO kb_article_versions (id, article_id, title, version) VALUES ('v', 'a', 't', 1)",
       "DELETE FROM kb_articles WHERE id = 'a'", true, nullptr, 0},
      {"credential for an unknown tenant", "", "INSERT INTO credentials (id, tenant_id, name) VALUES ('c', 'nobody', 'x')",
       true, nullptr, 0},
      {"second RMM job for the same tenant and connector",
       "INSERT INTO rmm_sync_jobs (tenant_id, connector) VALUES ('t', 'netbox')",
       "INSERT INTO rmm_sync_jobs (tenant_id, connector) VALUES ('t', 'netbox')", true, nullptr, 0},
      {"second API credential for a provider", "INSERT INTO external_api_credentials (provider) VALUES ('lexoffice')",
       "INSERT INTO external_api_credentials (provider) VALUES ('lexoffice')", true, nullptr, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The rollback lets the cases reuse ids such as 't', 'v' and 'k' without colliding. As nothing
    // is committed within a case, a refusal has to come from the statement itself, not from a
    // check put off until commit.
    auto fk_case = db::Savepoint::begin(c(), "fk_case");  // rolled back at the end of the case
    ASSERT_TRUE(fk_case) << fk_case.error();
    // Every case can count on tenant 't'; the case for an unknown tenant uses 'nobody' instead.
    exec_ok(c(), "INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')");
    if (*tc.setup) exec_ok(c(), tc.setup);
    auto r = c().exec(tc.action);
    EXPECT_EQ(!r, tc.refused) << (r ? "allowed" : r.error());
    if (!r) {
      // The shared ending of SQLite's "FOREIGN KEY constraint failed" and "UNIQUE constraint
      // failed" messages. It tells a real refusal from a mistyped column or table, which would
      // also make the action fail.
      EXPECT_NE(r.error().find("constraint failed"), std::string::npos) << r.error();
    }
    if (tc.check) {
      // In the service case, assets count ten and edges one. Deleting s1 removes a1, d1 (from s1)
      // and d2 (to s1) and leaves d3: 0 * 10 + 1 = 1. An asset left behind would give 11, and a
      // cascade from only one end of the edges 2.
      EXPECT_EQ(count(c(), tc.check), tc.left);
    }
  }
}

}  // namespace
}  // namespace brisel::test
