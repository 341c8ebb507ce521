// The four import commands through the real dispatcher: arguments, the
// vault guard, the analysis answer, saved mappings and the preview.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/import/analyze.hpp"
#include "commands/import/mapping.hpp"
#include "import_fixture.hpp"
#include "paths.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

using imports::LoadedImport;

// Runs the commands by name against a vault that the base class opens, with import files in a
// temporary folder. ok expects an answer and err a refusal, each returned for comparison.
class ImportCommands : public OpenVaultTest {
 protected:
  // The analysis looks for the embedding model in the data directory's
  // models folder: a temporary one, never the user's.
  void SetUp() override {
    // This override hides the base's SetUp, so it must call it; otherwise the vault would not be
    // prepared for the tests.
    OpenVaultTest::SetUp();
    paths::set_data_dir_override(files.dir.path());
  }
  // The override belongs to the process and not to the fixture. It is cleared here, before the
  // member that owns the folder is destroyed, so later tests do not see a folder that is gone.
  void TearDown() override { paths::set_data_dir_override(std::nullopt); }
  ImportFiles files;
  std::string csv(const std::string& name, const std::string& text) { return files.write(name, text).string(); }
  // Starts with the three members every call must have and lets extra replace or add to them. A
  // null in extra stays in the object as null, which the test of optional members relies on.
  Json options(Json extra = Json::object()) {
    Json o = {{"assign_mode", "new"}, {"skip_duplicates", false}, {"import_id", "imp-1"}};
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
  }
};

TEST_F(ImportCommands, ArgumentsAreReadBeforeAnyWork) {
  const std::string path = csv("k.csv", "Name,Benutzer\nA,a\n");
  const Json sheets = Json::array();
  for (const char* key : {"assign_mode", "skip_duplicates", "import_id"}) {
    // A fresh object for each key, so that exactly one member is missing each time and the message
    // can name it.
    Json o = options();
    o.erase(key);
    EXPECT_EQ(err("import_preview_summary", args({{"filePath", path}, {"sheetMappings", sheets}, {"options", o}})),
              std::string("invalid args `options` for command `import_preview_summary`: missing field `") + key + "`");
  }
  // Optional members may be missing or null.
  ok("import_preview_summary",
     args({{"filePath", path}, {"sheetMappings", sheets}, {"options", options({{"tenant_id", nullptr}})}}));
  // A missing top-level argument is worded differently from a member missing inside an argument,
  // where only the field is named. Both texts are compared in full.
  EXPECT_EQ(err("import_analyze_file", Json::object()),
            "invalid args `path` for command `import_analyze_file`: command import_analyze_file missing required key path");
  EXPECT_EQ(err("import_save_mapping", args({{"format", "csv"}, {"headers", {"a"}},
                                             {"mappings", {{{"source_header", "a"}, {"target_field", "Title"}}}}})),
            "invalid args `mappings` for command `import_save_mapping`: missing field `confidence`");
  // An integer confidence reads as a number.
  ok("import_save_mapping", args({{"format", "csv"}, {"headers", {"a"}},
                                  {"mappings", {{{"source_header", "a"}, {"target_field", "Title"}, {"confidence", 1}}}}}));
  // The confidence was saved as the integer 1 and comes back as 1.0, so it is stored as a
  // floating-point number.
  EXPECT_EQ(ok("import_load_mapping", args({{"format", "csv"}, {"headers", {"a"}}})).dump(),
            R"([{"source_header":"a","target_field":"Title","confidence":1.0}])");
}

