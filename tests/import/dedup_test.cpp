// The duplicate finders and import_check_duplicates: scores and reasons
// against real vault rows, the checks within the file, and the finder's
// index and pre-filters against the plain all-pairs comparison.
#include "commands/import/dedup/dedup.hpp"

#include <gtest/gtest.h>

#include <random>

#include "dedup_reference.hpp"
#include "import_fixture.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

using imports::find_import_duplicates;
using imports::find_in_file_duplicates;

// Gives each vault test its tenants, since the records carry a tenant id and the searches filter
// on it. The helpers write credentials and turn a search result into the text form of describe.
class Dedup : public OpenVaultTest {
 protected:
  void SetUp() override {
    // Has to come first, because the inserts below already use the connection.
    OpenVaultTest::SetUp();
    // The empty id is a tenant like the others here; EmptyTenantIdIsAFilter stores a record under
    // it.
    for (const char* t : {"t-a", "t-b", "t-c", ""}) {
      ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES (?1, ?2)", t, std::string("T ") + t));
    }
  }
  void credential(const char* tenant, const char* id, const char* name, const char* url, const char* user) {
    // A failed ASSERT_TRUE returns from this helper only, so the calling test runs on without the
    // record.
    ASSERT_TRUE(
        conn().execute("INSERT INTO credentials (id, tenant_id, name, url, username) VALUES (?1, ?2, ?3, ?4, ?5)", id,
                       tenant, name, url, user));
  }
  // Matches of one sheet against the vault records of `tenant`.
  std::string vault_matches(const imports::PreparedSheet& s, const std::vector<imports::ColumnMapping>& m,
                            std::optional<std::string> tenant) {
    return describe(find_import_duplicates(s, m, conn(), tenant));
  }
  // Listed in the column order of the credential sheets, Name, URL, User, because a mapping
  // belongs to the column at its own position.
  const std::vector<imports::ColumnMapping> cred_map =
      mappings({{"Name", "Title", 1.0f}, {"URL", "Url", 1.0f}, {"User", "Username", 1.0f}});
};

TEST(DedupText, SimilarityAndUrlNormalisation) {
  // All six letters match and one pair is swapped: (1 + 1 + 5/6) / 3 = 0.9444. This is the plain
  // Jaro value; the Winkler bonus for the shared prefix "mar" would lift it to about 0.961, past
  // the licence limit of 0.95.
  EXPECT_NEAR(imports::text_similarity("martha", "marhta"), 0.9444f, 1e-4);
  EXPECT_EQ(imports::text_similarity("abc", "xyz"), 0.0f);
  EXPECT_EQ(imports::text_similarity("", ""), 1.0f);
  EXPECT_EQ(imports::text_similarity("a", ""), 0.0f);
  EXPECT_EQ(imports::text_similarity("äöü", "äöü"), 1.0f);
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{{"HTTPS://WWW.Portal/", "portal"},
                                                                         {" http://https://x ", "https://x"},
                                                                         {"https://https://www.www.a//", "a"},
                                                                         {"https://", ""},
                                                                         {"www.", ""}}) {
    EXPECT_EQ(imports::normalize_dedup_url(in), out) << in;
  }
}

