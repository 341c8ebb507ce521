// import_execute through the dispatcher: the run's counters and notes, row
// failures and their savepoints (batches answering as a savepoint per row
// does), duplicates, metadata sheets, the commit
// failure, and the database held for the whole run.
#include "commands/import/execute/execute.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "db/savepoint.hpp"

#include "import_vault.hpp"

namespace brisel::test {
namespace {

const Json kCredMap = ImportVault::mapping_list({{"Name", "Title"}, {"User", "Username"}, {"Passwort", "Password"}});

class ImportExecute : public ImportVault {};

TEST_F(ImportExecute, EmptySheetListCommitsAndRecordsZeros) {
  const std::string path = csv("leer.csv", "Name,User,Passwort\nA,a,pw\n");
  const Json r = run(path, Json::array(), options());
  EXPECT_EQ(
      r.dump(),
      R"({"import_id":"imp-1","total":0,"imported":0,"skipped":0,"duplicates":0,"errors":[],"skipped_details":[]})");
  EXPECT_EQ(text("SELECT file_name || '|' || format || '|' || records_total || records_imported || records_skipped || "
                 "'|' || column_mapping FROM imports WHERE id = 'imp-1'"),
            "leer.csv|csv|000|[]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants"), 0);
  // A successful run empties the reader's cache.
  EXPECT_FALSE(app_.import_cache.lock().value()->has_value());
}

TEST_F(ImportExecute, SelectWithoutTenantSkipsEveryRowAndStillCommits) {
  const std::string path = csv("s.csv", "Name,User,Passwort\nA,a,pw\nB,b,pw\n");
  const Json r = run(path, sheets(kCredMap), options({{"assign_mode", "select"}}));
  EXPECT_EQ(r["errors"].dump(), R"(["Zeile 1: NO_TENANT_SELECTED","Zeile 2: NO_TENANT_SELECTED"])");
  EXPECT_EQ(r["skipped_details"][1].dump(), R"({"row":2,"name":"B","reason":"error: NO_TENANT_SELECTED"})");
  EXPECT_EQ(text("SELECT records_total || '/' || records_imported || '/' || records_skipped FROM imports"), "2/0/2");
  // The mapping is recorded compactly as sent.
  EXPECT_EQ(text("SELECT column_mapping FROM imports"),
            R"([{"sheet_name":"Sheet1","mappings":[{"source_header":"Name","target_field":"Title","confidence":1.0},)"
            R"({"source_header":"User","target_field":"Username","confidence":1.0},)"
            R"({"source_header":"Passwort","target_field":"Password","confidence":1.0}]}])");
}

TEST_F(ImportExecute, AFailingRowLeavesItsNeighboursWritten) {
  // The middle row names no client and falls back to a tenant id that does
  // not exist: its INSERT fails on the foreign key.
  const std::string path = csv("m.csv", "Kunde,Name,User,Passwort\nAcme,A,a,pw\n,B,b,pw\nAcme,C,c,pw\n");
  const Json m =
      mapping_list({{"Kunde", "ClientName"}, {"Name", "Title"}, {"User", "Username"}, {"Passwort", "Password"}});
  std::vector<std::string> steps;
  imports::set_import_fault_for_tests([&](std::string_view step) -> std::optional<std::string> {
    steps.emplace_back(step);
    return std::nullopt;
  });
  const Json r = run(path,
                     Json::array({{{"sheet_name", "Sheet1"}, {"mappings", m}},
                                  {{"sheet_name", "Sheet1"}, {"mappings", m}},
                                  {{"sheet_name", "SHEET1"}, {"mappings", m}}}),
                     options({{"assign_mode", "auto"}, {"tenant_id", "t-missing"}}));
  EXPECT_EQ(r["total"], 6);  // listed twice: counted twice; the other-case name is not found
  EXPECT_EQ(r["imported"], 4);
  EXPECT_EQ(r["skipped"], 2);
  EXPECT_EQ(r["errors"].dump(),
            R"(["Zeile 2: FOREIGN KEY constraint failed","Zeile 2: FOREIGN KEY constraint failed"])");
  EXPECT_EQ(r["skipped_details"][0]["row"], 2);
  EXPECT_EQ(r["skipped_details"][1]["row"], 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE name IN ('A', 'C')"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE name = 'Acme' AND import_id = 'imp-1'"), 1);
  // The batch meets the failing row, is rolled back and redone up to it one
  // savepoint per row; the last row, a batch of one, has its own. Names
  // restart with each sheet.
  std::string seen;
  for (const auto& s : steps) seen += s + ";";
  const std::string sheet =
      "savepoint batch_0;write row_0;write row_1;savepoint row_0;write row_0;savepoint row_1;write row_1;"
      "savepoint row_2;write row_2;";
  EXPECT_EQ(seen, sheet + sheet + "commit;");
}

