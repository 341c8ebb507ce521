// delete_infrastructure: the item, its connections and its backup links
// leave together, and come back through the trash.
#include "commands/trash/trash.hpp"
#include "db/row_ids.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

// Sets up one item to delete and one to survive. core_ has an outgoing, an incoming and a looping
// connection and two backups; edge_ has a loop and a backup of its own, which must come through
// untouched. The tests rely on these counts, for example 3 connections trashed and 1 left.
class Delete : public InfraVault {
 protected:
  void SetUp() override {
    // Has to run first, since it inserts the tenant t1 that the rows below refer to.
    InfraVault::SetUp();
    core_ = item("Core", {{"notes", "geheim"}, {"details_json", R"({"pos_x":1.0})"}});
    edge_ = item("Edge");
    out_ = link(core_, edge_, "fiber");
    in_ = link(edge_, core_);
    self_ = link(core_, core_, "usb");
    other_ = link(edge_, edge_);
    // The old updated_at shows later which backups the delete touched.
    sql("INSERT INTO backup_solutions (id, tenant_id, infra_id, name, updated_at) VALUES "
        "('bs-b', 't1', '" + core_ + "', 'Nightly', '2000-01-01 00:00:00'), "
        "('bs-a', 't1', '" + core_ + "', 'Weekly', '2000-01-01 00:00:00'), "
        "('bs-x', 't1', '" + edge_ + "', 'Edge backup', '2000-01-01 00:00:00')");
  }
  std::string core_, edge_, out_, in_, self_, other_;
};

