// The indexes behind the everyday reads: every listing and lookup that
// filters by tenant or by parent record finds its rows through an index, and
// a vault made before those indexes gains them on its next open.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "db/migrations/migrations.hpp"
#include "test_vault.hpp"

namespace brisel::test {
namespace {

// Tables that stay small whatever the vault holds (settings, accounts, rules,
// categories, one row per e-discovery export a person made): scanning them
// costs nothing worth an index.
const std::set<std::string> kSmallTables = {
    "settings",    "email_accounts", "time_categories",          "templates",        "users",
    "legal_holds", "rmm_sync_jobs",  "external_api_credentials", "discovery_exports"};

// One statement and the label that SCOPED_TRACE prints when its plan is wrong. Other tests pick
// entries of kStatements by position (9, 10 and 15), so a new case belongs at the end of the
// array; one put in earlier would silently point those tests at other statements.
struct PlanCase {
  const char* name;
  const char* sql;
};

// The statements as the commands run them (parameters left unbound).
const PlanCase kStatements[] = {
    {"credentials of a tenant",
     "SELECT id, name FROM credentials WHERE tenant_id = ?1 ORDER BY last_used DESC NULLS LAST, name ASC"},
    {"licences of a tenant", "SELECT id, software_name FROM licenses WHERE tenant_id = ?1"},
    {"contracts of a tenant", "SELECT id FROM contracts WHERE tenant_id = ?1"},
    {"infrastructure of a tenant",
     "SELECT id, name FROM infrastructure WHERE tenant_id = ?1 ORDER BY type ASC, name ASC"},
    {"connections of a tenant",
     "SELECT id, tenant_id, from_id, to_id, connection_type, label, created_at FROM infra_connections "
     "WHERE tenant_id = ?1"},
    {"connections of an item (either end)",
     "SELECT id, tenant_id, from_id, to_id, connection_type, label, created_at FROM infra_connections "
     "WHERE from_id = ?1 OR to_id = ?1"},
    {"backups of an item", "SELECT id FROM backup_solutions WHERE infra_id = ?1"},
    {"backup links of a deleted item",
     "UPDATE backup_solutions SET infra_id = NULL, updated_at = datetime('now') WHERE infra_id = ?1"},
    {"documents of a tenant",
     "SELECT id, title, content_encrypted FROM documents WHERE tenant_id = ?1 ORDER BY updated_at DESC"},
    {"attachments of a record",
     "SELECT id, entity_type, entity_id, file_name, file_path, file_size, mime_type, checksum, created_at "
     "FROM attachments WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY created_at ASC"},
    {"ticket thread with attachment counts",
     "SELECT tm.id, tm.body_encrypted, (SELECT COUNT(*) FROM attachments WHERE entity_type = 'ticket_message' AND "
     "entity_id = tm.id) AS att_count, tm.message_hash FROM ticket_messages tm WHERE tm.ticket_id = ?1 "
     "ORDER BY tm.created_at ASC, tm.rowid ASC"},
    {"tickets of a tenant with message counts",
     "SELECT tk.id, t.name, (SELECT COUNT(*) FROM ticket_messages WHERE ticket_id = tk.id) AS msg_count "
     "FROM tickets tk LEFT JOIN tenants t ON tk.tenant_id = t.id WHERE 1=1 AND tk.tenant_id = ?1 "
     "ORDER BY tk.updated_at DESC"},
    {"attachments of a deleted ticket's messages",
     "SELECT id FROM attachments WHERE entity_type = 'ticket_message' AND entity_id IN "
     "(SELECT id FROM ticket_messages WHERE ticket_id = ?1)"},
    {"breaches of a deleted ticket", "DELETE FROM sla_breaches WHERE ticket_id = ?1"},
    {"breaches of a tenant",
     "SELECT b.id, t.subject FROM sla_breaches b JOIN tickets t ON t.id = b.ticket_id WHERE t.tenant_id = ?1 "
     "ORDER BY b.breached_at DESC"},
    {"references of a reply",
     "SELECT message_id FROM ticket_messages WHERE ticket_id = ?1 AND message_id IS NOT NULL ORDER BY created_at"},
    {"mail already taken in", "SELECT EXISTS(SELECT 1 FROM ticket_messages WHERE message_id = ?1) AS ex"},
    {"thread of a reply", "SELECT ticket_id FROM ticket_messages WHERE message_id = ?1 LIMIT 1"},
    {"time entries of a tenant",
     "SELECT te.id, t.name, tc.name FROM time_entries te JOIN tenants t ON t.id = te.tenant_id "
     "LEFT JOIN time_categories tc ON tc.id = te.category_id WHERE te.tenant_id = ?1 ORDER BY te.started_at DESC"},
    {"time summary of a month",
     "SELECT COALESCE(tc.name, 'Sonstige'), SUM(te.duration_seconds) FROM time_entries te "
     "LEFT JOIN time_categories tc ON te.category_id = tc.id "
     "WHERE te.tenant_id = ?1 AND te.started_at >= ?2 AND te.started_at < ?3 GROUP BY COALESCE(tc.name, 'Sonstige')"},
    {"unbilled entries of a tenant",
     "SELECT id, task, started_at, duration_seconds, hourly_rate FROM time_entries "
     "WHERE tenant_id = ?1 AND invoice_id IS NULL AND stopped_at IS NOT NULL ORDER BY started_at ASC"},
    {"entries of an invoice",
     "SELECT task, started_at, duration_seconds, hourly_rate FROM time_entries WHERE invoice_id = ?1 "
     "ORDER BY started_at ASC"},
    {"invoice with its entry count",
     "SELECT i.id, t.name, (SELECT COUNT(*) FROM time_entries WHERE invoice_id = i.id) AS ec "
     "FROM invoices i JOIN tenants t ON i.tenant_id = t.id WHERE i.id = ?1"},
    {"invoices of a tenant",
     "SELECT i.id, t.name FROM invoices i JOIN tenants t ON i.tenant_id = t.id WHERE i.tenant_id = ?1 "
     "ORDER BY i.created_at DESC"},
    {"entries of a deleted invoice",
     "UPDATE time_entries SET invoice_id = NULL, invoiced_at = NULL WHERE invoice_id = ?1"},
    {"blocks of a timer",
     "SELECT started_at, stopped_at, duration_seconds FROM timer_blocks WHERE timer_id = ?1 ORDER BY started_at ASC"},
    {"articles of a tenant or the shared ones",
     "SELECT id, title FROM kb_articles WHERE (?1 IS NULL AND tenant_id IS NULL) OR tenant_id = ?1 "
     "ORDER BY updated_at DESC"},
    {"versions of an article",
     "SELECT version, title, created_at FROM kb_article_versions WHERE article_id = ?1 ORDER BY version DESC"},
    {"versions of a record",
     "SELECT id, version, changed_fields, snapshot, created_at FROM entity_versions "
     "WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY version DESC"},
    {"next version of a record",
     "SELECT COALESCE(MAX(version), 0) + 1 FROM entity_versions WHERE entity_type = ?1 AND entity_id = ?2"},
    {"audit entries of a record", "SELECT id, action FROM audit_log WHERE entity_type = ?1 AND entity_id = ?2"},
    {"field reads of a record",
     "SELECT id, field_name FROM field_access_log WHERE entity_type = ?1 AND entity_id = ?2 "
     "ORDER BY accessed_at DESC, rowid DESC LIMIT 100"},
    {"risks of a tenant", "SELECT id, risk_name FROM risk_assessments WHERE tenant_id = ?1"},
    {"backups of a tenant", "SELECT id, name FROM backup_solutions WHERE tenant_id = ?1"},
    {"synced items of a tenant",
     "SELECT sync_id, id, details_json FROM infrastructure WHERE tenant_id = ?1 AND substr(sync_id, 1, ?2) = ?3 "
     "ORDER BY rowid"},
};

// The tables a plan reads in full ("SCAN x", with or without an index to
// walk), by their names rather than the statement's aliases.
std::vector<std::string> scanned_tables(db::Connection& c, const std::string& sql) {
  // Maps each name a plan may print to the real table. For "FROM time_entries te JOIN tenants t"
  // it holds time_entries and te, both giving time_entries, and tenants and t, both giving
  // tenants.
  std::map<std::string, std::string> alias;
  // Finds tables anywhere in the text, subqueries included; DELETE is covered by its FROM. The
  // lookahead keeps a keyword after the table from passing as its alias: in "UPDATE
  // backup_solutions SET" the second group stays unmatched. Aliases in the statements must be
  // letters only and must not begin with one of the listed keywords.
  static const std::regex kFrom(R"((?:FROM|JOIN|UPDATE)\s+([a-z_]+)(?:\s+(?!WHERE|ON|SET|JOIN|LEFT|ORDER)([a-z]+))?)",
                                std::regex::icase);
  for (std::sregex_iterator it(sql.begin(), sql.end(), kFrom), end; it != end; ++it) {
    alias[(*it)[1]] = (*it)[1];
    if ((*it)[2].matched) alias[(*it)[2]] = (*it)[1];
  }
  // A table scanned at two places of a plan appears twice, in plan order, which matters to the
  // tests that compare the whole vector.
  std::vector<std::string> out;
  // Case matters here, unlike in kFrom: a SELECT without a FROM, such as the outer one of "mail
  // already taken in", can be reported as "SCAN CONSTANT ROW", and the capitals keep that from
  // being taken for a table.
  static const std::regex kScan(R"(^SCAN ([a-z_]+))");
  // EXPLAIN QUERY PLAN only plans the statement, so unbound parameters do no harm and the UPDATE
  // and DELETE cases change nothing. Its columns are id, parent, notused and detail; r[3] is the
  // detail text.
  for (const auto& r : rows(c, "EXPLAIN QUERY PLAN " + sql)) {
    std::smatch m;
    if (!std::regex_search(r[3], m, kScan)) continue;
    const auto a = alias.find(m[1]);
    // A name the text search did not find is reported as the plan prints it, so an unresolved
    // alias still fails a test instead of vanishing.
    out.push_back(a == alias.end() ? std::string(m[1]) : a->second);
  }
  return out;
}

// Every test starts with a vault that was created and closed again, so its own open_vault is the
// second open. Connections are locals of the tests and are therefore closed before the fixture
// removes the folder.
class QueryPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)create_vault(path_, key_);  // the late tables' indexes come with the second open
  }
  // Must stay above path_, whose initialiser uses it.
  TempDir dir_;
  core::Key32 key_ = core::random_key();
  fs::path path_ = dir_ / "brisel.db";
};