TEST_F(Dedup, CredentialScores) {
  credential("t-a", "c1", "Mail", "portal", "Max");
  credential("t-b", "c2", "Portal Login", "portal/login", "max");
  credential("t-c", "c3", "Leer", "https://", "max");
  const auto row = [&](const char* title, const char* url, const char* user) {
    return sheet("S", {"Name", "URL", "User"}, {{title, url, user}});
  };
  // The cell values differ from the record in case, prefix, slash and outer spaces, and still
  // count as equal: 0.6 + 0.3, which a float shows as 0.90000004.
  EXPECT_EQ(vault_matches(row("", "HTTPS://WWW.Portal/", "MAX "), cred_map, "t-a"),
            "0>c1|Mail|0.90000004|URL ähnlich (100%), Gleicher Benutzername;");
  EXPECT_EQ(vault_matches(row("", "HTTPS://WWW.Portal/", "max"), cred_map, "t-b"), "");  // 0.54 + 0.3
  // The same row as a repeat by name too: 0.54 + 0.3 + 0.2 = 1.04, reported as 1.0.
  EXPECT_EQ(vault_matches(row("portal login", "portal", "max"), cred_map, "t-b"),
            "0>c2|Portal Login|1.0|URL ähnlich (90%), Gleicher Benutzername, Ähnlicher Name;");
  // Both URLs normalise to the empty text: equal.
  EXPECT_EQ(vault_matches(row("", "www.", "max"), cred_map, "t-c"),
            "0>c3|Leer|0.90000004|URL ähnlich (100%), Gleicher Benutzername;");
  // Without user name or without URL a credential never matches.
  EXPECT_EQ(vault_matches(row("Mail", "portal", ""), cred_map, "t-a"), "");
  // The user name and the equal name add up to 0.5, far below the limit of 0.85.
  EXPECT_EQ(vault_matches(row("Mail", "", "max"), cred_map, "t-a"), "");
  // No tenant: the whole vault, rows in row order, records in read order.
  EXPECT_EQ(vault_matches(sheet("S", {"Name", "URL", "User"}, {{"", "x", "max"}, {"", "portal", "max"}}), cred_map,
                          std::nullopt),
            "1>c1|Mail|0.90000004|URL ähnlich (100%), Gleicher Benutzername;");
}

TEST_F(Dedup, LicencesContractsAndInfrastructure) {
  // Record i2 holds details that are not JSON and i3 an address stored as a number. The search has
  // to pass over both without failing and still find i1.
  ASSERT_TRUE(
      conn().exec("INSERT INTO licenses (id, tenant_id, software_name) VALUES ('l1', 't-a', 'OFFICE 365');"
                  "INSERT INTO contracts (id, tenant_id, title) VALUES ('k1', 't-a', 'Wartungsvertrag Server');"
                  "INSERT INTO infrastructure (id, tenant_id, type, name, details_json) VALUES"
                  " ('i1', 't-a', 'server', 'fileserver', '{\"ip_address\":\"10.0.0.5\"}'),"
                  " ('i2', 't-a', 'server', 'broken', 'not json'),"
                  " ('i3', 't-a', 'server', 'number', '{\"ip_address\":1005}')"));
  // The Typ column is what makes one sheet layout serve all three kinds: its cell decides which
  // list the row is compared with.
  const auto m = mappings({{"Name", "Title", 1.0f},
                           {"Typ", "CredentialType", 1.0f},
                           {"Key", "LicenseKey", 1.0f},
                           {"IP", "IpAddress", 1.0f}});
  auto one = [&](std::vector<std::string> row) {
    return vault_matches(sheet("S", {"Name", "Typ", "Key", "IP"}, {std::move(row)}), m, "t-a");
  };
  EXPECT_EQ(one({"Office 365", "Lizenz", "", ""}), "0>l1|OFFICE 365|1.0|Gleicher Software-Name (100%);");
  // The same name as above, but with a key in the row, which ends the licence check.
  EXPECT_EQ(one({"Office 365", "Lizenz", "K-1", ""}), "");
  EXPECT_EQ(one({"Wartungsvertrag Server", "Vertrag", "", ""}),
            "0>k1|Wartungsvertrag Server|1.0|Gleicher Vertragstitel (100%);");
  // With no title there is no name to compare, so the address alone decides and the score is the
  // fixed 0.95.
  EXPECT_EQ(one({"", "Server", "", "10.0.0.5"}), "0>i1|fileserver|0.95|Gleiche IP-Adresse + ähnlicher Name;");
  // The address is equal, but "xyz" shares no letter with "fileserver", so the name scores 0 and
  // rejects the match.
  EXPECT_EQ(one({"xyz", "Server", "", "10.0.0.5"}), "");
  // The text 1005 does not match the JSON number 1005: only an address stored as a string is
  // compared.
  EXPECT_EQ(one({"", "Server", "", "1005"}), "");
}

