// Row insertion and tenant assignment: the value readers, the columns each
// inserter writes, the tenants found or created by name, client lists and
// metadata sheets.
#include "commands/import/execute/rows.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "brisel/core/password_strength.hpp"
#include "commands/import/execute/assign.hpp"
#include "commands/tenants/tenants.hpp"
#include "import_vault.hpp"

namespace brisel::test {
namespace {

using imports::MappedRow;

// Callers dereference the result without checking it, so pass only days that exist in the
// calendar.
std::optional<dates::CivilDate> ymd(int y, unsigned m, unsigned d) { return dates::CivilDate::from_ymd(y, m, d); }

TEST(ImportValues, Dates) {
  // An empty expectation means the text is refused, because value_or turns a missing result into
  // "". With slashes the day comes first, so 01/02/2024 is 1 February; 12/31/2024 can only be read
  // month first, since there is no month 31. Dotted dates may have one-digit days and months, ISO
  // dates may not. Two-digit years are refused, and a time that cannot exist, such as 25:00:00,
  // spoils an otherwise good date.
  const std::pair<const char*, const char*> cases[] = {{"31.12.2024", "2024-12-31"},
                                                       {"12/31/2024", "2024-12-31"},
                                                       {"01/02/2024", "2024-02-01"},
                                                       {"2024-01-05 13:45:00", "2024-01-05"},
                                                       {" 2024-02-29 ", "2024-02-29"},
                                                       {"2024-1-5", ""},
                                                       {"Ende 2024", ""},
                                                       {"5.1.24", ""},
                                                       {"15.01.24", ""},
                                                       {"15/01/24", ""},
                                                       {"30.02.2024", ""},
                                                       {"2024-13-01", ""},
                                                       {"2024-01-05 25:00:00", ""},
                                                       {"5.1.2024", "2024-01-05"},
                                                       {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(imports::normalize_import_date(in).value_or(""), out) << in;
}

TEST(ImportValues, NumbersDurationsAndFlags) {
  // Builds a row with one column per pair, using the field name as both source header and target
  // field. The containers are static because a row that referred to the local vectors would dangle
  // once the lambda returns.
  auto row_of = [](std::initializer_list<std::pair<const char*, const char*>> cells) {
    // Deques keep every earlier row in place while new ones are added.
    static std::deque<std::vector<std::string>> keep_cells;
    static std::deque<std::vector<imports::ColumnMapping>> keep_maps;
    std::vector<std::string> c;
    std::vector<imports::ColumnMapping> m;
    for (const auto& [field, value] : cells) {
      c.emplace_back(value);
      m.push_back({field, field, 1.0f});
    }
    // Both deques grow by one in each call, so the two back() elements belong to the same row.
    keep_cells.push_back(std::move(c));
    keep_maps.push_back(std::move(m));
    return MappedRow{keep_cells.back(), keep_maps.back()};
  };
  // A lone comma is the decimal sign. A text with both a thousands point and a comma, or with a
  // currency sign, gives no value instead of a partly read number.
  EXPECT_EQ(imports::parse_import_cost(row_of({{"Cost", "12,5"}})), 12.5);
  EXPECT_FALSE(imports::parse_import_cost(row_of({{"Cost", "1.234,56"}})));
  EXPECT_FALSE(imports::parse_import_cost(row_of({{"Cost", "12 €"}})));
  // A port only has to be a whole number that fits an int, so -1 passes. The last case,
  // 2147483648, is one above the largest 32-bit int, and 443/tcp fails because of the text after
  // the digits.
  EXPECT_EQ(imports::parse_import_port(row_of({{"Port", "-1"}})), -1);
  EXPECT_EQ(imports::parse_import_port(row_of({{"Port", "+22"}})), 22);
  EXPECT_FALSE(imports::parse_import_port(row_of({{"Port", "443/tcp"}})));
  EXPECT_FALSE(imports::parse_import_port(row_of({{"Port", "2147483648"}})));

  // The end date counts as the last day of the term: 15 January 2024 to 14 January 2025 is twelve
  // months, although the day number is one lower.
  EXPECT_EQ(imports::contract_duration_months(row_of({{"ContractStart", "2024-01-15"}, {"ContractEnd", "2025-01-14"}})),
            12);
  // Two readable dates take precedence over the duration column. They are less than a month apart
  // here, so the result is empty and the 24 is not used in their place.
  EXPECT_FALSE(imports::contract_duration_months(
      row_of({{"ContractStart", "2024-01-15"}, {"ContractEnd", "2024-01-31"}, {"ContractDuration", "24"}})));
  // The number is picked out of the surrounding text, and the word after it plays no part in the
  // result.
  EXPECT_EQ(imports::contract_duration_months(row_of({{"ContractDuration", "24 Monate"}})), 24);
  EXPECT_EQ(imports::contract_duration_months(row_of({{"ContractDuration", "(12)"}})), 12);
  EXPECT_EQ(imports::contract_duration_months(row_of({{"ContractDuration", "2 Jahre"}})), 2);
  EXPECT_EQ(imports::cancellation_period_months(row_of({{"CancellationPeriod", "3 Monate zum Quartalsende"}})), 3);
  EXPECT_FALSE(imports::cancellation_period_months(row_of({{"CancellationPeriod", "keine"}})));

  // Renewal is on unless the whole text is a known refusal. That is why "inaktiv" and "10" give 1
  // although they contain parts that look negative, and why a row without the column gives 1 as
  // well.
  const std::pair<const char*, int> renew[] = {{"Nein", 0}, {"inaktiv", 1}, {"10", 1}, {"vielleicht", 1},
                                               {"no", 0},   {"0", 0},       {"Ja", 1}};
  for (const auto& [v, want] : renew) EXPECT_EQ(imports::import_auto_renew(row_of({{"AutoRenew", v}})), want) << v;
  EXPECT_EQ(imports::import_auto_renew(row_of({})), 1);
}

TEST(ImportValues, NextCancellationDate) {
  // The current day is a parameter, so these expectations hold whenever the test runs.
  const auto today = *ymd(2024, 6, 1);
  auto next = [&](dates::CivilDate start, int d, int c) {
    return imports::import_next_cancellation_date(start, d, c, today).value_or("NULL");
  };
  // Terms of 12 months from 2020-01-31 end each 31 January. The first end after 1 June 2024 is
  // 2025-01-31, and three months back from it is 2024-10-31.
  EXPECT_EQ(next(*ymd(2020, 1, 31), 12, 3), "2024-10-31");  // term end 2025-01-31
  // The term is added step by step: 31 January, 29 February, 29 March and on to 29 June. Adding
  // five months to the start at once would give 30 June instead.
  EXPECT_EQ(next(*ymd(2024, 1, 31), 1, 0), "2024-06-29");   // a day cut by February stays cut
  // The start lies in the future, yet one full term is still added: 2031-05-01, less one month of
  // notice.
  EXPECT_EQ(next(*ymd(2030, 5, 1), 12, 1), "2031-04-01");   // at least one term
  // A duration of zero adds no terms, which also keeps the search from looping for ever. The
  // notice is taken off the start itself, and the result may lie in the past.
  EXPECT_EQ(next(*ymd(2024, 3, 15), 0, 2), "2024-01-15");
  EXPECT_EQ(next(*ymd(2020, 1, 1), -12, 3), "NULL");  // a negative term never reaches today
  EXPECT_EQ(next(*ymd(9999, 6, 1), 12, 1), "NULL");   // beyond the year 9999
  EXPECT_EQ(next(*ymd(1, 1, 1), 0, 1), "NULL");       // before the year 1
}

class ImportRows : public ImportVault {};

TEST_F(ImportRows, CredentialColumnsAndSecrets) {
  // The three rows differ in what decides the type: Web has a URL, Srv only an IP address, Nix
  // neither. They are expected as web, server and NULL.
  const std::string path = csv("c.csv",
                               "Name,User,Passwort,Passwort2,URL,IP,Port,Notiz,H1,H2\n"
                               "Web,max,S3cret!x,other,https://a.example,,-1,,v1,v2\n"
                               "Srv,root,,pw2,,10.0.0.1,443/tcp,Wichtig,,\n"
                               "Nix,anna,,,,,,,,\n");
  // Two columns share the Password target to show which one counts. H1 and H2 have no known
  // target, so their values have to turn up in the notes.
  const Json m = mapping_list({{"Name", "Title"},
                               {"User", "Username"},
                               {"Passwort", "Password"},
                               {"Passwort2", "Password"},
                               {"URL", "Url"},
                               {"IP", "IpAddress"},
                               {"Port", "Port"},
                               {"Notiz", "Notes"},
                               {"H1", "Unknown"},
                               {"H2", "Unknown"}});
  const Json r = run(path, sheets(m), options());
  ASSERT_EQ(r["imported"], 3) << r.dump();
  // In SQL, joining with || gives NULL as soon as one operand is NULL, so this comparison also
  // proves that all five columns are filled. Columns that may be empty are wrapped in COALESCE
  // further down.
  EXPECT_EQ(text("SELECT type || '|' || url || '|' || port || '|' || username || '|' || strength FROM credentials "
                 "WHERE name = 'Web'"),
            "web|https://a.example|-1|max|" + std::to_string(core::password_strength_score("S3cret!x")));
  EXPECT_EQ(opened("SELECT password_encrypted FROM credentials WHERE name = 'Web'"), "S3cret!x");
  // Unmapped columns become "header: value" lines in column order. Srv leaves both cells empty,
  // and its notes below hold no such lines.
  EXPECT_EQ(opened("SELECT notes_encrypted FROM credentials WHERE name = 'Web'"), "H1: v1\nH2: v2");
  // The time is taken during the run, so only its shape can be checked.
  EXPECT_TRUE(std::regex_match(text("SELECT password_changed_at FROM credentials WHERE name = 'Web'"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  // The second Password column is ignored even where the first is empty.
  EXPECT_EQ(opened("SELECT password_encrypted FROM credentials WHERE name = 'Srv'"), "<null>");
  // An unreadable port is stored as NULL and does not fail the row. Without a password there is
  // neither a strength nor a time of change.
  EXPECT_EQ(
      text("SELECT type || '|' || host || '|' || COALESCE(port, 'NULL') || '|' || "
           "COALESCE(strength, 'NULL') || COALESCE(password_changed_at, 'NULL') FROM credentials WHERE name = 'Srv'"),
      "server|10.0.0.1|NULL|NULLNULL");
  EXPECT_EQ(opened("SELECT notes_encrypted FROM credentials WHERE name = 'Srv'"), "Wichtig");
  EXPECT_EQ(text("SELECT COALESCE(type, 'NULL') FROM credentials WHERE name = 'Nix'"), "NULL");
  // Every record and the tenant carry the run's id and a sync id of their own.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT sync_id) FROM credentials WHERE import_id = 'imp-1' AND sync_id IS NOT NULL"),
            3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE name = 'Import' AND import_id = 'imp-1' AND sync_id IS NOT NULL"),
            1);
}

TEST_F(ImportRows, LicencesContractsAndInfrastructure) {
  // One sheet mixes three kinds of record. Typ names the licence and the contracts; the last two
  // rows leave it empty and still end up in infrastructure. The cost is quoted because its decimal
  // comma would otherwise split the cell.
  const std::string path =
      csv("r.csv",
          "Name,Typ,Key,Ablauf,Kosten,Start,Ende,Dauer,Kuendigung,Verl,MAC,Seriennr,IP,Notiz,Tech\n"
          "Office,Lizenz,K-1,31.12.2024,\"12,5\",,,,,,,,,geheim,\n"
          "Wartung,Vertrag,,,99,2024-01-15,2025-01-14,,3 Monate,Nein,,,,,\n"
          "Altvertrag,Vertrag,,,,2020-01-01,,-12,3,,,,,,\n"
          "acme.de,,,,,,,,,,,,,,WordPress\n"
          "Switch,,,,,,,,,,aa:bb:cc:dd:ee:ff,,,,\n");
  const Json m = mapping_list({{"Name", "Title"},
                               {"Typ", "CredentialType"},
                               {"Key", "LicenseKey"},
                               {"Ablauf", "ExpiryDate"},
                               {"Kosten", "Cost"},
                               {"Start", "ContractStart"},
                               {"Ende", "ContractEnd"},
                               {"Dauer", "ContractDuration"},
                               {"Kuendigung", "CancellationPeriod"},
                               {"Verl", "AutoRenew"},
                               {"MAC", "MacAddress"},
                               {"Seriennr", "SerialNumber"},
                               {"IP", "IpAddress"},
                               {"Notiz", "Notes"},
                               {"Tech", "Technologies"}});
  const Json r = run(path, sheets(m), options());
  ASSERT_EQ(r["imported"], 5) << r.dump();
  // The plain notes column must stay NULL, since the note belongs only in the encrypted column
  // checked below.
  EXPECT_EQ(text("SELECT type || '|' || expires_at || '|' || cost || '|' || COALESCE(notes, 'NULL') FROM licenses"),
            "Lizenz|2024-12-31|12.5|NULL");
  EXPECT_EQ(opened("SELECT license_key_encrypted FROM licenses"), "K-1");
  EXPECT_EQ(opened("SELECT notes_encrypted FROM licenses"), "geheim");
  // The next cancellation date depends on the day of the run, so only the first seven characters,
  // "12|3|0|", are compared. COALESCE keeps a missing date from turning the whole text into NULL.
  EXPECT_EQ(text("SELECT duration_months || '|' || cancellation_months || '|' || auto_renew || '|' || "
                 "COALESCE(next_cancellation_date, 'NULL') FROM contracts WHERE title = 'Wartung'")
                .substr(0, 7),
            "12|3|0|");
  // The negative duration is stored as given, but no cancellation date can be worked out from it.
  EXPECT_EQ(text("SELECT duration_months || '|' || COALESCE(next_cancellation_date, 'NULL') FROM contracts "
                 "WHERE title = 'Altvertrag'"),
            "-12|NULL");
  EXPECT_EQ(text("SELECT type FROM infrastructure WHERE name = 'acme.de'"), "domain");
  // Empty cells leave no key behind: the serial number and IP address columns are mapped too, yet
  // only the MAC address appears.
  EXPECT_EQ(text("SELECT details_json FROM infrastructure WHERE name = 'Switch'"),
            R"({"mac_address":"aa:bb:cc:dd:ee:ff"})");
}

// Calls the tenant functions directly, without a whole import run, so each mode and error code can
// be checked on a single row.
class TenantAssign : public ImportVault {
 protected:
  imports::ImportOptions opts(std::string mode) {
    imports::ImportOptions o;
    o.assign_mode = std::move(mode);
    o.import_id = "imp-1";
    return o;
  }
  // Each call builds a new directory, so a tenant created by an earlier call can only be found
  // again through the database. Errors come back with an "ERR " prefix, which lets ids and
  // failures be compared as plain strings.
  std::string resolve(const imports::ImportOptions& o, const std::vector<imports::ColumnMapping>& m,
                      std::vector<std::string> cells, std::string_view sheet = "Sheet1") {
    imports::TenantDirectory dir(conn(), o.import_id);
    auto r = imports::resolve_row_tenant(dir, o, m, cells, sheet);
    return r ? *r : "ERR " + r.error();
  }
  std::string name_of(const std::string& id) { return text("SELECT name FROM tenants WHERE id = '" + id + "'"); }
};

TEST_F(TenantAssign, ByMode) {
  const auto m = mappings({{"Kunde", "ClientName", 1.0f}, {"Name", "Title", 1.0f}});
  // Mode "new" ignores the client column. With no name given it uses "Import", and the second row
  // must get the same tenant, not another one.
  auto o = opts("new");
  const std::string created = resolve(o, m, {"", "x"});
  EXPECT_EQ(name_of(created), "Import");
  EXPECT_EQ(resolve(o, m, {"", "y"}), created);
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('t-acme', 'acme')"));
  // Lookup ignores outer spaces and case, so " Acme " finds "acme". A name that is not found is
  // created exactly as given, spaces included.
  o.tenant_name = " Acme ";
  EXPECT_EQ(resolve(o, m, {}), "t-acme");
  o.tenant_name = " Neu ";
  EXPECT_EQ(name_of(resolve(o, m, {})), " Neu ");

  // A number or a mail address is not taken as a customer name, so those rows go to the selected
  // tenant. Its id is returned as it stands: no tenant "t-sel" exists in the table.
  auto a = opts("auto");
  a.tenant_id = "t-sel";
  EXPECT_EQ(resolve(a, m, {"12345", "x"}), "t-sel");
  EXPECT_EQ(resolve(a, m, {"info@acme.de", "x"}), "t-sel");
  EXPECT_EQ(resolve(a, m, {" ACME ", "x"}), "t-acme");
  a.tenant_id.reset();
  EXPECT_EQ(resolve(a, m, {"", "x"}), "ERR NO_TENANT_SELECTED");

  // Unlike "auto", this mode reports a bad or empty name as an error. A row too short to have the
  // cell counts as empty.
  auto c = opts("column");
  EXPECT_EQ(resolve(c, m, {"ja", "x"}), "ERR IMPLAUSIBLE_TENANT_NAME: ja");
  EXPECT_EQ(resolve(c, m, {"  ", "x"}), "ERR EMPTY_TENANT_NAME");
  EXPECT_EQ(resolve(c, m, {}), "ERR EMPTY_TENANT_NAME");
  // A column chosen by its header wins over the one mapped to ClientName, so "Beta KG" is used and
  // not "Acme".
  c.tenant_column = "Name";
  EXPECT_EQ(name_of(resolve(c, m, {"Acme", "Beta KG"})), "Beta KG");
  c.tenant_column = "fehlt";
  EXPECT_EQ(resolve(c, m, {"Acme", "x"}), "ERR NO_CLIENT_COLUMN");
  EXPECT_EQ(resolve(opts("Auto"), m, {"Acme"}), "ERR UNKNOWN_ASSIGN_MODE");
  // The three are "Import", " Neu " and "Beta KG". The tenant "acme" was inserted by hand and has
  // no import id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE import_id = 'imp-1'"), 3);
}

// The modes that read the customer from the file (a client column, the
// sheet, a level of the group path) send a row that names none to the tenant
// the person chose for such rows: the selected one, else the one named.
TEST_F(TenantAssign, FileNamedCustomersAndWhereTheOthersGo) {
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('t-m', 'Müller GmbH'), ('t-own', 'Eigene')"));
  // Group has no known target; the folder mode finds it by its header alone.
  const auto m = mappings({{"Title", "Title", 1.0f}, {"Group", "Unknown", 0.0f}});
  auto sheet = opts("sheet");
  EXPECT_EQ(resolve(sheet, m, {"x"}, " Müller GmbH "), "t-m");
  EXPECT_EQ(name_of(resolve(sheet, m, {"x"}, "Bäckerei Schmidt")), "Bäckerei Schmidt");
  EXPECT_EQ(resolve(sheet, m, {"x"}, " "), "ERR NO_TENANT_SELECTED");
  sheet.tenant_name = "eigene";
  EXPECT_EQ(resolve(sheet, m, {"x"}, ""), "t-own");

  auto folder = opts("folder");
  folder.tenant_column = "Group";
  EXPECT_EQ(resolve(folder, m, {"x", "P/Kunden/Müller GmbH"}), "ERR NO_FOLDER_LEVEL");
  // Levels count from 1, so level 3 of P/Kunden/Müller GmbH/Server is the customer and anything
  // deeper is ignored. The path "P" ends before that level and therefore names nobody.
  folder.folder_level = 3;
  EXPECT_EQ(resolve(folder, m, {"x", "P/Kunden/Müller GmbH/Server"}), "t-m");
  EXPECT_EQ(resolve(folder, m, {"x", "P"}), "ERR NO_TENANT_SELECTED");
  EXPECT_EQ(resolve(folder, m, {"x", "P/Kunden/2024"}), "ERR NO_TENANT_SELECTED");  // not a name
  folder.tenant_name = "Neu für oben";
  const std::string own = resolve(folder, m, {"x", "P"});
  EXPECT_EQ(name_of(own), "Neu für oben");
  // A row without the Group cell is treated like a path that is too short, and it reuses the
  // tenant created just before.
  EXPECT_EQ(resolve(folder, m, {"x"}), own);
  folder.tenant_id = "t-own";  // a selected tenant comes before a name
  EXPECT_EQ(resolve(folder, m, {"x", "P"}), "t-own");
  // A chosen column that the file does not have is an error for the row even with a tenant
  // selected; the fallback covers only rows that name no customer.
  folder.tenant_column = "fehlt";
  EXPECT_EQ(resolve(folder, m, {"x", "P"}), "ERR NO_CLIENT_COLUMN");

  auto a = opts("auto");
  a.tenant_name = "Eigene";
  EXPECT_EQ(resolve(a, mappings({{"Kunde", "ClientName", 1.0f}}), {""}), "t-own");
}

// The run's name map must answer exactly what the SQL lookup answers.
TEST_F(TenantAssign, NameMapAgreesWithTheSqlLookup) {
  // SQLite's LOWER folds ASCII letters only and TRIM strips spaces only. So "äcme" must not find
  // "ÄCME", and "gamma" must not find the name that starts with a tab. The names of t2 and t3 both
  // reduce to "beta kg", which checks that the map picks the same one of two duplicates as the
  // query.
  ASSERT_TRUE(
      conn().exec("INSERT INTO tenants (id, name) VALUES ('t1', 'ÄCME'), ('t2', ' Beta KG  '), "
                  "('t3', 'beta kg'), ('t4', '\tGamma'), ('t5', 'DELTA')"));
  imports::TenantDirectory dir(conn(), "imp-1");
  for (const char* q : {"äcme", "ÄCME", "beta kg", "BETA KG ", "gamma", "\tgamma", "delta", "Delta\t", "", " "}) {
    auto st = conn().prepare("SELECT id FROM tenants WHERE LOWER(TRIM(name)) = LOWER(TRIM(?1))");
    ASSERT_TRUE(st);
    st->bind(1, q);
    std::optional<std::string> want;
    if (st->step().value_or(false)) want = st->column_text(0);
    EXPECT_EQ(dir.find(q), want) << q;
  }
}

TEST_F(TenantAssign, ClientRows) {
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('t-1', 'ACME GMBH')"));
  const auto m = mappings({{"Kunde", "ClientName", 1.0f},
                           {"Kontakt", "ContactPerson", 1.0f},
                           {"Mail", "Email", 1.0f},
                           {"Tel", "Phone", 1.0f}});
  // One directory serves all calls here, as in a run, so the last check can find the tenant that
  // an earlier call wrote.
  imports::TenantDirectory dir(conn(), "imp-1");
  auto client = [&](std::vector<std::string> cells) -> std::string {
    auto r = imports::insert_client_row(dir, key_, cells, m, std::string("Notiz"));
    if (!r) return r.error();
    return *r == imports::ClientOutcome::Existing ? "existing" : "written";
  };
  EXPECT_EQ(client({"Acme GmbH", "", "", ""}), "existing");
  EXPECT_EQ(client({"", "Eva", "", ""}), "NO_CLIENT_NAME");
  EXPECT_EQ(client({"nein", "", "", ""}), "E_VALIDATION: 'nein' is not a plausible client name");
  EXPECT_EQ(client({"Beta KG", "Eva", " eva@beta.de ", "030 1"}), "written");
  // Mail and phone must be NULL in the plain columns; they are stored encrypted, and the mail
  // address without its outer spaces. The contact's name stays readable.
  EXPECT_EQ(
      text("SELECT contact_name || '|' || COALESCE(contact_email, 'NULL') || '|' || COALESCE(contact_phone, 'NULL') "
           "|| '|' || import_id FROM tenants WHERE name = 'Beta KG'"),
      "Eva|NULL|NULL|imp-1");
  EXPECT_EQ(opened("SELECT contact_email_encrypted FROM tenants WHERE name = 'Beta KG'"), "eva@beta.de");
  EXPECT_EQ(opened("SELECT contact_phone_encrypted FROM tenants WHERE name = 'Beta KG'"), "030 1");
  EXPECT_EQ(opened("SELECT notes_encrypted FROM tenants WHERE name = 'Beta KG'"), "Notiz");
  EXPECT_EQ(client({"beta kg", "", "", ""}), "existing");  // the run's own tenants are found too
}

TEST_F(TenantAssign, ATenantCreatedForARowSurvivesTheRowsFailure) {
  // A TEMP trigger exists only on the connection that made it, so the import has to run on this
  // same one. ABORT undoes just the failing statement, and its message becomes the row's error
  // text.
  ASSERT_TRUE(
      conn().exec("CREATE TEMP TRIGGER no_credentials BEFORE INSERT ON credentials "
                  "BEGIN SELECT RAISE(ABORT, 'kaputt'); END"));
  const Json r =
      run(csv("t.csv", "Name,User,Passwort\nA,a,pw\n"),
          sheets(mapping_list({{"Name", "Title"}, {"User", "Username"}, {"Passwort", "Password"}})), options());
  EXPECT_EQ(r["errors"].dump(), R"(["Zeile 1: kaputt"])");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE name = 'Import'"), 1);
}

class Metadata : public TenantAssign {
 protected:
  void SetUp() override {
    // The base set-up goes first, as conn() and key_ are used right after it. The tenant starts
    // with a custom field and an encrypted mail address, so that overwriting and keeping can be
    // told apart.
    TenantAssign::SetUp();
    ASSERT_TRUE(conn().execute(
        "INSERT INTO tenants (id, name, custom_fields, contact_email_encrypted) VALUES ('t-1', 'Acme', ?1, ?2)",
        std::string(R"({"Ort":"X","Branche":"Handel"})"), *core::encrypt_bytes(core::bytes_of("alt@acme.de"), key_)));
  }
  // Joins the notices, each closed by a semicolon; an empty string means the sheet was applied
  // without any notice.
  std::string apply(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
    auto r = imports::apply_metadata_sheet(conn(), key_, sheet("Stamm", std::move(headers), std::move(rows)), "t-1");
    if (!r) return "ERR " + r.error();
    std::string out;
    for (const auto& n : *r) out += n + ";";
    return out;
  }
  std::string address() {
    return text(
        "SELECT COALESCE(address, '-') || '|' || COALESCE(zip, '-') || '|' || COALESCE(city, '-') || '|' || "
        "COALESCE(country, '-') FROM tenants WHERE id = 't-1'");
  }
};

TEST_F(Metadata, AddressSplitFillsEmptyColumnsOnly) {
  // The sheet has no data rows: its header row is itself read as a field and its value. The comma
  // separates street and city.
  EXPECT_EQ(apply({"Adresse", "Hauptstr. 5, Berlin"}, {}), "");
  EXPECT_EQ(address(), "Hauptstr. 5|-|Berlin|-");
  // Filled columns are kept and reported even when the new value is the same, as street and city
  // are here.
  EXPECT_EQ(apply({"Feld", "Wert"}, {{"Anschrift", "Hauptstr. 5, 12345 Berlin, Deutschland"}}),
            "E_VALIDATION: metadata field 'address' not applied (existing value kept);"
            "E_VALIDATION: metadata field 'city' not applied (existing value kept);");
  EXPECT_EQ(address(), "Hauptstr. 5|12345|Berlin|Deutschland");  // zip and country were empty
  ASSERT_TRUE(conn().exec("UPDATE tenants SET address = NULL, zip = NULL, city = NULL, country = NULL"));
  // Without a comma the whole text goes into the address column and the other three stay empty.
  EXPECT_EQ(apply({"Adresse", "Hauptstr. 5"}, {}), "");
  EXPECT_EQ(address(), "Hauptstr. 5|-|-|-");
}

TEST_F(Metadata, SecretsContactsAndCustomFields) {
  // Each row tests another rule: a value that looks secret is refused with a notice, a filled
  // contact column is kept, and a company name does not rename the tenant. Rows with a single cell
  // or an empty field name are passed over silently.
  EXPECT_EQ(apply({"Feld", "Wert"}, {{"WLAN-Key", "geheim123"},
                                     {"Anzahl Benutzer", "12"},
                                     {"Kontakt E-Mail", "neu@acme.de"},
                                     {"Telefon", " 030 99 "},
                                     {"Branche", "IT"},
                                     {"Firma", "Andere GmbH"},
                                     {"nur"},
                                     {"", "leer"}}),
            "Metadaten-Zeile 'WLAN-Key' uebersprungen: Wert sieht nach einem Geheimnis aus — bitte als Zugang/Lizenz "
            "erfassen (Zusatzfelder sind unverschluesselt);"
            "E_VALIDATION: metadata field 'contact_email' not applied (existing value kept);");
  EXPECT_EQ(opened("SELECT contact_email_encrypted FROM tenants WHERE id = 't-1'"), "alt@acme.de");
  EXPECT_EQ(opened("SELECT contact_phone_encrypted FROM tenants WHERE id = 't-1'"), "030 99");
  // Custom fields follow a different rule from columns: the new "IT" replaces "Handel", while
  // "Ort" stays because the sheet does not mention it. The header pair Feld and Wert is stored as
  // a field too.
  EXPECT_EQ(text("SELECT COALESCE(contact_phone, 'NULL') || '|' || name || '|' || custom_fields FROM tenants "
                 "WHERE id = 't-1'"),
            R"(NULL|Acme|{"Branche":"IT","Feld":"Wert","Ort":"X"})");
  // The secret's value is stored nowhere.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE custom_fields LIKE '%geheim123%' OR custom_fields LIKE '%12%'"),
            0);
}

}  // namespace
}  // namespace brisel::test
