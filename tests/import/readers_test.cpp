// The front door, the delimited-text and browser-export readers, and row
// preparation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "commands/import/loader.hpp"
#include "commands/import/prepare.hpp"
#include "commands/import/readers/delimited.hpp"
#include "import_fixture.hpp"

namespace brisel::imports {
namespace {

using test::ImportFiles;

// Loads files through one AppState per test, so several loads in the same test can meet the cache,
// while the next test starts with a new state and a new folder.
struct FrontDoor : ::testing::Test {
  ImportFiles files;
  AppState app;
  Result<std::shared_ptr<const LoadedImport>> load(const std::filesystem::path& p) {
    return load_import_file(app, p.string());
  }
  // Gives the error text of a load that must fail. An unexpected success is recorded and yields an
  // empty string, so the caller's comparison fails as well.
  std::string refusal(const std::filesystem::path& p) {
    auto r = load(p);
    EXPECT_FALSE(r) << p;
    return r ? std::string() : r.error();
  }
};

TEST_F(FrontDoor, DispatchesByLowerCasedExtension) {
  auto r = load(files.write("REPORT.CSV", "Name;Benutzer;Passwort\nmail;max;geheim\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->format, "csv");
  EXPECT_EQ((*r)->file_name, "REPORT.CSV");
  EXPECT_EQ((*r)->sheets.at(0).headers, (std::vector<std::string>{"Name", "Benutzer", "Passwort"}));

  EXPECT_EQ(refusal(files.write("book.xlsm", "x")), "E_VALIDATION: unsupported file format: .xlsm");
  EXPECT_EQ(refusal(files.write("noextension", "a,b\n")), "E_VALIDATION: unsupported file format: .");
  // A leading dot starts the file name and not an extension, so .csv is treated like a name
  // without one.
  EXPECT_EQ(refusal(files.write(".csv", "a,b\n")), "E_VALIDATION: unsupported file format: .");
}

TEST_F(FrontDoor, SizeLimitIsOneHundredMebibytesInclusive) {
  // Sparse files; the unsupported extension shows the size check passed
  // without reading 100 MB.
  const auto at_limit = files.write("at-limit.xlsm", "");
  // 100 * 1024 * 1024 = 104857600 bytes, the largest size accepted.
  ASSERT_EQ(::truncate(at_limit.c_str(), 104857600), 0);
  EXPECT_EQ(refusal(at_limit), "E_VALIDATION: unsupported file format: .xlsm");
  const auto over = files.write("over.csv", "");
  ASSERT_EQ(::truncate(over.c_str(), 104857601), 0);
  // One byte over the limit still shows as 100 MB, since the size is given in whole mebibytes.
  EXPECT_EQ(refusal(over), "Datei zu gross: 100 MB (Maximum: 100 MB)");
}

TEST_F(FrontDoor, RefusesLinksDirectoriesAndFifos) {
  const auto target = files.write("kunden.csv", "a,b\n1,2\n");
  const auto link = files.dir / "link.csv";
  // The target is a valid file, so the link itself is the only ground for refusal. The folder and
  // the pipe below likewise carry an accepted extension.
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(refusal(link), "Import abgelehnt: Symlinks sind nicht erlaubt");
  const auto dir = files.dir / "folder.csv";
  std::filesystem::create_directory(dir);
  EXPECT_EQ(refusal(dir), "Import abgelehnt: Pfad ist kein reguläres File");
  const auto fifo = files.dir / "pipe.csv";
  // Nothing writes to this pipe. An ordinary blocking open for reading would wait for a writer and
  // hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(refusal(fifo), "Import abgelehnt: Pfad ist kein reguläres File");
  EXPECT_EQ(refusal(files.dir / "missing.csv"),
            "Dateipfad ungültig oder nicht zugänglich: No such file or directory (os error 2)");
  // The byte FF cannot occur in UTF-8. The file exists, so its name alone causes the refusal.
  EXPECT_EQ(refusal(files.write("bad\xFF" "name.csv", "a,b\n")), "Pfad enthält ungültige Zeichen");
}

TEST_F(FrontDoor, CachesTheLastLoadByPathTimeAndSize) {
  const auto p = files.write("kunden.csv", "Name,Benutzer\nA,a\n");
  auto first = load(p);
  ASSERT_TRUE(first) << first.error();

  // Unchanged: answered from the cache without reading the file.
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  auto hit = load(p);
  ASSERT_TRUE(hit) << hit.error();
  // The same pointer, not just equal content, shows that the cached object was handed out.
  EXPECT_EQ(hit->get(), first->get());
  // Restores access, because the loads further down have to read the file again.
  ASSERT_EQ(::chmod(p.c_str(), 0600), 0);

  // A failed load keeps the entry.
  EXPECT_FALSE(load(files.dir / "missing.csv"));
  auto still = load(p);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->get(), first->get());

  // Another spelling of the same file misses.
  auto other = load(files.dir / "." / "kunden.csv");
  ASSERT_TRUE(other);
  // The path is compared as spelled, so the extra dot leads to a fresh load and a new object.
  EXPECT_NE(other->get(), first->get());

  // A touched file is read again.
  test::write_file(p, "Name,Benutzer\nB,b\nC,c\n");
  // The first entry is the access time, the second the modification time. A fixed past value makes
  // the change independent of the clock's resolution; the size changes too, from 18 to 22 bytes.
  struct timespec times[2] = {{0, UTIME_NOW}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto again = load(p);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->sheets.at(0).rows.size(), 2u);
}

TEST_F(FrontDoor, BrowserExportsAreRecognisedByTheirFirstLine) {
  struct Case {
    const char* first_line;
    const char* format;
  };
  // Letter case and quotes around the names do not matter for recognition, but the delimiter does:
  // the same three names separated by semicolons are plain csv.
  const Case cases[] = {
      {"Name,URL,Username,Password,Note", "chrome_csv"},
      {"url,username,password,httpRealm,formActionOrigin", "firefox_csv"},
      {"\"url\",\"username\",\"password\"", "firefox_csv"},
      {"url;username;password", "csv"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Numbered names give each case a path of its own, so no earlier load can answer it from the
    // cache.
    auto r = load(files.write("export" + std::to_string(n++) + ".csv",
                              std::string(c.first_line) + "\nhttps://a.example/x,max,geheim,n\n"));
    ASSERT_TRUE(r) << c.first_line << ": " << r.error();
    EXPECT_EQ((*r)->format, c.format) << c.first_line;
  }
}

// --- delimited text ------------------------------------------------------------

std::vector<std::vector<std::string>> records(std::string_view text) {
  // The delimiter is chosen from the text itself, so the record tests below depend on
  // choose_delimiter as well as on the reader.
  CsvRecordReader reader(text, choose_delimiter(text));
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> fields;
  while (reader.next(fields)) out.push_back(fields);
  return out;
}

TEST(Delimiter, ScoresCandidatesOnTheFirstFiveLines) {
  std::string semicolons;
  for (int i = 0; i < 5; ++i) semicolons += "\"a,b\";c;\"d,e\";f\n";
  // Each line holds three semicolons and two commas, the commas inside quotes.
  EXPECT_EQ(choose_delimiter(semicolons), ';');
  EXPECT_EQ(choose_delimiter("a,b;c,d;e\nf,g;h,i;j\n"), ';');  // 2 : 2 tie keeps the earlier candidate
  // The comma occurs once on both lines, the tab three times and then twice: a steady count beats
  // a larger, uneven one.
  EXPECT_EQ(choose_delimiter("a\tb\tc,d\te\ne\tf\tg,h\n"), ',');   // tabs 3 then 2 score 3, the comma 10
  // With no candidate in the text the comma is the default.
  EXPECT_EQ(choose_delimiter("one field only"), ',');
  EXPECT_EQ(choose_delimiter(""), ',');
  EXPECT_EQ(choose_delimiter("a|b|c\r\nd|e|f\r\n"), '|');
}

TEST(CsvRecords, FollowTheReaderSettings) {
  using R = std::vector<std::vector<std::string>>;
  // CRLF, a lone CR and LF each end a record, empty lines give none, and the last record needs no
  // line end.
  EXPECT_EQ(records("a,b\r\nc,d\re,f\n\n\ng"), (R{{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g"}}));
  EXPECT_EQ(records("\"x,\"\"y\"\"\",z\n"), (R{{"x,\"y\"", "z"}}));
  EXPECT_EQ(records("\"line\nbreak\",2\n"), (R{{"line\nbreak", "2"}}));
  EXPECT_EQ(records("a,b,c\nd\ne,f\n"), (R{{"a", "b", "c"}, {"d"}, {"e", "f"}}));
  // A delimiter at the end of a line adds an empty field, so a line with just a comma is a record
  // of two empty fields, unlike an empty line.
  EXPECT_EQ(records("a,\n,\n"), (R{{"a", ""}, {"", ""}}));
  // An unclosed quote runs to the end of the text, and the comma inside it does not split the
  // field.
  EXPECT_EQ(records("\"open,end"), (R{{"open,end"}}));
}

TEST(DelimitedText, DecodingAndEmptyFiles) {
  auto bom = parse_csv_text(decode_import_text("\xEF\xBB\xBFName,Wert\nx,1\n"), "f.csv");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->sheets[0].texts.at(0).at(0), "Name");
  // These bytes are not valid UTF-8 and are read as Windows-1252: E4 is ä and 80 is €. The byte 81
  // has no character there and becomes U+0081, which is C2 81 in UTF-8.
  EXPECT_EQ(decode_import_text("M\xE4" "rz \x80 \x81"), "März € \xC2\x81");
  EXPECT_EQ(decode_import_text("\xEF\xBB\xBF\xEF\xBB\xBFok"), "ok");
  // Line ends alone yield no record, which is reported as an error instead of an empty sheet.
  auto empty = parse_csv_text(decode_import_text("\n\r\n\n"), "f.csv");
  ASSERT_FALSE(empty);
  EXPECT_EQ(import_error_to_string(empty.error()), "Parser-Fehler: CSV-Datei ist leer");
  EXPECT_EQ(first_line_lowercase("ÄBC\r\nx"), "äbc");
  EXPECT_EQ(first_line_lowercase(""), "");
}

TEST(DelimitedText, FieldsBecomeNumbersOnlyInPlainDecimalForm) {
  struct Case {
    const char* field;
    const char* shown;  // cell_to_text of the cell; "" for Empty
    bool number;
  };
  // A sign or a leading zero keeps a field as text, so phone numbers and postal codes survive; 0
  // and 0.5 are still numbers. The 17-digit value lies above 2^53, where a double can no longer
  // hold every integer, and would lose digits. Fields that do become numbers lose their spelling:
  // 3.50 is shown as 3.5.
  const Case cases[] = {
      {"42", "42", true},           {"3.50", "3.5", true},
      {"1e3", "1000", true},        {"1.10", "1.1", true},
      {"0", "0", true},             {"0.5", "0.5", true},
      {"-5", "-5", false},          {"+4930123456", "+4930123456", false},
      {"0815", "0815", false},      {"12345678901234567", "12345678901234567", false},
      {"2024-01-31", "2024-01-31", false}, {" 007 ", "007", false},
      {"1/2", "1/2", false},        {"   ", "", false},
      {"inf", "inf", true},         {"abc", "abc", false},
  };
  for (const auto& c : cases) {
    const CellValue cell = csv_field_to_cell(c.field);
    EXPECT_EQ(cell.as_number() != nullptr, c.number) << c.field;
    EXPECT_EQ(cell_to_text(cell), c.shown) << c.field;
  }
}

TEST(CellToText, SaturatingIntegerTestAndShortestDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. Saturating gives
  // ...807, which converts back to the same double and so passes as whole. 1e21 does not survive
  // that round trip, yet is still written out without an exponent.
  const Case cases[] = {
      {42.0, "42"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {1e21, "1000000000000000000000"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {9223372036854775808.0, "9223372036854775807"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_to_text(CellValue::number(c.value)), c.text) << c.value;
  EXPECT_EQ(cell_to_text(CellValue::boolean(true)), "true");
  // Spaces are kept here; trimming is done earlier, in csv_field_to_cell.
  EXPECT_EQ(cell_to_text(CellValue::text(" x ")), " x ");
  EXPECT_EQ(cell_to_text(CellValue::empty()), "");
}

TEST(BrowserExport, LayoutsAndEntries) {
  auto chrome = parse_browser_csv("name,url,username,password,note\nMail,https://m.example,max,pw 1,hinweis\n", "c.csv");
  ASSERT_TRUE(chrome);
  EXPECT_EQ(chrome->format, "chrome_csv");
  // The header is kept as row 0, so one entry makes two rows.
  ASSERT_EQ(chrome->sheets[0].rows.size(), 2u);
  EXPECT_EQ(chrome->sheets[0].name, "Browser Passwords");
  EXPECT_EQ(*chrome->sheets[0].rows[1][3].as_text(), "pw 1");

  auto firefox = parse_browser_csv("url,username,password\nhttps://login.example.org/path/x, anna ,12345\n", "f.csv");
  ASSERT_TRUE(firefox);
  EXPECT_EQ(firefox->format, "firefox_csv");
  const auto& row = firefox->sheets[0].rows[1];
  // This layout has no name column, so the host of the address takes its place.
  EXPECT_EQ(*row[0].as_text(), "login.example.org");
  EXPECT_EQ(*row[2].as_text(), "anna");
  EXPECT_EQ(*row[3].as_text(), "12345");  // numbers stay texts in a browser export
  // Without a note column the field is an empty text and not a missing cell.
  EXPECT_EQ(*row[4].as_text(), "");

  auto bom = parse_browser_csv("\xEF\xBB\xBFname,url,username,password\nA,u,b,c\n", "b.csv");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->format, "browser_csv");

  // A password with blank name, address and user does not count as an entry, which leaves the
  // export empty.
  auto none = parse_browser_csv("name,url,username,password\n , , ,secret\n", "e.csv");
  ASSERT_FALSE(none);
  EXPECT_EQ(import_error_to_string(none.error()), "Parser-Fehler: Browser-Export enthält keine Einträge");
}

// --- row preparation -----------------------------------------------------------

RawSheet raw(std::vector<std::vector<std::string>> rows) {
  RawSheet s{"S", {}};
  for (const auto& r : rows) {
    RawRow row;
    // Other cells take the same conversion as delimited text, so "2021" becomes a number, which
    // the header search below relies on.
    for (const auto& c : r) row.push_back(c.empty() ? CellValue::empty() : csv_field_to_cell(c));
    s.rows.push_back(std::move(row));
  }
  return s;
}

TEST(PrepareRows, FindsTheHeaderBelowTitlesAndMetadata) {
  auto titled = prepare_sheet(raw({{"Kundenliste"}, {"Stand:", "01.01.2024"}, {}, {"Name", "Benutzer", "Passwort", "URL"},
                                  {"Mail", "max", "pw", "https://x"}}));
  EXPECT_EQ(titled.header_row_index, 3u);
  EXPECT_EQ(titled.headers, (std::vector<std::string>{"Name", "Benutzer", "Passwort", "URL"}));
  EXPECT_EQ(titled.rows.size(), 1u);

  auto created = prepare_sheet(raw({{"Erstellt am", "01.02.2024", "Max"}, {"Name", "Benutzer", "Passwort"}, {"a", "b", "c"}}));
  EXPECT_EQ(created.header_row_index, 1u);
  // The same opening words with a fourth cell are taken as the header, while the three-cell row
  // above was passed over as metadata.
  auto four = prepare_sheet(raw({{"Erstellt am", "01.02.2024", "Max", "Muster"}, {"a", "b", "c", "d"}}));
  EXPECT_EQ(four.header_row_index, 0u);

  auto key_value = prepare_sheet(raw({{"Server-Daten"}, {"Server", "srv01"}, {"IP", "10.0.0.1"}, {"OS", "Linux"},
                                      {"Ort", "Keller"}}));
  // No wide row follows the title, so the first pair becomes the header and is not a data row.
  EXPECT_EQ(key_value.header_row_index, 1u);
  EXPECT_EQ(key_value.headers, (std::vector<std::string>{"Server", "srv01"}));
  // A single pair below the title is not enough; the header stays at row 0.
  EXPECT_EQ(prepare_sheet(raw({{"Server-Daten"}, {"Server", "srv01"}})).header_row_index, 0u);

  // A row of numbers alone is not taken as the header, even as the first row with three cells.
  auto years = prepare_sheet(raw({{"2021", "2022", "2023"}, {"Name", "Benutzer", "Passwort"}, {"a", "b", "c"}}));
  EXPECT_EQ(years.header_row_index, 1u);
}

TEST(PrepareRows, NamesColumnsUniquelyAndWidensRows) {
  auto dup = prepare_sheet(raw({{"E-Mail", "", "e-mail", "Telefon"}, {"a", "b", "c", "d"}}));
  // A blank header is named after its one-based position, here 2. Duplicates are found without
  // regard to case, and the later one keeps its spelling and gains a suffix.
  EXPECT_EQ(dup.headers, (std::vector<std::string>{"E-Mail", "Spalte_2", "e-mail_1", "Telefon"}));

  auto wide = prepare_sheet(raw({{"Name", "Benutzer", "Passwort"}, {"a", "b", "c", "d", "e"}, {"f"}, {"", " "}}));
  // The widest data row has five cells, so two columns are added, and shorter rows are padded with
  // empty texts to the same width.
  EXPECT_EQ(wide.headers, (std::vector<std::string>{"Name", "Benutzer", "Passwort", "Spalte_4", "Spalte_5"}));
  ASSERT_EQ(wide.rows.size(), 2u);  // the blank row is dropped
  EXPECT_EQ(wide.rows[1], (std::vector<std::string>{"f", "", "", "", ""}));

  auto blanks = prepare_sheet(raw({{"  First   Name ", "Benutzer", "Passwort"}, {"a", "b", "c"}}));
  // Outer spaces are trimmed and inner runs shrink to one.
  EXPECT_EQ(blanks.headers[0], "First Name");

  // A leftover duplicate stays: names made here are not compared again.
  auto leftover = prepare_sheet(raw({{"Name_1", "Name", "Name", "X"}, {"a", "b", "c", "d"}}));
  EXPECT_EQ(leftover.headers, (std::vector<std::string>{"Name_1", "Name", "Name_1", "X"}));

  auto empty = prepare_sheet(RawSheet{"Leer", {}});
  EXPECT_TRUE(empty.headers.empty());
  EXPECT_TRUE(empty.rows.empty());
  // For a sheet without rows the index is 0 although no row exists there, so the rows have to be
  // checked before it is used.
  EXPECT_EQ(empty.header_row_index, 0u);
}

}  // namespace
}  // namespace brisel::imports