TEST_F(ImportExecute, RowsWithoutSavepointStayAllOrNothing) {
  // Every savepoint fails: rows are written without one. A row whose INSERT
  // fails must leave nothing (each inserter is one statement), the others stay.
  imports::set_import_fault_for_tests([](std::string_view step) -> std::optional<std::string> {
    if (step.starts_with("savepoint")) return "cannot open savepoint";
    return std::nullopt;
  });
  const std::string path = csv("n.csv", "Kunde,Name,User,Passwort,Notiz\nAcme,A,a,pw,n1\n,B,b,pw,n2\nAcme,C,c,pw,n3\n");
  const Json m = mapping_list(
      {{"Kunde", "ClientName"}, {"Name", "Title"}, {"User", "Username"}, {"Passwort", "Password"}, {"Notiz", "Notes"}});
  const Json r = run(path, sheets(m), options({{"assign_mode", "auto"}, {"tenant_id", "t-missing"}}));
  EXPECT_EQ(r["imported"], 2);
  EXPECT_EQ(r["skipped"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE name = 'B'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 0);
}

TEST_F(ImportExecute, RowLabels) {
  const std::string path = csv("l.csv", "Name,URL,Passwort,Info\n,,geheim,\n,https://x.example ,,\n,,geheim,frei\n");
  const Json m = mapping_list({{"Name", "Title"}, {"URL", "Url"}, {"Passwort", "Password"}, {"Info", "Unknown"}});
  const Json r = run(path, sheets(m), options({{"assign_mode", "select"}}));
  EXPECT_EQ(r["skipped_details"][0]["name"], "Zeile 1");
  EXPECT_EQ(r["skipped_details"][1]["name"], "https://x.example");
  EXPECT_EQ(r["skipped_details"][2]["name"], "frei");  // the first cell that holds no secret
}

TEST_F(ImportExecute, DuplicatesAreSkippedOnlyWhenAsked) {
  const std::string path = csv("d.csv", "Name,User,URL\nMail,max,portal\nMail,MAX,portal\n");
  const Json m = mapping_list({{"Name", "Title"}, {"User", "Username"}, {"URL", "Url"}});
  Json r = run(path, sheets(m), options({{"import_id", "i1"}}));
  EXPECT_EQ(r["imported"], 2);
  r = run(path, sheets(m), options({{"import_id", "i2"}, {"skip_duplicates", true}, {"tenant_name", "Andere"}}));
  EXPECT_EQ(r["duplicates"], 1);
  EXPECT_EQ(r["skipped_details"].dump(), R"([{"row":2,"name":"Mail","reason":"duplicate"}])");
  // Against the tenant's own records both rows are duplicates.
  r = run(path, sheets(m), options({{"import_id", "i3"}, {"skip_duplicates", true}, {"tenant_name", "Andere"}}));
  EXPECT_EQ(r["duplicates"], 2);
  EXPECT_EQ(r["imported"], 0);
}

TEST_F(ImportExecute, AutoModeComparesRowsWithinTheirTenantOnly) {
  const std::string path = csv("g.csv",
                               "Kunde,Name,User,URL,Passwort\nAcme,Mail,max,portal,pw\n"
                               "Beta KG,Mail,max,portal,pw\nAcme,Mail,max,portal,pw\n");
  const Json m = mapping_list(
      {{"Kunde", "ClientName"}, {"Name", "Title"}, {"User", "Username"}, {"URL", "Url"}, {"Passwort", "Password"}});
  Json r = run(path, sheets(m), options({{"assign_mode", "auto"}, {"skip_duplicates", true}}));
  EXPECT_EQ(r["duplicates"], 1);
  EXPECT_EQ(r["skipped_details"].dump(), R"([{"row":3,"name":"Mail","reason":"duplicate"}])");
  // A second run meets each tenant's records: every row is a duplicate.
  r = run(
      path, sheets(m),
      options(
          {{"assign_mode", "column"}, {"tenant_column", "kunde"}, {"skip_duplicates", true}, {"import_id", "imp-2"}}));
  EXPECT_EQ(r["duplicates"], 3);
}

TEST_F(ImportExecute, MetadataSheets) {
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('t-1', 'Acme')"));
  const std::string path =
      csv("stamm.csv", "Firma;Acme GmbH\nAdresse;Hauptstr. 5, 12345 Berlin\nWeb;acme.de\nBranche;IT\n");
  // Named in sheetMappings: the note, then applied to the selected tenant.
  Json r = run(path, sheets(Json::array()), options({{"assign_mode", "select"}, {"tenant_id", "t-1"}}));
  EXPECT_EQ(r["total"], 0);
  EXPECT_EQ(r["errors"].dump(),
            R"(["Sheet 'Sheet1' als Metadaten (Schluessel-Wert) erkannt: 3 Zeile(n) werden als Mandanten-Kontaktdaten )"
            R"(uebernommen, nicht als Datensaetze importiert"])");
  EXPECT_EQ(text("SELECT name || '|' || address || '|' || zip || '|' || city || '|' || website FROM tenants"),
            "Acme|Hauptstr. 5|12345|Berlin|acme.de");
  // Not named: applied without the note (values kept now give their notes).
  r = run(path, Json::array(), options({{"assign_mode", "select"}, {"tenant_id", "t-1"}, {"import_id", "imp-2"}}));
  EXPECT_EQ(r["errors"].size(), 4u);
  EXPECT_EQ(r["errors"][0], "E_VALIDATION: metadata field 'address' not applied (existing value kept)");
  // No target: one note.
  r = run(path, Json::array(), options({{"assign_mode", "auto"}, {"import_id", "imp-3"}}));
  EXPECT_EQ(r["errors"].dump(), R"x(["E_VALIDATION: metadata sheet skipped (no unambiguous target client)"])x");
}