// Saved mappings live in the vault's settings, so those two commands need it open. Analysis and
// preview work from the file and must still answer when it is locked.
TEST_F(ImportCommands, VaultGuard) {
  const std::string path = csv("k.csv", "Name,Benutzer,Passwort\nA,a,pw\n");
  const Json save = args({{"format", "csv"}, {"headers", {"a"}}, {"mappings", Json::array()}});
  const Json load = args({{"format", "csv"}, {"headers", {"a"}}});
  lock_vault();
  EXPECT_EQ(err("import_save_mapping", save), "DB_NOT_OPEN");
  EXPECT_EQ(err("import_load_mapping", load), "DB_NOT_OPEN");
  EXPECT_TRUE(ok("import_analyze_file", args({{"path", path}})).is_object());
  ok("import_preview_summary",
     args({{"filePath", path}, {"sheetMappings", Json::array()}, {"options", options({{"assign_mode", "select"}})}}));
  // The vault is still locked at this point, yet the answer is now the poisoned lock and no longer
  // DB_NOT_OPEN. The state of the lock is therefore checked before the question whether the
  // database is open.
  app_.db.poison_for_test();
  EXPECT_EQ(err("import_save_mapping", save), "poisoned lock: another task failed inside");
  EXPECT_EQ(err("import_load_mapping", load), "poisoned lock: another task failed inside");
}

// Compares the whole answer as text, so a renamed, added or reordered member fails and not just a
// changed value. "Benutzername" reaches 1.0 because the sheet is Credentials: 0.95 plus the bonus
// of 0.05.
TEST_F(ImportCommands, AnalysisAnswerInItsMemberOrder) {
  const std::string path = csv("kunden.csv", "Name;Benutzername;Passwort;URL\nMail;max;Xy9!abc;https://mail.example\n");
  const std::string first = ok("import_analyze_file", args({{"path", path}})).dump();
  // The second analysis of the same load (cached file, memoised mapping) answers the same.
  EXPECT_EQ(ok("import_analyze_file", args({{"path", path}})).dump(), first);
  EXPECT_EQ(first,
            R"({"file_name":"kunden.csv","format":"csv","sheets":[{"name":"Sheet1","sheet_type":"Credentials",)"
            R"("row_count":1,"headers":["Name","Benutzername","Passwort","URL"],"mappings":[)"
            R"({"source_header":"Name","target_field":"Title","confidence":0.95},)"
            R"({"source_header":"Benutzername","target_field":"Username","confidence":1.0},)"
            R"({"source_header":"Passwort","target_field":"Password","confidence":1.0},)"
            R"({"source_header":"URL","target_field":"Url","confidence":0.95}],)"
            R"("sample_rows":[["Mail","max","Xy9!abc","https://mail.example"]]}],)"
            R"("structure":{"mode":"SingleTenant","confidence":0.5,)"
            R"("detail":"Keine Struktur erkannt – bitte Mandant manuell zuweisen","tenant_column":null,)"
            R"("tenant_names":[]}})");
}

TEST_F(ImportCommands, LockEmptiesTheFileCache) {
  ok("import_analyze_file", args({{"path", csv("k.csv", "Name,Benutzer\nA,a\n")}}));
  // Shows that the analysis really filled the cache. Without this check the last expectation would
  // also hold if nothing had ever been cached.
  EXPECT_TRUE(app_.import_cache.lock().value()->has_value());
  call("lock");
  EXPECT_FALSE(app_.import_cache.lock().value()->has_value());
}

TEST_F(ImportCommands, AnalysisRefusalsAndSamples) {
  // A file with a single column is refused as no table, however many rows it has.
  EXPECT_EQ(err("import_analyze_file", args({{"path", csv("one.csv", "Name\nA\nB\nC\n")}})), "NOT_TABULAR_DATA");
  EXPECT_EQ(err("import_analyze_file", args({{"path", files.dir.path().string()}})),
            "Import abgelehnt: Pfad ist kein reguläres File");
  // fifty starts as a copy of the header line in two, before either loop adds rows.
  std::string two = "Name,Benutzer\n", fifty = two;
  for (int i = 0; i < 2; ++i) two += "n" + std::to_string(i) + ",u\n";
  for (int i = 0; i < 50; ++i) fifty += "n" + std::to_string(i) + ",u\n";
  auto a2 = ok("import_analyze_file", args({{"path", csv("two.csv", two)}}));
  auto a50 = ok("import_analyze_file", args({{"path", csv("fifty.csv", fifty)}}));
  EXPECT_EQ(a2["sheets"][0]["sample_rows"].size(), 2u);
  // The answer carries at most three sample rows, while row_count below still gives all 50.
  EXPECT_EQ(a50["sheets"][0]["sample_rows"].size(), 3u);
  EXPECT_EQ(a50["sheets"][0]["row_count"], 50);
}