// Scans of the tables in kSmallTables are allowed, for example of time_categories in the time
// summary. A failure does not stop the loop, so one run names every offending statement.
TEST_F(QueryPlans, TenantAndParentLookupsNeverScanAGrowingTable) {
  auto c = open_vault(path_, key_);
  for (const auto& tc : kStatements) {
    SCOPED_TRACE(tc.name);
    for (const auto& table : scanned_tables(c, tc.sql))
      EXPECT_TRUE(kSmallTables.contains(table)) << "full scan of " << table << " in: " << tc.sql;
  }
}

// Every table that holds a tenant's rows: a register's listing, the export's
// sections and the tenant delete read each of them by tenant.
std::vector<std::string> tenant_tables(db::Connection& c) {
  // Asks the schema itself, so a table added later with a tenant_id column is checked without
  // touching this test. Small tables are dropped here: rmm_sync_jobs has a tenant_id but may be
  // scanned.
  std::vector<std::string> out;
  for (const auto& r : rows(c,
                            "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND EXISTS "
                            "(SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'tenant_id') ORDER BY m.name"))
    if (!kSmallTables.contains(r[0])) out.push_back(r[0]);
  return out;
}

TEST_F(QueryPlans, EveryTenantsRowsAreFoundThroughAnIndex) {
  auto c = open_vault(path_, key_);
  const auto tables = tenant_tables(c);
  // The registers among them, so that the list above cannot silently shrink.
  for (const char* t : {"vulnerabilities", "problems", "change_requests", "dr_tests", "business_functions",
                        "compliance_reports", "risk_assessments", "backup_solutions", "credentials"})
    EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end()) << t;
  for (const auto& table : tables) {
    SCOPED_TRACE(table);
    // A listing's form: its own columns and order come after the same lookup.
    const std::string sql = "SELECT * FROM " + table + " WHERE tenant_id = ?1";
    // Stricter than the check over kStatements: no scan at all is accepted, because tenant_tables
    // has already left out the small tables.
    EXPECT_EQ(scanned_tables(c, sql), std::vector<std::string>{}) << sql;
  }
}

