// The schema guard: every table and column of a new vault against the entity
// catalogue (db/entities.hpp). A migration that adds a sealed column, a
// column to a restorable table or a table with a tenant_id fails here with a
// message that names the row to mend, instead of a password change that
// leaves a value under the old key, a restore that drops a column or a tenant
// delete that leaves rows behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "db/entities.hpp"
#include "db/field_key.hpp"
#include "test_vault.hpp"

namespace brisel::test {
namespace {

using Schema = std::map<std::string, std::vector<std::string>>;  // table → columns in order

Schema read_schema(db::Connection& c) {
  Schema out;
  for (const auto& t : rows(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
    for (const auto& col : rows(c, "SELECT name FROM pragma_table_info('" + t[0] + "') ORDER BY cid"))
      out[t[0]].push_back(col[0]);
  return out;
}

bool has(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::string row_of(std::string_view table) { return "the row of " + std::string(table) + " in src/db/entities.cpp"; }

// Every disagreement between the schema and the catalogue, one message each.
std::vector<std::string> catalogue_faults(const Schema& schema) {
  std::vector<std::string> faults;
  auto fault = [&](std::string text) { faults.push_back(std::move(text)); };

  // The tenant merge, the delete's hold check and its clean-ups of audit
  // entries and versions reach exactly the tables db::tenant_tables() names.
  const auto tenant_tables = db::tenant_tables();
  for (const auto& [table, columns] : schema) {
    const db::Entity* e = db::entity_by_table(table);
    for (const auto& c : columns) {
      if (!c.ends_with("_encrypted")) continue;
      const bool sealed =
          e && e->reseal != db::Reseal::None &&
          std::any_of(e->encrypted.begin(), e->encrypted.end(), [&](const db::Encrypted& x) { return x.column == c; });
      if (!sealed)
        fault(table + "." + c + " is a sealed column no password change re-encrypts: add it to `encrypted` of " +
              (e ? row_of(table) : "a new row for " + table + " in src/db/entities.cpp") + " (with `reseal`)");
    }
    const bool reached =
        std::any_of(tenant_tables.begin(), tenant_tables.end(), [&](const db::Entity* t) { return t->table == table; });
    if (has(columns, "tenant_id") && !(reached && e->tenant_column == "tenant_id" &&
                                       (e->cascade.step != db::CascadeStep::None || !e->cascade.kept_reason.empty())))
      fault(table +
            " has a tenant_id but the tenant merge, the hold check and the tenant delete's clean-ups do not reach "
            "it: give " +
            (e ? row_of(table) : "a new row for " + table + " in src/db/entities.cpp") +
            " `tenant_column` and a `cascade` place, or a `kept_reason` for leaving its rows");
  }

  std::set<std::string> words;
  std::set<int> places, probes;
  for (const auto& e : db::entities()) {
    const std::string table(e.table);
    const auto found = schema.find(table);
    if (found == schema.end()) {
      fault(table + " has a catalogue row but is not in the schema");
      continue;
    }
    const auto& columns = found->second;
    if (!e.word.empty() && !words.insert(std::string(e.word)).second) fault(std::string(e.word) + " names two rows");
    if (!has(columns, e.key)) fault(table + ": key column " + std::string(e.key) + " is not in the schema");
    if (!e.tenant_column.empty() && !has(columns, e.tenant_column))
      fault(table + ": tenant column " + std::string(e.tenant_column) + " is not in the schema");

    // The restore writes back every column of a restorable record and of the
    // rows its snapshot embeds, or the row says why one is left out.
    const db::Entity* owner = e.embedded_in.empty() ? &e : db::entity_by_table(e.embedded_in);
    if (!e.embedded_in.empty() && (!owner || e.member.empty()))
      fault(table + ": embedded in " + std::string(e.embedded_in) + ", which has no row, or without a member");
    if (owner && owner->restorable) {
      std::set<std::string> listed;
      for (const auto& c : e.columns) {
        if (!listed.insert(std::string(c.name)).second) fault(table + "." + std::string(c.name) + " is listed twice");
        if (!has(columns, c.name)) fault(table + "." + std::string(c.name) + " is restored but not in the schema");
        if ((c.restore == db::RestoreAs::Hex) != c.name.ends_with("_encrypted"))
          fault(table + "." + std::string(c.name) +
                ": only `_encrypted` columns are restored (and snapshotted) as hex");
      }
      for (const auto& l : e.left_out) {
        if (l.reason.empty()) fault(table + "." + std::string(l.column) + " is left out without a reason");
        if (!listed.insert(std::string(l.column)).second)
          fault(table + "." + std::string(l.column) + " is both restored and left out");
      }
      for (const auto& c : columns)
        if (!listed.contains(c))
          fault(table + "." + c + " is neither restored nor left out: add it to `columns` of " + row_of(table) +
                " (its place there is its place in the snapshot), or to `left_out` with the reason");
    }
    if ((e.shared_snapshot || e.fetchable) && !e.restorable)
      fault(table + ": the shared delete snapshots it, but nothing restores it");

    for (const auto& v : e.versioned)
      if (!has(columns, v)) fault(table + "." + std::string(v) + " is versioned but not in the schema");
    for (const auto& c : e.encrypted) {
      if (!has(columns, c.column)) fault(table + "." + std::string(c.column) + " is sealed but not in the schema");
      if (!c.replaces.empty() && !has(columns, c.replaces))
        fault(table + "." + std::string(c.column) + " replaces " + std::string(c.replaces) + ", not in the schema");
      if (c.probe != 0 && !probes.insert(c.probe).second) fault("probe place " + std::to_string(c.probe) + " twice");
    }
    if (!e.encrypted.empty() && (e.reseal == db::Reseal::None || e.reseal_name.empty()))
      fault(table + " has sealed columns but no `reseal` walk or `reseal_name`");

    if (e.cascade.step != db::CascadeStep::None) {
      if (e.tenant_column.empty()) fault(table + " is in the tenant delete's cascade without a tenant column");
      if (!places.insert(e.cascade.place).second) fault(table + ": cascade place taken twice");
      const bool trashes = e.cascade.step != db::CascadeStep::DeleteOnly;
      if (trashes && e.word.empty()) fault(table + " goes to the trash with its tenant but has no entity-type word");
    }
  }
  // The first thirteen probe places stay as they are: 1 … 13, each once.
  if (probes != std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})
    fault("the canary probe's first thirteen places are not 1 … 13");
  if (!places.empty() && (*places.begin() != 1 || *places.rbegin() != static_cast<int>(places.size())))
    fault("the tenant delete's cascade places are not 1 … n");
  return faults;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { conn_.emplace(copy_of_new_vault(dir_ / "brisel.db")); }
  db::Connection& c() { return *conn_; }
  TempDir dir_;
  std::optional<db::Connection> conn_;
};

TEST_F(Catalogue, AccountsForEveryTableAndColumnOfTheSchema) {
  const auto faults = catalogue_faults(read_schema(c()));
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// A schema change that no row accounts for fails with a message naming what
// to add (done on a copy of the schema).
TEST_F(Catalogue, AColumnOrTableNoRowAccountsForIsNamed) {
  struct Case {
    const char* change;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"ALTER TABLE tickets ADD COLUMN summary_encrypted BLOB",
       {"tickets.summary_encrypted is a sealed column no password change re-encrypts: add it to `encrypted` of the "
        "row of tickets in src/db/entities.cpp (with `reseal`)",
        "tickets.summary_encrypted is neither restored nor left out: add it to `columns` of the row of tickets in "
        "src/db/entities.cpp (its place there is its place in the snapshot), or to `left_out` with the reason"}},
      {"CREATE TABLE supplier_audits (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id))",
       {"supplier_audits has a tenant_id but the tenant merge, the hold check and the tenant delete's clean-ups do "
        "not reach it: give a new row for supplier_audits in src/db/entities.cpp `tenant_column` and a `cascade` "
        "place, or a `kept_reason` for leaving its rows"}},
      // A table of the catalogue gaining a tenant column its row does not name.
      {"ALTER TABLE external_api_credentials ADD COLUMN tenant_id TEXT REFERENCES tenants(id)",
       {"external_api_credentials has a tenant_id but the tenant merge, the hold check and the tenant delete's "
        "clean-ups do not reach it: give the row of external_api_credentials in src/db/entities.cpp `tenant_column` "
        "and a `cascade` place, or a `kept_reason` for leaving its rows"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.change);
    TempDir dir;
    auto copy = copy_of_new_vault(dir / "brisel.db");
    exec_ok(copy, k.change);
    EXPECT_EQ(catalogue_faults(read_schema(copy)), k.expected);
  }
}

}  // namespace
}  // namespace brisel::test