// Builds the loaded file in memory and calls the analysis directly, so no workbook has to be
// written. The sheet in the middle has headers but no rows.
TEST_F(ImportCommands, SheetPerTenantNamesFollowTheFilesSheetOrder) {
  LoadedImport file;
  file.file_name = "kunden.xlsx";
  file.format = "xlsx";
  const std::vector<std::string> h = {"Name", "Benutzer", "Passwort"};
  file.sheets = {sheet("Kunde A", h, {{"a", "b", "c"}}), sheet("Kunde B", h), sheet("Kunde C", h, {{"d", "e", "f"}})};
  auto r = imports::analyze_loaded(app_, file);
  ASSERT_TRUE(r) << r.error();
  // "Kunde B" is left out of the answer because it is empty, although the structure still counts
  // it, as the detail with 3 sheets shows.
  ASSERT_EQ((*r)["sheets"].size(), 2u);
  EXPECT_EQ((*r)["sheets"][0]["name"], "Kunde A");
  EXPECT_EQ((*r)["sheets"][0]["inferred_tenant"], "Kunde A");
  EXPECT_EQ((*r)["sheets"][1]["name"], "Kunde C");
  // This sheet is second in the answer but third in the file. Taking the tenant name by its
  // position in the answer would give "Kunde B" here.
  EXPECT_EQ((*r)["sheets"][1]["inferred_tenant"], "Kunde C");
  EXPECT_EQ((*r)["structure"]["mode"], "SheetPerTenant");
  EXPECT_EQ((*r)["structure"]["detail"], "3 Sheets mit ähnlicher Struktur erkannt");
  EXPECT_TRUE((*r)["structure"]["tenant_column"].is_null());
}

