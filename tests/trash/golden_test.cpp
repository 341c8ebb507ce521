// Orders that stored data depends on, compared with files taken from the code
// as it was when the record types' lists became one catalogue: the trash
// snapshot of one full row of every trashable type, the version snapshot of
// every versioned type, the trash rows a tenant delete writes (in order) for a
// tenant with one record of every kind, and the canary probe's column order.
// BRISEL_WRITE_GOLDEN=1 rewrites the files instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "commands/tenants/tenants.hpp"
#include "commands/trash/versioning.hpp"
#include "db/field_key.hpp"
#include "fixture.hpp"
#include "support/build_paths.hpp"

namespace brisel::test {
namespace {

using namespace commands;

void compare_with_golden(const std::string& name, const std::string& actual) {
  const fs::path path = test_data_dir() / "catalogue" / name;
  if (const char* w = std::getenv("BRISEL_WRITE_GOLDEN"); w && std::string(w) == "1") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, read_file(path)) << name;
}

// The 22 trashable entity types, with their tables.
const std::vector<std::pair<std::string, std::string>> kTrashable = {
    {"tenant", "tenants"},
    {"credential", "credentials"},
    {"license", "licenses"},
    {"contract", "contracts"},
    {"infrastructure", "infrastructure"},
    {"infra_connection", "infra_connections"},
    {"document", "documents"},
    {"time_entry", "time_entries"},
    {"risk_assessment", "risk_assessments"},
    {"backup_solution", "backup_solutions"},
    {"problem", "problems"},
    {"dr_test", "dr_tests"},
    {"change_request", "change_requests"},
    {"business_function", "business_functions"},
    {"kb_article", "kb_articles"},
    {"ticket", "tickets"},
    {"invoice", "invoices"},
    {"vulnerability", "vulnerabilities"},
    {"email_account", "email_accounts"},
    {"vendor", "vendors"},
    {"service", "services"},
    {"incident_runbook", "incident_runbooks"},
};

class Golden : public TrashVault {
 protected:
  struct TableColumn {
    std::string name;
    std::string type;
  };
  std::vector<TableColumn> table_columns(const std::string& table) {
    std::vector<TableColumn> out;
    for (const auto& r : q("SELECT name, upper(type) FROM pragma_table_info('" + table + "') ORDER BY cid"))
      out.push_back({r[0], r[1]});
    return out;
  }

  // The id of a row of `table` that other rows may point at, inserted when
  // missing (a table without an id column gets one row).
  std::string parent_row(const std::string& table) {
    if (table == "tenants") return "t1";
    const std::string id = table + "-1";
    if (n("SELECT COUNT(*) FROM pragma_table_info('" + table + "') WHERE name = 'id'") == 0) {
      if (keyless_.insert(table).second) fill_row(table, id);
      return id;
    }
    if (n("SELECT COUNT(*) FROM " + table + " WHERE id = '" + id + "'") == 0) fill_row(table, id);
    return id;
  }
  std::set<std::string> keyless_;