TEST_F(Delete, TrashesConnectionsDetachesBackupsAndKeepsTheirIds) {
  // ASSERT, because the checks below read trash rows that exist only if the delete worked.
  ASSERT_EQ(ok("delete_infrastructure", args({{"id", core_}})), nullptr);

  const Json payload = Json::parse(trashed(core_));
  std::vector<std::string> keys;
  // Json iterates in the order of the text, so this sees the key order as it was written to the
  // trash.
  for (auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(payload["backup_solution_ids"].size(), 2u);
  EXPECT_EQ(payload["name"], "Core");
  EXPECT_EQ(payload["details_json"], R"({"pos_x":1.0})");
  EXPECT_EQ(trashed(core_), nlohmann::json::parse(trashed(core_)).dump());  // compact, keys sorted
  // quote() tells a NULL from a text, and the third column is 1 where updated_at has moved. Both
  // backups of core_ are detached and stamped; the one of edge_ keeps its link and its old time.
  EXPECT_EQ(q("SELECT id, quote(infra_id), updated_at != '2000-01-01 00:00:00' FROM backup_solutions ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"bs-a", "NULL", "1"}, {"bs-b", "NULL", "1"}, {"bs-x", "'" + edge_ + "'", "0"}}));

  // The loop matches core_ at both ends but is trashed once, hence 3 rows and not 4.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash WHERE entity_type = 'infra_connection'"), 3);
  for (const auto& c : {out_, in_, self_}) {
    const Json p = Json::parse(trashed(c));
    std::vector<std::string> members;
    for (auto& [k, v] : p.items()) members.push_back(k);
    // The exact list also shows that the payload has no members beyond the row's own columns, in
    // sorted order.
    EXPECT_EQ(members, (std::vector<std::string>{"connection_type", "created_at", "from_id", "id", "label",
                                                 "tenant_id", "to_id"}));
    EXPECT_EQ(p["label"], nullptr);
  }
  EXPECT_EQ(q("SELECT id FROM infra_connections"), (std::vector<std::vector<std::string>>{{other_}}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM infrastructure WHERE id = '" + core_ + "'"), 0);
  // One audit entry stands for the whole delete; the connections that went with it are not logged
  // separately.
  EXPECT_EQ(q("SELECT entity_type, entity_name FROM audit_log WHERE action = 'deleted'"),
            (std::vector<std::vector<std::string>>{{"infrastructure", "Core"}}));
  EXPECT_EQ(err("delete_infrastructure", args({{"id", core_}})), "Query returned no rows");

  // Back through the trash: the item re-links its backups, then its connections return.
  ASSERT_EQ(ok("restore_from_trash", args({{"trashId", one("SELECT id FROM trash WHERE entity_id = '" + core_ + "'")}})),
            "OK");
  // The ids kept in the payload's backup_solution_ids are what lets the restore find these two
  // again.
  EXPECT_EQ(n("SELECT COUNT(*) FROM backup_solutions WHERE infra_id = '" + core_ + "'"), 2);
  EXPECT_EQ(ok("get_infrastructure", args({{"tenantId", "t1"}}))[0]["notes"], "geheim");
  // Connections come after their item because the foreign keys need both ends to exist.
  for (const auto& c : {out_, in_, self_})
    ASSERT_EQ(ok("restore_from_trash", args({{"trashId", one("SELECT id FROM trash WHERE entity_id = '" + c + "'")}})),
              "OK");
  // The three restored ones plus other_, which never left.
  EXPECT_EQ(n("SELECT COUNT(*) FROM infra_connections"), 4);
}

TEST_F(Delete, AnItemWithoutBackupsKeepsThePlainSnapshot) {
  const std::string lone = item("Lone", {{"type", "dns"}});
  // Read before the delete, since the row is gone afterwards. The trash text must equal it, so an
  // item without backups gets no backup_solution_ids member.
  auto snapshot = commands::fetch_entity_snapshot(conn(), "infrastructure", lone);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(ok("delete_infrastructure", args({{"id", lone}})), nullptr);
  EXPECT_EQ(trashed(lone), *snapshot);
}

TEST_F(Delete, AFailureOrAHoldLeavesEverythingAsItWas) {
  // Counts rows in the tables a delete can change, so that a partly applied delete shows up as a
  // difference. The third count covers backup links, which are cleared and not removed.
  const auto state = [&] {
    return std::vector<std::int64_t>{n("SELECT COUNT(*) FROM trash"), n("SELECT COUNT(*) FROM infra_connections"),
                                     n("SELECT COUNT(*) FROM backup_solutions WHERE infra_id IS NOT NULL"),
                                     n("SELECT COUNT(*) FROM infrastructure"), n("SELECT COUNT(*) FROM audit_log")};
  };
  const auto before = state();
  // The item's own DELETE, or the one statement that removes its connections.
  for (const std::string table : {"infrastructure", "infra_connections"}) {
    // The trigger makes the chosen DELETE fail, and its message comes back as the command's error.
    // It has to be dropped before the next round, which reuses its name.
    sql("CREATE TEMP TRIGGER refuse BEFORE DELETE ON " + table + " BEGIN SELECT RAISE(ABORT, 'forced'); END");
    EXPECT_EQ(err("delete_infrastructure", args({{"id", core_}})), "forced") << table;
    // Whatever ran before the forced failure must have been undone, such as trash rows or detached
    // backups.
    EXPECT_EQ(state(), before) << table;
    sql("DROP TRIGGER refuse");
  }

  const std::string refusal = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";
  // The three values fill entity_type, entity_id and tenant_id: a hold on this item, one on its
  // tenant and one that names nothing and so covers everything. is_active is left to its default,
  // which counts as active.
  for (const std::string& hold : std::vector<std::string>{"'infrastructure', '" + core_ + "', NULL", "NULL, NULL, 't1'", "NULL, NULL, NULL"}) {
    sql("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id, tenant_id) VALUES ('h', 'x', 'y', " +
        hold + ")");
    EXPECT_EQ(err("delete_infrastructure", args({{"id", core_}})), refusal) << hold;
    EXPECT_EQ(state(), before);
    // Removed so that the next refusal can only come from its own hold.
    sql("DELETE FROM legal_holds");
  }
  EXPECT_EQ(err("delete_infrastructure", args({{"id", "ghost"}})), "Query returned no rows");
  // Comes last, because without the key the command is refused as locked. state() still works, as
  // it counts with plain SQL.
  drop_field_key();
  EXPECT_EQ(err("delete_infrastructure", args({{"id", core_}})), "E_AUTH: vault locked");
  EXPECT_EQ(state(), before);
}

// The connections' payloads are written without building a JSON value each:
// for every kind of label the text is still what the JSON writer makes of the
// row (escapes, UTF-8, a missing label), and a label that is no UTF-8 fails
// the delete with the writer's own refusal.
TEST_F(Delete, ConnectionPayloadsAreTheJsonWritersTextForEveryLabel) {
  const std::string hub = item("Hub");
  // Nine labels: plain, empty, those JSON has to escape, and those it leaves alone, such as the
  // slash, the 0x7f byte and the non-ASCII letters.
  const std::vector<std::string> labels = {
      "Port 1",      "",        "say \"hi\"", "back\\slash",           "tab\tnew\nline\r",
      "ctl\x01\x1f", "del\x7f", "/slash/",    "Gr\u00fc\u00dfe \u2713"};
  // Odd rows leave the hub and even rows arrive at it, so both directions are collected.
  for (std::size_t i = 0; i < labels.size(); ++i)
    ASSERT_TRUE(
        conn().execute("INSERT INTO infra_connections (id, tenant_id, from_id, to_id, label) "
                       "VALUES (?1, 't1', ?2, ?3, ?4)",
                       "c" + std::to_string(i), i % 2 ? hub : core_, i % 2 ? core_ : hub, labels[i]));
  // A loop on the hub without a label, which must become a JSON null; the quotes in
  // connection_type need escaping as well.
  sql("INSERT INTO infra_connections (id, tenant_id, from_id, to_id, connection_type) "
      "VALUES ('c-null', 't1', '" +
      hub + "', '" + hub + "', 'wifi \"5G\"')");
  // Built before the delete, from the rows as the database holds them.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& r : q("SELECT id, tenant_id, from_id, to_id, connection_type, quote(label), created_at, label "
                         "FROM infra_connections WHERE from_id = '" +
                         hub + "' OR to_id = '" + hub + "'")) {
    // quote() yields a bare NULL just for a missing label. A label with the text NULL would come
    // back in quotes, so the two cannot be confused.
    const nlohmann::json label = r[5] == "NULL" ? nlohmann::json() : nlohmann::json(r[7]);
    // nlohmann::json sorts its keys on output, so the order written here does not matter.
    const nlohmann::json payload = {{"id", r[0]},        {"tenant_id", r[1]},       {"from_id", r[2]},
                                    {"to_id", r[3]},     {"connection_type", r[4]}, {"label", label},
                                    {"created_at", r[6]}};
    expected.emplace_back(r[0], payload.dump());
  }
  // Nine labels and the unlabelled loop make 10; a query that missed some would otherwise weaken
  // the comparison unnoticed.
  ASSERT_EQ(expected.size(), labels.size() + 1);

  ASSERT_EQ(ok("delete_infrastructure", args({{"id", hub}})), nullptr);
  for (const auto& [id, text] : expected) EXPECT_EQ(trashed(id), text) << id;

  // Last: the dispatcher answers an exception as an internal failure and
  // closes the vault.
  sql("INSERT INTO infra_connections (id, tenant_id, from_id, to_id, label) "
      "VALUES ('c-bad', 't1', '" +
      edge_ + "', '" + edge_ + "', CAST(X'C328' AS TEXT))");
  // The message is taken from the library itself, so the check does not depend on its wording.
  std::string writer_refusal;
  try {
    (void)nlohmann::json(std::string("\xC3\x28")).dump();
  } catch (const std::exception& e) {
    writer_refusal = e.what();
  }
  EXPECT_EQ(err("delete_infrastructure", args({{"id", edge_}})), "E_INTERNAL: " + writer_refusal);
}

using RowIds = InfraVault;

TEST_F(RowIds, SkipIdsThatAreNoTextAndNeverFail) {
  auto& c = conn();
  // The column has no declared type, so SQLite keeps 7 as an integer instead of turning it into
  // text.
  sql("CREATE TEMP TABLE r (id); INSERT INTO r VALUES ('a'), (NULL), (7), ('b')");
  auto st = c.prepare("SELECT id FROM r ORDER BY rowid");
  ASSERT_TRUE(st);
  // The NULL and the integer are passed over without ending the loop, since 'b' comes after them;
  // the order of the rows is kept.
  EXPECT_EQ(db::collect_row_ids(*st), (std::vector<std::string>{"a", "b"}));
  auto none = c.prepare("SELECT 1 AS other");
  EXPECT_TRUE(db::collect_row_ids(*none).empty());
}

}  // namespace
}  // namespace brisel::test
