// Files as real tools write them, analysed and imported with what the
// analysis proposes: a password database's XML and CSV exports (entries in
// the groups Kunden/Müller GmbH and Kunden/Bäckerei Schmidt below the root
// group, one at the top) and a workbook with one sheet per customer, saved
// as XLSX and ODS. Every entry arrives with its name, user name, password,
// URL and notes as written, under the customer of its group or sheet.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/build_paths.hpp"

#include "import_vault.hpp"

namespace brisel::test {
namespace {

struct Entry {
  const char* title;
  const char* user;
  const char* password;
  const char* url;
  const char* notes;
  const char* customer;
  const char* group;  // the group path the notes keep; none for a workbook
};

constexpr const char* kOwn = "Eigene Zugänge";  // where the entry at the top goes

const std::vector<Entry> kDatabase = {
    {"Privat Mail", "chef@example.org", "T0p😀Secret", "https://mail.example.org", "Nur für den Chef: <&>\"", kOwn,
     "Passwords"},
    {"Firewall Sophos", "admin", "P<&>\"w0rd€", "https://fw.mueller.example:4444/?a=1&b=<2>",
     "Sophos XG, Wartung Di\tund Do", "Müller GmbH", "Passwords/Kunden/Müller GmbH"},
    {"NAS Keller", "backup", "Sÿnölögy😀!", "https://nas.mueller.example", "Synology DS920+ 😀 im Keller", "Müller GmbH",
     "Passwords/Kunden/Müller GmbH"},
    {"Kasse", "kasse", "a\"b'c<d>&e", "http://kasse.local/?x=1&y=2", "PIN 0042 für Menü\nZweite Zeile",
     "Bäckerei Schmidt", "Passwords/Kunden/Bäckerei Schmidt"},
    {"WLAN Laden", "", "Grüße&<>\"Tab\there", "", "Zeile 1; Zeile 2", "Bäckerei Schmidt",
     "Passwords/Kunden/Bäckerei Schmidt"},
};

const std::vector<Entry> kWorkbook = {
    {"Firewall", "admin", "P<&>\"w0rd€", "https://fw.mueller.example", "Sophos XG, Wartung Di", "Müller GmbH", nullptr},
    {"NAS", "007", "Sÿnölögy😀!", "https://nas.mueller.example", "Synology DS920+", "Müller GmbH", nullptr},
    {"Kasse Büro", "kasse", "Grüße%Tab", "http://kasse.local/?x=1&y=2", "PIN 0042 für Menü", "Müller GmbH", nullptr},
    {"Kassensystem", "kasse", "a\"b<c>&d", "https://kasse.schmidt.example", "Kassensystem im Laden", "Bäckerei Schmidt",
     nullptr},
    {"WLAN", "gast", "Wlan😀Pass1", "https://router.schmidt.example", "Zeile 1; Zeile 2", "Bäckerei Schmidt", nullptr},
};

struct RealFile {
  const char* file;
  const char* format;
  const char* structure;
  std::vector<std::string> proposed;  // the customers the analysis names
  const std::vector<Entry>* entries;
};

class RealFiles : public ImportVault, public ::testing::WithParamInterface<RealFile> {
 protected:
  // The first column of the sheet's mapping that the analysis gave `field`.
  static std::string header_of(const Json& sheet, const char* field) {
    for (const auto& m : sheet["mappings"])
      if (m["target_field"] == field) return m["source_header"].get<std::string>();
    return "<none>";
  }
};

TEST_P(RealFiles, ArriveWholeUnderTheCustomersOfTheirGroupsOrSheets) {
  const RealFile& f = GetParam();
  const std::string path = (test_data_dir() / "import" / f.file).string();
  auto analysed = call("import_analyze_file", args({{"path", path}}));
  ASSERT_TRUE(analysed) << analysed.error();
  const Json& a = *analysed;
  EXPECT_EQ(a["format"], f.format);
  const Json& structure = a["structure"];
  EXPECT_EQ(structure["mode"], f.structure) << structure.dump();
  EXPECT_EQ(structure["tenant_names"].get<std::vector<std::string>>(), f.proposed);

  // A notes column stays notes; nothing is a customer or a cost by its texts.
  Json sheet_mappings = Json::array();
  for (const auto& sheet : a["sheets"]) {
    EXPECT_NE(header_of(sheet, "Notes"), "<none>") << sheet["mappings"].dump();
    EXPECT_EQ(header_of(sheet, "ClientName"), "<none>") << sheet["mappings"].dump();
    EXPECT_EQ(header_of(sheet, "Cost"), "<none>") << sheet["mappings"].dump();
    sheet_mappings.push_back({{"sheet_name", sheet["name"]}, {"mappings", sheet["mappings"]}});
  }

  Json opts = options({{"skip_duplicates", true}});
  if (structure["mode"] == "FolderBased") {
    EXPECT_EQ(structure["folder_level"], 3);
    opts["assign_mode"] = "folder";
    opts["tenant_column"] = structure["tenant_column"];
    opts["folder_level"] = structure["folder_level"];
    opts["tenant_name"] = kOwn;
  } else {
    for (const auto& sheet : a["sheets"]) EXPECT_EQ(sheet["inferred_tenant"], sheet["name"]);
    opts["assign_mode"] = "sheet";
    // One customer is there already and is matched by its name.
    ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('t-m', 'Müller GmbH')"));
  }
  // The summary before the import counts each customer's entries.
  auto preview =
      call("import_preview_summary", args({{"filePath", path}, {"sheetMappings", sheet_mappings}, {"options", opts}}));
  ASSERT_TRUE(preview) << preview.error();
  std::map<std::string, int> counted, expected;
  for (const auto& t : (*preview)["tenants"]) counted[t["name"].get<std::string>()] = t["credentials"].get<int>();
  for (const auto& e : *f.entries) ++expected[e.customer];
  EXPECT_EQ(counted, expected);

  const Json r = run(path, sheet_mappings, opts);
  EXPECT_EQ(r["imported"], f.entries->size()) << r.dump();
  EXPECT_EQ(r["skipped"], 0) << r.dump();
  EXPECT_EQ(r["errors"], Json::array()) << r.dump();

  std::set<std::string> customers;
  for (const auto& e : *f.entries) customers.insert(e.customer);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants"), static_cast<std::int64_t>(customers.size()));
  if (structure["mode"] != "FolderBased") {
    EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE tenant_id = 't-m'"), 3);
  }

  for (const auto& e : *f.entries) {
    SCOPED_TRACE(e.title);
    const std::string where = std::string("FROM credentials c JOIN tenants t ON t.id = c.tenant_id WHERE c.name = '") +
                              e.title + "' AND t.name = '" + e.customer + "'";
    ASSERT_EQ(count("SELECT COUNT(*) " + where), 1);
    EXPECT_EQ(text("SELECT COALESCE(c.username, '') " + where), e.user);
    EXPECT_EQ(opened("SELECT c.password_encrypted " + where), e.password);
    EXPECT_EQ(text("SELECT COALESCE(c.url, '') " + where), e.url);
    const std::string notes = opened("SELECT c.notes_encrypted " + where);
    if (e.group) {
      // The group path stays in the notes, after what the person wrote.
      EXPECT_TRUE(notes.starts_with(std::string(e.notes) + "\nGroup: " + e.group + "\n") ||
                  notes == std::string(e.notes) + "\nGroup: " + e.group)
          << notes;
      // The CSV's times are told in the notes, not taken for costs.
      if (std::string_view(f.format) == "keepass_csv") {
        EXPECT_NE(notes.find("\nLast Modified: 20"), std::string::npos) << notes;
      }
    } else {
      EXPECT_EQ(notes, e.notes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exports, RealFiles,
    ::testing::Values(
        RealFile{"keepass-kunden.xml", "keepass_xml", "FolderBased", {"Müller GmbH", "Bäckerei Schmidt"}, &kDatabase},
        RealFile{"keepass-kunden.csv", "keepass_csv", "FolderBased", {"Müller GmbH", "Bäckerei Schmidt"}, &kDatabase},
        RealFile{"kunden-je-blatt.xlsx", "xlsx", "SheetPerTenant", {"Müller GmbH", "Bäckerei Schmidt"}, &kWorkbook},
        RealFile{"kunden-je-blatt.ods", "ods", "SheetPerTenant", {"Müller GmbH", "Bäckerei Schmidt"}, &kWorkbook}),
    [](const ::testing::TestParamInfo<RealFile>& info) {
      std::string name = info.param.format;
      return name;
    });

}  // namespace
}  // namespace brisel::test