TEST_F(Dedup, EmptyTenantIdIsAFilter) {
  credential("", "c0", "Mail", "portal", "max");
  const auto s = sheet("S", {"Name", "URL", "User"}, {{"", "portal", "max"}});
  EXPECT_EQ(vault_matches(s, cred_map, ""), "0>c0|Mail|0.90000004|URL ähnlich (100%), Gleicher Benutzername;");
  EXPECT_EQ(vault_matches(s, cred_map, "t-a"), "");
}

TEST(DedupInFile, RepeatsWithinTheFileAndGroup) {
  const auto m = mappings({{"Name", "Title", 1.0f}, {"URL", "Url", 1.0f}, {"User", "Username", 1.0f}});
  // Row 1 differs from row 0 in case and outer spaces only, row 3 has a trailing slash and row 4
  // lacks the user name. The last two are no repeats: unlike the vault check, this one does not
  // strip the slash.
  const std::vector<std::vector<std::string>> rows = {{"Mail", "portal", "max"},
                                                      {" MAIL", "PORTAL ", "Max"},
                                                      {"mail", "portal", "max"},
                                                      {"mail", "portal/", "max"},
                                                      {"mail", "portal", ""}};
  // Each repeat points to the first occurrence, not to the one just before it. The id counts rows
  // from 0 and the label from 1, so row_0 is "Zeile 1".
  EXPECT_EQ(describe(find_in_file_duplicates(rows, m)),
            "1>row_0|Zeile 1|1.0|Identische URL + Benutzername in der Datei;"
            "2>row_0|Zeile 1|1.0|Identische URL + Benutzername in der Datei;");
  // Keyed by row index. Row 1 now sits in another group than row 0 and is no longer a repeat,
  // while row 2 shares its group and still is.
  const std::unordered_map<std::size_t, std::string> groups = {{0, "name:a"}, {1, "name:b"}, {2, "name:a"}};
  EXPECT_EQ(describe(find_in_file_duplicates(rows, m, &groups)),
            "2>row_0|Zeile 1|1.0|Identische URL + Benutzername in der Datei;");
  // Without a mapped user name column nothing is reported, though several URLs are equal.
  EXPECT_EQ(describe(find_in_file_duplicates(rows, mappings({{"Name", "Title", 1.0f}, {"URL", "Url", 1.0f}}))), "");
}

// The finder's user-name index, length buckets and histogram bound must
// find exactly what comparing every pair finds.
TEST_F(Dedup, FinderEqualsAllPairs) {
  // The fixed seed and the plain remainder give the same data on every platform; the standard
  // distributions may differ between libraries.
  std::mt19937 rng(7);
  // The two misspelt words give near misses: "ofice" against "office" scores (5/6 + 1 + 1) / 3 =
  // 0.944, enough for a contract (0.85) but not for a licence (0.95).
  const char* words[] = {"office", "server", "adobe", "acrobat", "pro", "365", "cloud", "backup", "ofice", "sevrer"};
  auto name = [&] {
    std::string n;
    for (int w = 0, k = 1 + static_cast<int>(rng() % 3); w < k; ++w)
      n += (w ? " " : "") + std::string(words[rng() % 10]);
    return n;
  };
  ReferenceVault ref;
  // One name goes into all three tables, and the reference lists grow in the order of the inserts.
  // That order matters, because the texts compared at the end keep it.
  for (int i = 0; i < 300; ++i) {
    const std::string id = std::to_string(i), n = name(), url = "portal" + std::to_string(rng() % 5),
                      user = "u" + std::to_string(rng() % 4);
    ASSERT_TRUE(
        conn().execute("INSERT INTO licenses (id, tenant_id, software_name) VALUES (?1, 't-a', ?2)", "l" + id, n));
    ASSERT_TRUE(conn().execute("INSERT INTO contracts (id, tenant_id, title) VALUES (?1, 't-a', ?2)", "k" + id, n));
    ASSERT_TRUE(
        conn().execute("INSERT INTO credentials (id, tenant_id, name, url, username) VALUES (?1, 't-a', ?2, ?3, ?4)",
                       "c" + id, n, url, user));
    ref.licenses.push_back({"l" + id, n, "", "", ""});
    ref.contracts.push_back({"k" + id, n, "", "", ""});
    ref.credentials.push_back({"c" + id, n, url, user, ""});
  }
  const auto m = mappings(
      {{"Name", "Title", 1.0f}, {"Typ", "CredentialType", 1.0f}, {"URL", "Url", 1.0f}, {"User", "Username", 1.0f}});
  std::vector<std::vector<std::string>> rows;
  const char* kinds[] = {"Lizenz", "Vertrag", ""};
  for (int i = 0; i < 200; ++i) {
    rows.push_back(
        {name(), kinds[i % 3], "https://portal" + std::to_string(rng() % 6) + "/x", "U" + std::to_string(rng() % 4)});
  }
  const auto s = sheet("S", {"Name", "Typ", "URL", "User"}, rows);
  const std::string expected = describe(all_pairs_duplicates(s, m, ref));
  // Two empty results would also be equal, so the comparison below proves something only if there
  // are matches.
  EXPECT_FALSE(expected.empty());
  // No tenant filter, as the reference knows none.
  EXPECT_EQ(describe(find_import_duplicates(s, m, conn(), std::nullopt)), expected);
}