// The counter-test for scanned_tables: if the wording of the plans changed so that kScan matched
// nothing, the tests above would pass without checking anything, and this one would fail.
TEST_F(QueryPlans, TheCheckSeesAScanWhereAnIndexIsMissing) {
  auto c = open_vault(path_, key_);
  exec_ok(c, "DROP INDEX idx_attachments_entity");
  EXPECT_EQ(scanned_tables(c, kStatements[9].sql), std::vector<std::string>{"attachments"});
  // Here the scan sits in the subquery that counts attachments per message. The outer read of
  // ticket_messages, printed as tm, still uses its index and so must not be listed.
  EXPECT_EQ(scanned_tables(c, kStatements[10].sql), (std::vector<std::string>{"attachments"}));
}

// A ticket's thread (thousands of messages of kilobytes each) and a reply's
// references come in their order along the thread's index: the engine's
// sorter would copy every row into memory of its own first.
TEST_F(QueryPlans, TheThreadIsReadInItsOrderWithoutSorting) {
  auto c = open_vault(path_, key_);
  for (const auto* tc : {&kStatements[10], &kStatements[15]}) {
    SCOPED_TRACE(tc->name);
    std::string plan;
    for (const auto& r : rows(c, std::string("EXPLAIN QUERY PLAN ") + tc->sql)) plan += r[3] + "; ";
    // "(ticket_id=?)" shows that the index is entered at one ticket. For the rows to come out
    // sorted, created_at has to follow ticket_id in the index; the thread's last sort key, rowid,
    // needs no column, as SQLite ends each index entry with it.
    EXPECT_NE(plan.find("USING INDEX idx_ticket_messages_thread (ticket_id=?)"), std::string::npos) << plan;
    // SQLite reports a separate sort step as "USE TEMP B-TREE FOR ORDER BY".
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

TEST_F(QueryPlans, AnExistingVaultGainsTheLookupIndexesOnItsNextOpen) {
  // Both ends of a connection have their own index because SQLite can answer "from_id = ?1 OR
  // to_id = ?1" through indexes only if each side of the OR has one.
  const char* kAdded[] = {
      "idx_attachments_entity",     "idx_time_entries_invoice",      "idx_ticket_messages_msgid",
      "idx_infra_connections_from", "idx_infra_connections_to",      "idx_backup_solutions_infra",
      "idx_sla_breaches_ticket",    "idx_backup_solutions_tenant",   "idx_ticket_messages_thread",
      "idx_vulnerabilities_tenant", "idx_problems_tenant",           "idx_change_requests_tenant",
      "idx_dr_tests_tenant",        "idx_business_functions_tenant", "idx_compliance_reports_tenant"};
  {
    // The block closes this connection at its end, so that the open below is a true next open of
    // the file.
    auto c = open_vault(path_, key_);
    exec_ok(c,
            "INSERT INTO tenants (id, name) VALUES ('t', 'Kunde');"
            "INSERT INTO time_entries (id, tenant_id, task, started_at, invoice_id) "
            "VALUES ('e', 't', 'Wartung', '2026-01-01T10:00:00+00:00', 'inv')");
    // There is no IF EXISTS, so this also proves that each index was there after the second open;
    // a missing one is reported as a failed statement.
    for (const char* name : kAdded) exec_ok(c, std::string("DROP INDEX ") + name);
    // join puts ',' between the names and the outer quotes close the list, giving 'a','b' for two
    // names. The IN list does the selecting; the LIKE only narrows it further.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_%' AND name IN ('" +
                           join(std::vector<std::string>(std::begin(kAdded), std::end(kAdded)), "','") + "')"),
              0);
  }
  auto c = open_vault(path_, key_);
  for (const char* name : kAdded)
    EXPECT_EQ(
        count(c, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '") + name + "'"), 1)
        << name;
  // The entry was written before its index was dropped, so the rebuilt idx_time_entries_invoice
  // has to cover rows that already existed.
  EXPECT_EQ(rows(c, "SELECT id FROM time_entries WHERE invoice_id = 'inv'"),
            (std::vector<std::vector<std::string>>{{"e"}}));
}

}  // namespace
}  // namespace brisel::test