TEST_F(ImportExecute, CommitFailureLeavesNothing) {
  const std::string path = csv("c.csv", "Name,User,Passwort\nA,a,pw\n");
  imports::set_import_fault_for_tests([](std::string_view step) -> std::optional<std::string> {
    if (step == "commit") return "disk I/O error";
    return std::nullopt;
  });
  EXPECT_EQ(
      err("import_execute", args({{"filePath", path}, {"sheetMappings", sheets(kCredMap)}, {"options", options()}})),
      "E_DB: import failed (all changes rolled back): disk I/O error");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imports"), 0);
  EXPECT_TRUE(app_.import_cache.lock().value()->has_value());
  EXPECT_FALSE(conn().in_transaction());
}

// The history row is written in the run's transaction: a run stopped at any
// moment leaves its rows and their history together, or neither.
TEST_F(ImportExecute, TheHistoryRowIsCommittedWithTheRows) {
  const std::string path = csv("h.csv", "Name,User,Passwort\nA,a,pw\n");
  db::Connection* held = &conn();  // the run holds the lock while the hook runs
  std::int64_t history_before_commit = -1;
  imports::set_import_fault_for_tests([&](std::string_view step) -> std::optional<std::string> {
    if (step == "commit") history_before_commit = held->query_int("SELECT COUNT(*) FROM imports")->value_or(-1);
    return std::nullopt;
  });
  ASSERT_TRUE(execute(path, sheets(kCredMap), options()));
  EXPECT_EQ(history_before_commit, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imports"), 1);
}

TEST_F(ImportExecute, VaultGuards) {
  const std::string path = csv("v.csv", "Name,User,Passwort\nA,a,pw\n");
  drop_field_key();
  EXPECT_EQ(
      err("import_execute", args({{"filePath", path}, {"sheetMappings", sheets(kCredMap)}, {"options", options()}})),
      "VAULT_LOCKED");
  close_vault();
  EXPECT_EQ(
      err("import_execute", args({{"filePath", path}, {"sheetMappings", sheets(kCredMap)}, {"options", options()}})),
      "DB_NOT_OPEN");
  EXPECT_EQ(err("import_get_history"), "DB_NOT_OPEN");
  EXPECT_EQ(err("import_undo", args({{"importId", "x"}})), "E_AUTH: vault locked");
}

// An import holds the database for its whole run: a synchronous command
// sent meanwhile waits and then succeeds, and a second import never
// interleaves its statements with the first.
TEST_F(ImportExecute, TheDatabaseIsHeldForTheWholeRun) {
  std::string body = "Name,User,Passwort\n";
  for (int i = 0; i < 300; ++i) body += "n" + std::to_string(i) + ",u" + std::to_string(i) + ",pw\n";
  const std::string path = csv("big.csv", body);
  std::atomic<int> rows_seen{0};
  std::atomic<bool> release{false};
  imports::set_import_fault_for_tests([&](std::string_view step) -> std::optional<std::string> {
    if (step == "write row_1" && rows_seen.fetch_add(1) == 0) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  });
  auto first = std::async(std::launch::async, [&] { return execute(path, sheets(kCredMap), options()); });
  while (rows_seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second = std::async(std::launch::async, [&] {
    return execute(path, sheets(kCredMap), options({{"import_id", "imp-2"}, {"tenant_name", "B"}}));
  });
  auto sync = std::async(std::launch::async, [&] { return call("get_tenants"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sync.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release = true;
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  auto tenants = sync.get();
  ASSERT_TRUE(tenants) << tenants.error();
  // The waiting command saw the first import whole, and no row of one run
  // lies between rows of the other.
  EXPECT_GE(tenants->size(), 1u);
  auto st = conn().prepare("SELECT import_id FROM credentials ORDER BY rowid");
  ASSERT_TRUE(st);
  std::string order, last;
  while (st->step().value_or(false)) {
    const std::string id = *st->column_text(0);
    if (id != last) order += id + ";";
    last = id;
  }
  EXPECT_TRUE(order == "imp-1;imp-2;" || order == "imp-2;imp-1;") << order;
}

// Rows in batches under one savepoint must answer and write exactly what a
// savepoint per row gives, wherever rows fail: the per-row form (one row per
// savepoint) is run on the same file as the oracle.
class ImportBatches : public ImportVault {
 protected:
  void TearDown() override {
    imports::set_import_batch_rows_for_tests(0);
    db::set_release_fault_for_tests({});
    ImportVault::TearDown();
  }

  // 600 rows over a few tenants; every 97th names no client and falls back to
  // a tenant id that does not exist (its INSERT fails on the foreign key);
  // rows 10 and 300 name a client no other row names (created inside a batch
  // that a later row fails); rows 400 and 401 repeat row 399.
  std::string file() {
    std::string body = "Kunde,Name,User,Passwort\n";
    for (int i = 0; i < 600; ++i) {
      const int same = i == 400 || i == 401 ? 399 : i;
      std::string client = "Kunde " + std::to_string(same % 5);
      if (i % 97 == 50) client.clear();
      if (i == 10 || i == 300) client = "Einmalig " + std::to_string(i);
      body += client + ",Dienst " + std::to_string(same) + ",u" + std::to_string(same) + ",pw\n";
    }
    return csv("batches.csv", body);
  }

  // The answer and everything the run wrote, ids left out (they are random).
  std::string outcome(const std::string& path, std::size_t batch_rows, const std::set<std::size_t>& failing) {
    imports::set_import_batch_rows_for_tests(batch_rows);
    imports::set_import_fault_for_tests([failing](std::string_view step) -> std::optional<std::string> {
      for (std::size_t i : failing) {
        if (step == "write row_" + std::to_string(i)) return "injected " + std::to_string(i);
      }
      return std::nullopt;
    });
    const Json m =
        mapping_list({{"Kunde", "ClientName"}, {"Name", "Title"}, {"User", "Username"}, {"Passwort", "Password"}});
    Json r =
        run(path, sheets(m), options({{"assign_mode", "auto"}, {"tenant_id", "t-missing"}, {"skip_duplicates", true}}));
    imports::set_import_fault_for_tests({});
    std::string out = r.dump() + "\n";
    for (const char* sql : {"SELECT group_concat(name || '/' || import_id, ';') FROM (SELECT name, import_id FROM "
                            "tenants ORDER BY rowid)",
                            "SELECT group_concat(c.name || '@' || t.name || '/' || c.import_id, ';') FROM (SELECT * "
                            "FROM credentials ORDER BY rowid) c JOIN tenants t ON t.id = c.tenant_id",
                            "SELECT records_total || '/' || records_imported || '/' || records_skipped FROM imports"}) {
      out += text(sql) + "\n";
    }
    for (const char* t : {"credentials", "tenants", "imports"})
      EXPECT_TRUE(conn().exec(std::string("DELETE FROM ") + t));
    return out;
  }
};

TEST_F(ImportBatches, InjectedFailuresAnswerAsASavepointPerRow) {
  const std::string path = file();
  std::mt19937 rng(56);
  std::set<std::size_t> random_rows;
  while (random_rows.size() < 25) random_rows.insert(rng() % 600);
  const std::vector<std::set<std::size_t>> cases = {
      {},                        // only the rows that fail by themselves
      {0},                       // the first row of the first batch
      {11, 255, 256, 511, 599},  // after a tenant made in the batch, batch edges, the last row
      {400},                     // a duplicate: never written, so never failed
      random_rows,
  };
  for (const auto& failing : cases) {
    const std::string oracle = outcome(path, 1, failing);
    // Batches grow while they are written whole: 2 and 7 reach sizes and
    // edges of their own between the failing rows.
    for (std::size_t batch : {std::size_t{0}, std::size_t{2}, std::size_t{7}}) {
      EXPECT_EQ(outcome(path, batch, failing), oracle)
          << "batch rows " << batch << ", " << failing.size() << " failing";
    }
  }
  // The oracle itself: every failing row skipped with its message, the rest written.
  const std::string one = outcome(path, 0, {11});
  const Json r = Json::parse(one.substr(0, one.find('\n')));
  EXPECT_EQ(r["total"], 600);
  EXPECT_EQ(r["duplicates"], 2);
  EXPECT_EQ(r["imported"], 600 - 2 - 6 - 1);
  EXPECT_EQ(r["errors"][0], "Zeile 12: injected 11");
}

TEST_F(ImportBatches, AFailedReleaseRedoesTheBatchRowByRow) {
  const std::string path = file();
  const std::string oracle = outcome(path, 1, {});
  db::set_release_fault_for_tests([](std::string_view name) -> std::optional<std::string> {
    if (name == "batch_256") return "disk I/O error";
    return std::nullopt;
  });
  EXPECT_EQ(outcome(path, 0, {}), oracle);
}

}  // namespace
}  // namespace brisel::test