// Runs the check as a command, with a file on disk and JSON arguments. Both rows match the stored
// record with 0.6 + 0.3 + 0.2, capped at 1.0, and the second also repeats the first.
TEST_F(Dedup, CommandAnswersVaultMatchesThenFileMatches) {
  credential("t-a", "c1", "Mail", "portal", "max");
  ImportFiles files;
  const std::string path = files.write("d.csv", "Name,URL,User\nMail,portal,max\nMail,portal,max\n").string();
  const Json mj = {{{"source_header", "Name"}, {"target_field", "Title"}, {"confidence", 1}},
                   {{"source_header", "URL"}, {"target_field", "Url"}, {"confidence", 1}},
                   {{"source_header", "User"}, {"target_field", "Username"}, {"confidence", 1}}};
  const Json r = ok("import_check_duplicates", args({{"filePath", path}, {"sheetName", "Sheet1"}, {"mappings", mj}}));
  EXPECT_EQ(r.dump(), R"([{"row_index":0,"existing_id":"c1","existing_name":"Mail","similarity":1.0,)"
                      R"("match_reason":"URL ähnlich (100%), Gleicher Benutzername, Ähnlicher Name"},)"
                      R"({"row_index":1,"existing_id":"c1","existing_name":"Mail","similarity":1.0,)"
                      R"("match_reason":"URL ähnlich (100%), Gleicher Benutzername, Ähnlicher Name"},)"
                      R"({"row_index":1,"existing_id":"row_0","existing_name":"Zeile 1","similarity":1.0,)"
                      R"("match_reason":"Identische URL + Benutzername in der Datei"}])");
  // Tenant t-b owns no credentials, so only the repeat within the file is left.
  EXPECT_EQ(ok("import_check_duplicates",
               args({{"filePath", path}, {"sheetName", "Sheet1"}, {"mappings", mj}, {"tenantId", "t-b"}}))
                .size(),
            1u);
  // A null tenant id is no filter.
  EXPECT_EQ(ok("import_check_duplicates",
               args({{"filePath", path}, {"sheetName", "Sheet1"}, {"mappings", mj}, {"tenantId", nullptr}}))
                .size(),
            3u);
  // Sheet names are compared with their case: "sheet1" does not find "Sheet1".
  EXPECT_EQ(err("import_check_duplicates", args({{"filePath", path}, {"sheetName", "sheet1"}, {"mappings", mj}})),
            "SHEET_NOT_FOUND");
  // Comes last, since the calls above need the open vault.
  lock_vault();
  EXPECT_EQ(err("import_check_duplicates", args({{"filePath", path}, {"sheetName", "Sheet1"}, {"mappings", mj}})),
            "DB_NOT_OPEN");
}

}  // namespace
}  // namespace brisel::test