  // One row with every column filled by a value that depends only on the
  // table and column: foreign keys name rows that exist, tenant_id is t1,
  // encrypted columns hold fixed bytes (the snapshots carry them as hex).
  void fill_row(const std::string& table, const std::string& id) {
    std::map<std::string, std::string> refs;
    for (const auto& r : q("SELECT \"from\", \"table\" FROM pragma_foreign_key_list('" + table + "')"))
      refs[r[0]] = r[1];
    std::string names, params;
    std::vector<std::function<void(db::Statement&, int)>> binds;
    int n = 0;
    for (const auto& c : table_columns(table)) {
      names += (n ? ", " : "") + c.name;
      params += (n ? ", ?" : "?") + std::to_string(n + 1);
      ++n;
      const std::string text = table + "." + c.name;
      const auto ref = refs.find(c.name);
      if (c.name == "id") {
        binds.push_back([id](db::Statement& st, int i) { st.bind(i, id); });
      } else if (c.name == "tenant_id") {
        binds.push_back([](db::Statement& st, int i) { st.bind(i, std::string("t1")); });
      } else if (ref != refs.end()) {
        const std::string target = ref->second == table ? id : parent_row(ref->second);
        binds.push_back([target](db::Statement& st, int i) { st.bind(i, target); });
      } else if (c.name.ends_with("_encrypted")) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        binds.push_back([bytes](db::Statement& st, int i) { st.bind(i, bytes); });
      } else if (c.type.find("INT") != std::string::npos) {
        binds.push_back([n](db::Statement& st, int i) { st.bind(i, std::int64_t{40 + n}); });
      } else if (c.type.find("REAL") != std::string::npos) {
        binds.push_back([n](db::Statement& st, int i) { st.bind(i, 0.5 + n); });
      } else {
        binds.push_back([text](db::Statement& st, int i) { st.bind(i, text); });
      }
    }
    auto st = conn().prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + params + ")");
    ASSERT_TRUE(st) << st.error();
    for (int i = 0; i < n; ++i) binds[static_cast<std::size_t>(i)](*st, i + 1);
    auto run = st->run();
    ASSERT_TRUE(run) << table << ": " << run.error();
  }

  void fill_tenant() {
    sql("DELETE FROM tenants WHERE id = 't1'");
    fill_row("tenants", "t1");
  }

  // Every trash row as "type|entity id|snapshot", in the order written.
  std::string trash_rows() {
    std::string out;
    for (const auto& r : q("SELECT entity_type, entity_id, entity_data FROM trash ORDER BY rowid"))
      out += r[0] + "|" + r[1] + "|" + trash_payload_text(r[2], key_) + "\n";
    return out;
  }
};

TEST_F(Golden, TrashAndVersionSnapshotsOfEveryType) {
  fill_tenant();
  std::string out;
  for (const auto& [word, table] : kTrashable) {
    SCOPED_TRACE(word);
    if (word == "tenant") continue;  // its snapshot is the tenant delete's first row
    const std::string id = parent_row(table);
    auto deleted = move_to_trash(conn(), key_, {word, id, std::nullopt, "", false, false});
    ASSERT_TRUE(deleted) << deleted.error();
    out += word + "|" + snapshot_columns(table) + "\n";
  }
  out += trash_rows();
  compare_with_golden("trash_snapshots.txt", out);

  std::string versions;
  for (const auto& word :
       {"tenant", "credential", "license", "contract", "document", "infrastructure", "risk_assessment"}) {
    SCOPED_TRACE(word);
    const std::string table(versioned_table(word).value()->table);
    const std::string id = parent_row(table);
    ASSERT_TRUE(record_entity_version(conn(), word, id, "golden"));
    const auto snap = q("SELECT snapshot FROM entity_versions WHERE entity_type = '" + std::string(word) +
                        "' AND entity_id = '" + id + "'");
    ASSERT_EQ(snap.size(), 1u);
    versions += std::string(word) + "|" + snap[0][0] + "\n";
  }
  compare_with_golden("version_snapshots.txt", versions);
}

TEST_F(Golden, TenantDeleteTrashesEveryRecordInItsOrder) {
  fill_tenant();
  for (const auto& r : q("SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND EXISTS (SELECT 1 FROM "
                         "pragma_table_info(m.name) WHERE name = 'tenant_id') ORDER BY m.name"))
    parent_row(r[0]);
  // The rows that records embed in their snapshots.
  for (const std::string table :
       {"ticket_messages", "sla_breaches", "kb_article_versions", "vulnerability_disclosures", "attachments"})
    parent_row(table);
  sql("UPDATE attachments SET entity_type = 'ticket_message', entity_id = 'ticket_messages-1'");
  sql("UPDATE legal_holds SET is_active = 0");
  const auto records = n("SELECT COUNT(*) FROM tickets") + n("SELECT COUNT(*) FROM credentials");
  ASSERT_EQ(records, 2);

  auto deleted = delete_tenant(app_, "t1");
  ASSERT_TRUE(deleted) << deleted.error();
  compare_with_golden("tenant_delete_trash.txt", trash_rows());
}

TEST_F(Golden, CanaryProbeOrder) {
  std::string out;
  for (const auto& p : db::field_key_probe_columns()) out += std::string(p.table) + "." + std::string(p.column) + "\n";
  compare_with_golden("probe_order.txt", out);
}

}  // namespace
}  // namespace brisel::test