// A mapping is stored under a key made of the format and a fingerprint of the headers. The first
// half pins down which header lists share a key, the second half what saving and loading make of
// it.
TEST_F(ImportCommands, SavedMappingsByFormatAndHeaderFingerprint) {
  using imports::mapping_settings_key;
  for (const auto& headers : std::vector<std::vector<std::string>>{
           {"Name", "Passwort", "URL"}, {" url", "PASSWORT ", "name"}, {"Name", "", "Passwort", "URL"}}) {
    // Order, case, surrounding blanks and empty headers do not change the key. The text is fixed
    // because a different fingerprint would no longer find mappings that are already saved.
    EXPECT_EQ(mapping_settings_key("csv", headers), "import_mapping_csv_391422ecf2c8424b");
  }
  EXPECT_EQ(mapping_settings_key("csv", {}), "import_mapping_csv_e3b0c44298fc1c14");
  EXPECT_EQ(mapping_settings_key("csv", {" ", ""}), "import_mapping_csv_e3b0c44298fc1c14");
  // Repeated headers do count, so the list is not reduced to distinct names.
  EXPECT_NE(mapping_settings_key("csv", {"a", "a"}), mapping_settings_key("csv", {"a"}));

  const Json headers = {"Name", "Passwort", "URL"};
  auto save = [&](const char* format, Json mappings) {
    ok("import_save_mapping", args({{"format", format}, {"headers", headers}, {"mappings", std::move(mappings)}}));
  };
  auto load = [&](const char* format, Json h) { return ok("import_load_mapping", args({{"format", format}, {"headers", h}})); };
  const Json first = {{{"source_header", "Name"}, {"target_field", "Title"}, {"confidence", 0.95}}};
  const Json second = {{{"source_header", "Passwort"}, {"target_field", "Password"}, {"confidence", 0.90000004}}};
  save("csv", first);
  // Saving again under the same format and headers replaces the earlier mapping; the load below
  // returns only the second one.
  save("csv", second);
  EXPECT_EQ(load("csv", {"url ", "passwort", "NAME", ""}).dump(),
            R"([{"source_header":"Passwort","target_field":"Password","confidence":0.90000004}])");
  // Unlike the headers, the format is compared with its case.
  EXPECT_TRUE(load("CSV", headers).is_null());
  EXPECT_TRUE(load("csv", {"Name"}).is_null());
  save("chrome_csv", Json::array());
  // An empty mapping that was saved is an answer of its own and differs from the null for one that
  // was never saved.
  EXPECT_EQ(load("chrome_csv", headers).dump(), "[]");

  const std::string key = mapping_settings_key("json", {"a"});
  // Writes the value past the save command, which is how text that is no list of mappings gets
  // under the key. The stored text is 8 characters long, and the message points at its last
  // column.
  ASSERT_TRUE(conn().execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", key, std::string("{\"a\": 1}")));
  EXPECT_EQ(err("import_load_mapping", args({{"format", "json"}, {"headers", {"a"}}})),
            "invalid type: map, expected a sequence at line 1 column 8");
  // The text breaks off after the member's name. Its second line has 2 blanks, a brace, 15
  // characters of quoted name, a colon and a blank, 20 in all, which is the column reported.
  ASSERT_TRUE(conn().execute("UPDATE settings SET value = ?1 WHERE key = ?2", std::string("[\n  {\"source_header\": "), key));
  const std::string broken = err("import_load_mapping", args({{"format", "json"}, {"headers", {"a"}}}));
  EXPECT_TRUE(broken.ends_with(" at line 2 column 20")) << broken;
}

class ImportPreview : public ImportCommands {
 protected:
  void SetUp() override {
    ImportCommands::SetUp();
    ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('t-acme', 'Acme')"));
    // The four rows give one record each: a login, a licence, a server by its address, and a login
    // with only a user name. This is the 2/1/0/1 that recurs in the expectations.
    path = csv("liste.csv",
               "Kunde;Benutzer;Passwort;Lizenzschlüssel;IP\n"
               "Beta GmbH;max;pw;;\n"
               ";;;K-123;\n"
               "info@acme.de;;;;10.0.0.1\n"
               "ja;anna;;;\n");
  }
  const Json mappings = {{{"source_header", "Kunde"}, {"target_field", "ClientName"}, {"confidence", 0.9}},
                         {{"source_header", "Benutzer"}, {"target_field", "Username"}, {"confidence", 0.95}},
                         {{"source_header", "Passwort"}, {"target_field", "Password"}, {"confidence", 0.95}},
                         {{"source_header", "Lizenzschlüssel"}, {"target_field", "LicenseKey"}, {"confidence", 0.9}},
                         {{"source_header", "IP"}, {"target_field", "IpAddress"}, {"confidence", 0.9}}};
  std::string path;
  // "name:credentials/licenses/contracts/servers" per entry, in answer order.
  std::string summary(Json opts, Json sheet_mappings = nullptr) {
    // Null stands for the usual mapping of Sheet1. An empty array is not null, so a test can still
    // pass one on purpose.
    if (sheet_mappings.is_null()) sheet_mappings = {{{"sheet_name", "Sheet1"}, {"mappings", mappings}}};
    const Json r = ok("import_preview_summary",
                      args({{"filePath", path}, {"sheetMappings", sheet_mappings}, {"options", options(opts)}}));
    // Checked on every call, so a row that could not be assigned to a kind fails the test even
    // though the summary text does not show it.
    EXPECT_EQ(r["total_unknown"], 0);
    std::string out;
    for (const auto& t : r["tenants"]) {
      out += fmt::format("{}{}:{}/{}/{}/{}", out.empty() ? "" : " ", t["name"].get<std::string>(),
                         t["credentials"].get<int>(), t["licenses"].get<int>(), t["contracts"].get<int>(),
                         t["servers"].get<int>());
    }
    return out;
  }
};

