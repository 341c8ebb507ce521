// Header mapping, value sniffing, the sheet and column classifiers and the
// tenant structure, each as a table of its cases.
#include <gtest/gtest.h>

#include "commands/import/analyze.hpp"
#include "commands/import/classify.hpp"
#include "commands/import/header_rules.hpp"
#include "commands/import/structure.hpp"
#include "import_fixture.hpp"

namespace brisel::imports {
namespace {

using test::mappings;
using test::sheet;

TEST(HeaderMapping, SynonymsBonusAndNearMisses) {
  struct Case {
    const char* header;
    SheetType type;
    const char* field;
    float confidence;
  };
  const auto U = SheetType::Unknown;
  const Case cases[] = {
      {"Benutzername", U, "Username", 0.95f},
      {"Kundenname", U, "ClientName", 0.9f},
      {"Kundennummer", U, "ClientName", 0.9f},
      {"E-Mail", U, "Email", 0.9f},
      {"IP", U, "IpAddress", 0.9f},
      {"Server IP", U, "IpAddress", 0.9f},
      {"Zip", U, "Unknown", 0.0f},
      {"S/N", U, "SerialNumber", 0.85f},
      {"Gerät S/N", U, "Title", 0.95f},
      {"Laufzeit", U, "ContractDuration", 0.85f},
      {"Pasword", U, "Password", 0.8075f},
      {"Pors", U, "Port", 0.8075f},
      {"Datum", U, "ContractEnd", 0.7225f},
      {"Start", U, "Notes", 0.63750005f},
      {"Vertragsbeginn", SheetType::Contracts, "ContractStart", 0.90000004f},
      {"Vertragsbeginn", SheetType::Credentials, "ContractStart", 0.85f},
      {"  Passwort ", SheetType::Credentials, "Password", 1.0f},
      {"", U, "Unknown", 0.0f},
  };
  for (const auto& c : cases) {
    const auto [field, confidence] = map_header(normalize_header(c.header), c.type);
    EXPECT_EQ(field_name(field), c.field) << c.header;
    // This is an exact float comparison, so the literals carry the rounding of the 32-bit
    // arithmetic, as in 0.63750005f. Reordering the multiplications or computing in double can
    // fail these rows although the decimal value looks the same.
    EXPECT_EQ(confidence, c.confidence) << c.header;
  }
  // The written form is the shortest decimal of the 32-bit value.
  EXPECT_EQ(f32_json(0.85f + 0.05f).dump(), "0.90000004");
  EXPECT_EQ(f32_json(0.95f).dump(), "0.95");
  // Seven letters match out of 7 and 8, so the Jaro part is (1 + 7/8 + 1) / 3 = 0.9583. The shared
  // prefix "pas" then adds 3 × 0.1 × (1 - 0.9583), which gives 0.9708.
  EXPECT_NEAR(jaro_winkler("pasword", "password"), 0.9708, 1e-4);
  // Three of four letters match: (3/4 + 3/4 + 1) / 3 = 0.8333, and the prefix "por" lifts it to
  // 0.8833.
  EXPECT_NEAR(jaro_winkler("pors", "port"), 0.8833, 1e-4);
  // An empty word has to be answered before the formula, which divides by the word's length.
  EXPECT_EQ(jaro_winkler("", "port"), 0.0);
}

// Two steps follow the mapping of single headers: a field already given to an earlier column is
// not given out again, and weak guesses are dropped when the header row as a whole looks
// generated.
TEST(HeaderMapping, SheetColumnsRepeatAndWeakReset) {
  auto creds = map_sheet_columns(sheet("S", {"Passwort", "Password"}, {{"a", "b"}}), SheetType::Credentials);
  ASSERT_EQ(creds.size(), 2u);
  EXPECT_EQ(creds[0].target_field, "Password");
  EXPECT_EQ(creds[0].confidence, 1.0f);
  // Both headers mean Password. The first column keeps the field, and the later one falls back to
  // Notes at 0.6, so its values are kept in the mapping without a second password column.
  EXPECT_EQ(creds[1].target_field, "Notes");
  EXPECT_EQ(creds[1].confidence, 0.6f);

  EXPECT_EQ(header_quality({"Spalte_1", "Spalte_2", "Spalte_3"}), 0.0f);
  EXPECT_EQ(header_quality({"Name", "Passwort"}), 1.0f);
  // Of four headers "col1" costs one and the empty one costs two, which leaves (4 - 3) / 4 = 0.25.
  EXPECT_EQ(header_quality({"Name", "col1", "", "Passwort"}), 0.25f);  // the empty header counts twice
  // Generic headers: every mapping of 0.6 or less is reset before sniffing.
  auto generic = map_sheet_columns(sheet("S", {"Spalte_1", "Spalte_2", "Spalte_3"}, {{"x", "y", "z"}}), SheetType::Unknown);
  // The single letters in the row match no kind, so sniffing puts nothing in place of the mappings
  // that were reset.
  for (const auto& m : generic) EXPECT_TRUE(m.target_field == "Unknown" && m.confidence == 0.0f) << m.source_header;
}

// Sniffing changes the mappings in place. The same rows run twice, once with a confident Password
// column and once with a weak one, to show that only the confident one keeps the field from other
// columns.
TEST(ValueSniffing, WeakColumnsTakeTheKindOfTheirValues) {
  std::vector<std::vector<std::string>> rows;
  // The day is 10 + i, so it runs from 10 to 19 and always has two digits. That keeps every value
  // in the year-month-day form without padding.
  for (int i = 0; i < 10; ++i) rows.push_back({"abc", "Xy9!pass" + std::to_string(i), "2024-01-" + std::to_string(10 + i)});
  auto strong = mappings({{"Kennung", "Password", 0.95f}, {"Geheim", "Notes", 0.75f}, {"Datum", "ContractEnd", 0.7225f}});
  sniff_columns(rows, strong);
  EXPECT_EQ(strong[1].target_field, "Notes");  // Password is taken by a confident column
  // The values only say that the column holds dates; the field also depends on the header. "Datum"
  // becomes ExpiryDate here, while "Start" becomes ContractStart below from the very same values.
  // The confidence is the full share of 1.0 × 0.85.
  EXPECT_EQ(strong[2].target_field, "ExpiryDate");
  EXPECT_EQ(strong[2].confidence, 0.85f);

  auto weak = mappings({{"Kennung", "Password", 0.7f}, {"Geheim", "Notes", 0.75f}, {"Start", "Notes", 0.63750005f}});
  sniff_columns(rows, weak);
  // A column whose values do not confirm its field keeps the mapping it had. At 0.7 it no longer
  // reserves Password, so the second column may take the field too and both end up with it.
  EXPECT_EQ(weak[0].target_field, "Password");  // sniffed itself, but its values are no passwords
  EXPECT_EQ(weak[1].target_field, "Password");
  EXPECT_EQ(weak[1].confidence, 0.85f);
  EXPECT_EQ(weak[2].target_field, "ContractStart");
}

// What a person wrote under a notes header stays notes, however much it looks
// like company names; a Notes column whose header is no notes word is still
// judged by its values.
TEST(ValueSniffing, ANotesHeaderKeepsItsColumn) {
  // These are ordinary remarks that nevertheless pass as company names often enough to retype a
  // column, as the "Info" case below shows with the same rows.
  const std::vector<std::vector<std::string>> rows = {
      {"Sophos XG, Wartung Di"}, {"Synology DS920+"}, {"PIN 0042 für Menü"}, {"Kassensystem im Laden"}};
  for (const char* header : {"Notizen", "Bemerkung", "Interne Notiz", "Notes", "Comment", "Anmerkung"}) {
    // Field and confidence are the same as for "Info" below, so the header text alone makes the
    // difference in the result.
    auto ms = mappings({{header, "Notes", 0.75f}});
    sniff_columns(rows, ms);
    EXPECT_EQ(ms[0].target_field, "Notes") << header;
  }
  auto info = mappings({{"Info", "Notes", 0.75f}});
  sniff_columns(rows, info);
  EXPECT_EQ(info[0].target_field, "ClientName");
  // A format whose reader names its columns keeps them as named, near-misses included.
  const auto csv = sheet("KeePass", {"Title", "Notes", "Icon", "Last Modified"},
                         {{"a", "Sophos XG, Wartung Di", "0", "2026-12-18T07:34:36Z"},
                          {"b", "Synology DS920+", "0", "2026-12-18T07:34:36Z"},
                          {"c", "PIN 0042 für Menü", "0", "2026-12-18T07:34:36Z"}});
  std::vector<std::string> fields;
  // The third argument is the format, and it is what holds the columns to their named fields. The
  // second column has the same kind of text that turned "Info" into ClientName, yet it stays
  // Notes.
  for (const auto& m : map_sheet_columns(csv, SheetType::Credentials, "keepass_csv")) fields.push_back(m.target_field);
  EXPECT_EQ(fields, (std::vector<std::string>{"Title", "Notes", "Unknown", "Unknown"}));
}

// Lets the tests pass a braced list of literals. The views point at string literals, which live
// for the whole program, so nothing dangles after the call.
std::optional<KindGuess> sniff(std::vector<std::string_view> values) { return sniff_column_values(values); }

TEST(ValueSniffing, ColumnKindsByShareAndThreshold) {
  // Two addresses out of three are a share of 0.67, which is not enough; the seven out of ten in
  // the next case are. The threshold therefore lies above 2/3 and no higher than 0.7.
  EXPECT_FALSE(sniff({"10.0.0.1", "10.0.0.2", "frei"}));
  // A plain address, one with a prefix length and a range all count as addresses. That makes seven
  // hits, and the three words still count in the total of ten.
  auto ips = sniff({"10.0.0.1", "10.0.0.2/24", "192.168.1.1-192.168.1.9", "1.2.3.4", "5.6.7.8", "9.9.9.9", "8.8.8.8",
                    "abc", "def", "ghi"});
  ASSERT_TRUE(ips);
  EXPECT_EQ(ips->kind, ValueKind::IpAddress);
  // The confidence is the share of matching values times 0.85, here 0.7 × 0.85 = 0.595. The
  // expectation repeats the float product so that both sides round alike.
  EXPECT_EQ(ips->confidence, 0.7f * 0.85f);
  EXPECT_EQ(f32_json(ips->confidence).dump(), "0.595");
  // Placeholders and blanks are no evidence for any kind. A column made of nothing else gives no
  // guess instead of a weak one.
  EXPECT_FALSE(sniff({"-", "n/a", "K.A.", "", "  ", "—"}));
  auto people = sniff({"Max Mustermann", "Anna Schmidt", "Peter Meier"});
  ASSERT_TRUE(people);
  EXPECT_EQ(people->kind, ValueKind::ContactPerson);
  // "Hans Wagner" fails the person test in the table below although it has the form of a name, so
  // this column does not become ContactPerson like the one before it. All three values count as
  // client names, hence the full 1.0 × 0.85.
  auto wagner = sniff({"Hans Wagner", "Eva Wagner", "Tom Wagner"});
  ASSERT_TRUE(wagner);
  EXPECT_EQ(wagner->kind, ValueKind::ClientName);
  EXPECT_EQ(wagner->confidence, 0.85f);
}

// Checks the test for a single value, without shares or thresholds. Many rows stand in pairs on
// either side of a limit, so a loosened or tightened rule shows up as one failing value.
TEST(ValueSniffing, ValueTests) {
  struct Case {
    ValueKind kind;
    const char* value;
    bool passes;
  };
  using K = ValueKind;
  // Ports run from 1 to 65535. Dates may have a two-digit year or the month first with slashes,
  // but not the year first with slashes, nor a time behind them. Costs may carry a currency before
  // or after the number, but a negative amount and 1000000 are refused.
  const Case cases[] = {
      {K::IpAddress, "10.0.0.1/24", true},   {K::IpAddress, "10.0.0.1-10.0.0.9", true},
      {K::IpAddress, "10.0.0.256", false},   {K::IpAddress, "10.0.0", false},
      {K::Date, "2024-01-31", true},         {K::Date, "31.1.24", true},
      {K::Date, "1/31/2024", true},          {K::Date, "2024/01/31", false},
      {K::Date, "31.01.2024 12:00", false},  {K::Port, "0", false},
      {K::Port, "65536", false},             {K::Port, "1", true},
      {K::Port, "65535", true},              {K::Cost, "1234,56 €", true},
      {K::Cost, "EUR 99", true},             {K::Cost, "1.234,56", false},
      {K::Cost, "-5", false},                {K::Cost, "1000000", false},
      {K::Email, "a@b.de", true},            {K::Email, "@b.de", false},
      {K::Email, "a@.de", false},            {K::Url, "WWW.example.org", true},
      {K::Phone, "+49 (30) 123-456", true},  {K::Phone, "12345", false},
      {K::Password, "Geheim12", true},       {K::Password, "geheim", false},
      {K::LicenseKey, "ABCDE-12345-FGHIJ", true}, {K::LicenseKey, "AB-CD-EF-GH", false},
      {K::ClientName, "Beispiel GmbH", true}, {K::ContactPerson, "Hans Wagner", false},
  };
  for (const auto& c : cases) EXPECT_EQ(value_is_kind(c.kind, c.value), c.passes) << c.value;
}

// Returns the first n of five pairs that read as a field name and its value. n must not exceed 5,
// because the end iterator would otherwise run past the vector.
std::vector<std::vector<std::string>> key_value_rows(std::size_t n) {
  const std::vector<std::vector<std::string>> all = {{"Firma", "Acme GmbH"},       {"Adresse", "Hauptstr. 1"},
                                                     {"Telefon", "030 1234"},      {"E-Mail", "info@acme.de"},
                                                     {"Web", "acme.de"}};
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The type comes from the headers, the sheet's name and the values in its rows together. The table
// varies one of these at a time, so neighbouring rows show which of them tips the result.
TEST(ClassifySheet, TypesFromHeadersNamesAndValues) {
  struct Case {
    imports::PreparedSheet sheet;
    SheetType type;
  };
  // The five key-value rows make "Tabelle1" Metadata only while it has two columns; two such rows,
  // or four headers, leave it Unknown. One "Port" header is enough for Servers, whereas one "URL"
  // header is not enough for Credentials. An address among the values makes a sheet Servers even
  // under "Notiz".
  const Case cases[] = {
      {sheet("Stammdaten", {"Feld", "Wert"}, {{"Name", "Acme"}, {"Ort", "Berlin"}, {"PLZ", "10115"},
                                              {"Land", "DE"}, {"Typ", "Kunde"}}),
       SheetType::Metadata},
      {sheet("Tabelle1", {"Feld", "Wert"}, key_value_rows(5)), SheetType::Metadata},
      {sheet("Tabelle1", {"Feld", "Wert"}, key_value_rows(2)), SheetType::Unknown},
      {sheet("Tabelle1", {"Feld", "Wert", "A", "B"}, key_value_rows(5)), SheetType::Unknown},
      {sheet("Liste", {"Nr", "Wert"}, {{"1", "a"}, {"2", "b"}, {"3", "c"}}), SheetType::Unknown},
      {sheet("Liste", {"Benutzername", "Passwort", "URL"}, {{"max", "pw", "intranet"}}), SheetType::Credentials},
      {sheet("Liste", {"Vertrag", "Lizenz"}), SheetType::Contracts},
      {sheet("Liste", {"Port"}), SheetType::Servers},
      {sheet("Liste", {"URL"}), SheetType::Unknown},
      {sheet("Liste", {"Name", "Notiz"}, {{"fw", "10.0.0.1"}}), SheetType::Servers},
      {sheet("Geräte", {"Name", "Notiz"}), SheetType::Unknown},
      {sheet("Inventar", {"Name", "Notiz"}), SheetType::Infrastructure},
      {sheet("Hosting", {"Name"}), SheetType::Contracts},
      {sheet("", {}), SheetType::Unknown},
  };
  for (const auto& c : cases) {
    // Comparing the names instead of the enum values makes a failure readable. The message must
    // check for headers first, since the last case has none and indexing it would be undefined.
    EXPECT_EQ(sheet_type_name(classify_sheet(c.sheet)), sheet_type_name(c.type))
        << c.sheet.name << " / " << (c.sheet.headers.empty() ? "" : c.sheet.headers[0]);
  }
  // A URL header alone scores 1; an https value in the rows makes it 2.
  EXPECT_EQ(classify_sheet(sheet("Liste", {"URL"}, {{"https://intranet"}})), SheetType::Credentials);
}

// A wanted text is compared trimmed and without regard to case, with the source headers as well as
// the target fields. Only when nothing is wanted does the search go on to a ClientName mapping and
// then to headers that name a client.
TEST(ClientColumn, WantedTextTargetFieldAndClientHeaders) {
  const auto ms = mappings({{"Name", "Title", 0.95f}, {"Kunde", "Notes", 0.6f}, {"Org", "ClientName", 0.7f}});
  EXPECT_EQ(find_client_column(ms, std::string("  KUNDE ")), 1u);
  EXPECT_EQ(find_client_column(ms, std::string("clientname")), 2u);
  // A wanted column that does not exist gives no column at all. Falling back to column 2 here
  // would assign tenants from a column the caller did not ask for.
  EXPECT_EQ(find_client_column(ms, std::string("nichts")), std::nullopt);
  // Blank text counts as nothing wanted, so it takes the same path as nullopt.
  EXPECT_EQ(find_client_column(ms, std::string("   ")), 2u);
  EXPECT_EQ(find_client_column(ms, std::nullopt), 2u);
  const auto headers_only = mappings({{"Name", "Title", 0.95f}, {" Firma ", "Notes", 0.6f}});
  // No column is mapped to ClientName here, so the header decides, and its surrounding blanks do
  // not matter.
  EXPECT_EQ(find_client_column(headers_only, std::nullopt), 1u);
  // This function judges the header text alone. "Kundennummer" maps to ClientName, but a customer
  // number does not count as a client header.
  EXPECT_EQ(find_client_header(mappings({{"Kundennummer", "ClientName", 0.9f}})), std::nullopt);
}

TEST(TenantNames, Plausibility) {
  struct Case {
    const char* text;
    bool plausible;
  };
  const Case cases[] = {
      {"AB", true},          {"A", false},           {"+49 30 1234 567", false}, {"01.02.2024", true},
      {"2024-02-01", false}, {"info@acme.de", false}, {"www.acme.de", false},     {"WWW.acme.de", true},
      {"KEINE", false},      {"N/A", false},          {" Acme GmbH ", true},      {"https://acme.de", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plausible_tenant_name(c.text), c.plausible) << c.text;
}

// Shows which rule wins when a row gives several hints: login data, the text in the type column,
// then the fields that are filled, and last the fallback passed in.
TEST(RowRecordKind, RulesInOrder) {
  const auto ms = mappings({{"Typ", "CredentialType", 0.8f},
                            {"Benutzer", "Username", 0.95f},
                            {"Passwort", "Password", 0.95f},
                            {"Seriennummer", "SerialNumber", 0.85f},
                            {"Key", "LicenseKey", 0.9f},
                            {"Ende", "ContractEnd", 0.85f}});
  struct Case {
    std::vector<std::string> cells;
    SheetType kind;
  };
  // "Lizenz" with a password is still Credentials, but a password of one blank counts as empty and
  // leaves Licenses. A user name alone overrides "Server" but not "Vertrag". Rows may be shorter
  // than the mappings, and cells past the end count as empty, down to a row with no cells.
  const Case cases[] = {
      {{"Lizenz", "", "geheim"}, SheetType::Credentials},
      {{"Lizenz", "", " "}, SheetType::Licenses},
      {{"Server", "admin", ""}, SheetType::Credentials},
      {{"Hardware", "", "", "SN1"}, SheetType::Infrastructure},
      {{"Vertrag", "max"}, SheetType::Contracts},
      {{"", "", "", "SN1"}, SheetType::Infrastructure},
      {{"", "", "", "", "K-1"}, SheetType::Licenses},
      {{"", "", "", "", "", "2025-01-01"}, SheetType::Contracts},
      {{"", "", ""}, SheetType::Servers},  // the fallback
      {{}, SheetType::Servers},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sheet_type_name(row_record_kind(c.cells, ms, SheetType::Servers)), sheet_type_name(c.kind))
        << (c.cells.empty() ? "" : c.cells[0]);
  }
}

// Goes through the modes from sheets that each hold a tenant, to a column of tenant names, to the
// single tenant that remains when neither is found.
TEST(TenantStructure, SheetsColumnsOrSingleTenant) {
  const std::vector<std::string> h = {"Name", "Benutzer", "Passwort"};
  const std::vector<std::vector<std::string>> r = {{"a", "b", "c"}};
  auto two = detect_tenant_structure({sheet("Müller GmbH", h, r), sheet("Schmidt AG", h, r)}, {});
  EXPECT_EQ(two.mode, "SheetPerTenant");
  EXPECT_EQ(two.confidence, 0.85f);
  EXPECT_EQ(two.detail, "2 Sheets mit ähnlicher Struktur erkannt");
  EXPECT_EQ(two.tenant_names, (std::vector<std::string>{"Müller GmbH", "Schmidt AG"}));
  // One sheet name that is no customer does not rule the mode out as long as the headers agree.
  EXPECT_EQ(detect_tenant_structure({sheet("Müller", h, r), sheet("Server", h, r)}, {}).mode, "SheetPerTenant");
  // The headers are identical here too, so it is the generated sheet names that prevent one tenant
  // per sheet.
  EXPECT_EQ(detect_tenant_structure({sheet("Sheet1", h, r), sheet("Sheet2", h, r), sheet("Sheet3", h, r)}, {}).mode,
            "SingleTenant");
  EXPECT_EQ(detect_tenant_structure({sheet("Müller", h, r), sheet("Schmidt", {"Name", "X", "Y"}, r)}, {}).mode,
            "SingleTenant");  // 1 of 3 shared headers

  std::vector<std::vector<std::string>> rows;
  const char* names[] = {"acme", "beta", "gamma"};
  // Ten rows share three names, so the result has to list distinct values and not one entry per
  // row.
  for (int i = 0; i < 10; ++i) rows.push_back({names[i % 3], "x"});
  const auto list = sheet("Liste", {"Kunde", "Info"}, rows);
  const auto at_06 = mappings({{"Kunde", "ClientName", 0.6f}, {"Info", "Notes", 0.75f}});
  // Each pair holds plain pointers to a sheet and its mappings, so both must outlive the call;
  // that is why they are named locals.
  auto column = detect_tenant_structure({list}, {{&list, &at_06}});
  EXPECT_EQ(column.mode, "ColumnBased");
  EXPECT_EQ(column.confidence, 0.6f);
  EXPECT_EQ(column.tenant_column, "Kunde");
  EXPECT_EQ(column.detail, "Spalte 'Kunde' enthält 3 Mandanten");
  EXPECT_EQ(column.tenant_names, (std::vector<std::string>{"acme", "beta", "gamma"}));
  const auto at_059 = mappings({{"Kunde", "ClientName", 0.59f}, {"Info", "Notes", 0.75f}});
  // A mapping of 0.6 is still accepted and 0.59 is not, so the limit includes 0.6. The confidence
  // above is simply that of the mapping.
  EXPECT_EQ(detect_tenant_structure({list}, {{&list, &at_059}}).mode, "SingleTenant");

  std::vector<std::vector<std::string>> firms;
  for (int i = 0; i < 6; ++i) firms.push_back({i % 2 ? "Acme GmbH" : "Beta AG", "aktiv"});
  const auto firm_sheet = sheet("Liste", {"Org", "Status"}, firms);
  const auto unmapped = mappings({{"Org", "Unknown", 0.0f}, {"Status", "Notes", 0.75f}});
  auto by_header = detect_tenant_structure({firm_sheet}, {{&firm_sheet, &unmapped}});
  EXPECT_EQ(by_header.mode, "ColumnBased");
  // "Org" is mapped to Unknown at 0.0, so this 0.7 cannot come from the mapping. The column is
  // proposed without one, and the detail speaks of possible tenants.
  EXPECT_EQ(by_header.confidence, 0.7f);
  EXPECT_EQ(by_header.detail, "Spalte 'Org' enthält 2 mögliche Mandanten");

  auto single = detect_tenant_structure({}, {});
  EXPECT_EQ(single.mode, "SingleTenant");
  EXPECT_EQ(single.confidence, 0.5f);
  EXPECT_EQ(single.detail, "Keine Struktur erkannt – bitte Mandant manuell zuweisen");
  EXPECT_FALSE(single.tenant_column);
}

// The group paths are split into levels, and the first level with more than one name supplies the
// tenants. In the first case level 1 has only "Passwords" and level 2 only "Kunden", so level 3
// with its two names is chosen.
TEST(TenantStructure, GroupLevelThatPartsIntoCustomers) {
  struct Case {
    std::vector<std::string> paths;
    std::size_t level;  // 0: no group structure
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // The root group and the shared parent name no customer; the entry at
      // the top reaches only the first level.
      {{"Passwords", "Passwords/Kunden/Müller GmbH", "Passwords/Kunden/Müller GmbH",
        "Passwords/Kunden/Bäckerei Schmidt"},
       3,
       {"Müller GmbH", "Bäckerei Schmidt"}},
      // Folders without a common root part at once; blanks and empty levels go.
      {{" Acme GmbH / Server", "Beta KG", "//Acme GmbH"}, 1, {"Acme GmbH", "Beta KG"}},
      // One customer, or none below the root: no customers to propose.
      {{"Root/Kunden/Acme GmbH", "Root/Kunden/Acme GmbH"}, 0, {}},
      {{"Root", "Root", ""}, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : c.paths) rows.push_back({"Eintrag", p});
    const auto s = sheet("KeePass", {"Title", "Group"}, rows);
    const auto ms = mappings({{"Title", "Title", 0.95f}, {"Group", "Unknown", 0.0f}});
    // The third argument names the column that holds the paths. Its mapping is Unknown, so the
    // column is found by this name and not by its field.
    const auto t = detect_tenant_structure({s}, {{&s, &ms}}, "Group");
    SCOPED_TRACE(c.paths.front());
    if (c.level == 0) {
      EXPECT_NE(t.mode, "FolderBased");
      // Skipping the rest is necessary: with level 0 the index c.level - 1 below would wrap around
      // to a huge value.
      continue;
    }
    EXPECT_EQ(t.mode, "FolderBased");
    EXPECT_EQ(t.tenant_column, "Group");
    EXPECT_EQ(t.folder_level, c.level);
    EXPECT_EQ(t.tenant_names, c.names);
    // folder_level counts from 1 while the vector counts from 0, hence the shift. The names stand
    // in the order of their first appearance, not sorted.
    EXPECT_EQ(t.folder_levels[c.level - 1].names, c.names);
  }
  // Below the root, the levels count the rows that reach them.
  const auto s = sheet("KeePass", {"Group"}, {{"P"}, {"P/K/A"}, {"P/K/B"}});
  const auto ms = mappings({{"Group", "Unknown", 0.0f}});
  const auto t = detect_tenant_structure({s}, {{&s, &ms}}, "Group");
  // An assertion that stops the test, because the lines below index up to the third level.
  ASSERT_EQ(t.folder_levels.size(), 3u);
  EXPECT_EQ(t.folder_levels[0].rows, 3u);
  // "P" ends at level 1, so only the two longer paths reach level 3.
  EXPECT_EQ(t.folder_levels[2].rows, 2u);
  // Index 1 is level 2, where both longer paths share "K": one name, two rows.
  EXPECT_EQ(structure_json(t)["folder_levels"][1].dump(), R"({"names":["K"],"rows":2})");
  EXPECT_EQ(t.detail, "Spalte 'Group' enthält Gruppen: 2 Mandanten auf Ebene 3");
  // Without a group column the structure is found as before.
  EXPECT_FALSE(structure_json(detect_tenant_structure({s}, {{&s, &ms}})).contains("folder_level"));
}

// A row counts as table-like when enough of its cells are filled, and the sheet is judged by the
// share of such rows. The helper builds ten rows, so its argument is that share in tenths.
TEST(Tabular, ShareOfTableLikeRows) {
  auto rows_with = [](int table_like) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(i < table_like ? std::vector<std::string>{"a", "b"}
                                                             : std::vector<std::string>{"a", ""});
    return rows;
  };
  EXPECT_FALSE(is_tabular_sheet(sheet("S", {"A", "B"}, rows_with(3))));
  // Four rows of ten are enough and three are not.
  EXPECT_TRUE(is_tabular_sheet(sheet("S", {"A", "B"}, rows_with(4))));
  EXPECT_FALSE(is_tabular_sheet(sheet("S", {"A", "B"}, {{"a", "b", "c", "d"}})));  // more cells than headers + 1
  // Two cells stay within headers + 1, unlike the row before; a sheet with a single header is
  // still no table.
  EXPECT_FALSE(is_tabular_sheet(sheet("S", {"A"}, {{"a", "b"}})));
  EXPECT_TRUE(matches_generic_header("column"));  // "col" + "umn"
  EXPECT_TRUE(matches_generic_header("feld 12"));
  // Two characters after the separator are accepted and four are not, so a longer number does not
  // count as a generated header.
  EXPECT_FALSE(matches_generic_header("spalte_1234"));
}

}  // namespace
}  // namespace brisel::imports