TEST_F(ImportPreview, TenantLabelsByAssignMode) {
  struct Case {
    Json options;
    const char* summary;
  };
  // "column" takes the cell as it stands and labels only the blank one "Unbekannt". "auto" accepts
  // just "Beta GmbH" as a name and gives the blank, the mail address and "ja" to the selected
  // tenant. A new name keeps its blanks, but one made only of blanks becomes "Import", as does an
  // unknown mode.
  const Case cases[] = {
      {{{"assign_mode", "select"}, {"tenant_id", "t-acme"}}, "Acme:2/1/0/1"},
      {{{"assign_mode", "select"}, {"tenant_id", "t-none"}}, "Unbekannter Mandant:2/1/0/1"},
      {{{"assign_mode", "select"}}, "Ausgewählter Mandant:2/1/0/1"},
      {{{"assign_mode", "new"}, {"tenant_name", "  Neu KG "}}, "  Neu KG :2/1/0/1"},
      {{{"assign_mode", "new"}, {"tenant_name", "   "}}, "Import:2/1/0/1"},
      {{{"assign_mode", "column"}}, "Beta GmbH:1/0/0/0 Unbekannt:0/1/0/0 info@acme.de:0/0/0/1 ja:1/0/0/0"},
      {{{"assign_mode", "column"}, {"tenant_column", "fehlt"}}, "Unbekannt:2/1/0/1"},
      {{{"assign_mode", "auto"}}, "Beta GmbH:1/0/0/0 Ausgewählter Mandant:1/1/0/1"},
      {{{"assign_mode", "auto"}, {"tenant_id", "t-acme"}}, "Beta GmbH:1/0/0/0 Acme:1/1/0/1"},
      {{{"assign_mode", "anders"}}, "Import:2/1/0/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.options), c.summary) << c.options.dump();
  // Sheets the file does not have add nothing; a sheet named twice counts twice.
  EXPECT_EQ(summary({{"assign_mode", "new"}}, {{{"sheet_name", "Fehlt"}, {"mappings", mappings}}}), "");
  // The first entry gives 2/1/0/1 and the second counts all four rows as servers, which makes
  // 2/1/0/5.
  EXPECT_EQ(summary({{"assign_mode", "new"}}, {{{"sheet_name", "Sheet1"}, {"mappings", mappings}},
                                               {{"sheet_name", "Sheet1"}, {"mappings", Json::array()}}}),
            "Import:2/1/0/5");  // without mappings every row takes the sheet's kind
  lock_vault();
  // With the vault locked the tenant's name cannot be read. The label is then the same as without
  // an id, not the "Unbekannter Mandant" that an open vault gives for an id it does not know.
  EXPECT_EQ(summary({{"assign_mode", "select"}, {"tenant_id", "t-acme"}}), "Ausgewählter Mandant:2/1/0/1");
}

TEST_F(ImportPreview, MetadataSheetsAddNothing) {
  path = csv("stamm.csv", "Firma;Acme GmbH\nAdresse;Hauptstr. 1\nTelefon;030 1234\nE-Mail;info@acme.de\nWeb;acme.de\n");
  // An empty mapping list made every row count under the sheet's kind in the test above. For a
  // metadata sheet the same list yields no tenant entry at all, not one with zero counts.
  EXPECT_EQ(summary({{"assign_mode", "new"}}, {{{"sheet_name", "Sheet1"}, {"mappings", Json::array()}}}), "");
}

}  // namespace
}  // namespace brisel::test
