// The XLSX reader on the generated fixtures (make_xlsx.py) and on packages
// crafted here: cell kinds, styles, shared and inline strings, the 1904
// system, hidden sheets, strict references, damaged and oversized sheets.
#include <gtest/gtest.h>

#include "commands/import/loader.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "import/import_fixture.hpp"
#include "import/spreadsheet/workbook_files.hpp"
#include "support/build_paths.hpp"

namespace brisel::imports {
namespace {

using test::XlsxSheet;

// Only joins the path; a missing fixture shows up later, as the failed read of whichever test
// asked for it.
std::filesystem::path fixture(const char* name) {
  return ::brisel::test::tests_dir() / "import/spreadsheet/fixtures" / name;
}

// Empty cells are written as "<>", so a gap stands out in an expected grid. A cell whose text
// really is "<>" could not be told from an empty one.
std::vector<std::string> texts(const TextRows::Row& row) {
  std::vector<std::string> out;
  for (const auto c : row) out.push_back(c.empty() ? "<>" : std::string(c));
  return out;
}
// Keeps every row at its full width, padding cells included, so comparing two grids also checks
// the shape of the block.
std::vector<std::vector<std::string>> texts(const RawSheet& s) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : s.texts) out.push_back(texts(r));
  return out;
}
using Grid = std::vector<std::vector<std::string>>;

// The reference points into f, so f has to outlive it. An unknown name throws, which gtest reports
// as a failure of the running test.
const RawSheet& sheet_named(const ParsedImportFile& f, std::string_view name) {
  for (const auto& s : f.sheets) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no sheet " + std::string(name));
}

struct Xlsx : ::testing::Test {
  test::ImportFiles files;
  std::filesystem::path crafted(const std::string& name, const test::ZipEntries& entries) {
    const auto p = files.dir / name;
    test::write_zip(p, entries);
    return p;
  }
  // Every call writes to the same path, crafted.xlsx. A test that needs its own file name, or two
  // packages side by side, calls crafted itself.
  ReadResult<ParsedImportFile> read(const std::vector<XlsxSheet>& sheets, const std::vector<std::string>& shared = {},
                                    const std::string& styles = {}) {
    return read_spreadsheet_file(crafted("crafted.xlsx", test::xlsx_package(sheets, shared, styles)));
  }
};

TEST_F(Xlsx, GeneratedFixtureReadsEveryCellKind) {
  auto r = read_spreadsheet_file(fixture("cells.xlsx"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->file_name, "cells.xlsx");
  EXPECT_EQ(r->format, "xlsx");
  EXPECT_TRUE(r->warnings.empty());
  std::vector<std::string> names;
  for (const auto& s : r->sheets) names.push_back(s.name);
  // The hidden sheet is read; the sheet without cells is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Zellen", "Versetzt", "Lücke", "Versteckt", "Nur Leerraum"}));

  const RawSheet& cells = sheet_named(*r, "Zellen");
  // One pair per row: the label in the first column, then the expected text, compared by position.
  // Durations run past 24 hours (30:00:00) instead of turning into days. The 1900 date system
  // counts a 29 February 1900 that never existed as day 60, and tag59 and tag60 are both expected
  // as 1900-02-28.
  const std::pair<const char*, const char*> want[] = {
      {"Art", "Wert"},
      {"ganz", "42"},
      {"komma", "42"},
      {"wahr", "true"},
      {"falsch", "false"},
      {"datum", "2024-01-31"},
      {"datumzeit", "2024-01-31 12:00:00"},
      {"dauer", "30:00:00"},
      {"negativ", "00:-30:00"},
      {"eingebaut", "2024-01-31"},
      {"fern", "1000000000"},
      {"tag59", "1900-02-28"},
      {"tag60", "1900-02-28"},
      {"leer", "<>"},
      {"rand", "Acme GmbH"},
      {"reich", "Fett und normal"},
      {"div0", "#ERR:Div0"},
      {"na", "#ERR:NA"},
      {"name", "#ERR:Name"},
      {"null", "#ERR:Null"},
      {"num", "#ERR:Num"},
      {"ref", "#ERR:Ref"},
      {"value", "#ERR:Value"},
      {"getting", "#ERR:GettingData"},
      {"iso", "2024-01-31T10:15:00"},
      {"prozent", "0.5"},
      {"textzahl", "007"},
      {"bruch", "1.5"},
      {"formeltext", "xy"},
  };
  // Has to stop the test on a mismatch, since the loop below indexes cells.texts by the length of
  // want.
  ASSERT_EQ(cells.texts.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(texts(cells.texts[i]), (std::vector<std::string>{want[i].first, want[i].second})) << i;
  }

  // Both rows are two wide although each has one filled cell: a row is padded to the width of the
  // sheet's block.
  EXPECT_EQ(texts(sheet_named(*r, "Versetzt")), (Grid{{"oben links", "<>"}, {"<>", "7"}}));
  EXPECT_EQ(texts(sheet_named(*r, "Lücke")), (Grid{{"a", "<>", "<>", "d"}}));
  EXPECT_EQ(texts(sheet_named(*r, "Versteckt")), (Grid{{"verborgen"}}));
  // A sheet whose one cell comes out empty still counts as a sheet, unlike one without cells.
  EXPECT_EQ(texts(sheet_named(*r, "Nur Leerraum")), (Grid{{"<>"}}));

  // The 1904 system starts 1462 days later than the 1900 one, so 2024-01-31 is serial 43860
  // instead of 45322; with the wrong start the date would be off by four years and a day. A
  // duration has no start date and must not shift.
  auto mac = read_spreadsheet_file(fixture("date1904.xlsx"));
  ASSERT_TRUE(mac) << mac.error().text;
  EXPECT_EQ(texts(mac->sheets.at(0)), (Grid{{"2024-01-31"}, {"36:00:00"}}));
}

TEST_F(Xlsx, UpperCaseNameOpensByTrialAndPassesTheFrontDoor) {
  const auto upper = files.dir / "Kunden.XLSX";
  // Without options copy_file throws if the target already exists, so the name must be new in
  // files.dir.
  std::filesystem::copy_file(fixture("kunden.xlsx"), upper);
  auto r = read_spreadsheet_file(upper);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->format, "xlsx");
  EXPECT_EQ(r->file_name, "Kunden.XLSX");
  ASSERT_EQ(r->sheets.size(), 2u);

  AppState app;
  // The second way in, through the loader, which splits a sheet into headers and rows. The row
  // count of 3 therefore leaves out the header row, and rows.at(1) is the second data row.
  auto loaded = load_import_file(app, upper.string());
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ((*loaded)->sheets.size(), 2u);
  EXPECT_EQ((*loaded)->sheets[0].name, "Zugänge");
  EXPECT_EQ((*loaded)->sheets[0].headers, (std::vector<std::string>{"Titel", "Benutzername", "Passwort", "URL", "Kunde"}));
  EXPECT_EQ((*loaded)->sheets[0].rows.size(), 3u);
  EXPECT_EQ((*loaded)->sheets[1].name, "Server");
  EXPECT_EQ((*loaded)->sheets[1].rows.at(1).at(2), "Srv-pass2");
}

TEST_F(Xlsx, StrictReferencesAndRowsWithoutThem) {
  // In row 2 the cell without a reference lands in A, and the one after C2 in D. The row without a
  // number follows as 3. Row 4 is absent but comes out as an empty row, while row 1, before the
  // first cell, does not appear. A5 is given twice and the later value wins. The spans attribute
  // does not narrow the row to two columns.
  auto r = read({{"Ok",
                  "<row r=\"2\"><c><v>1</v></c><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"
                  "<row><c r=\"B3\" t=\"inlineStr\"><is><t>next row</t></is></c></row>"
                  "<row r=\"5\" spans=\"1:2\"><c r=\"A5\" t=\"b\"><v>0</v></c><c r=\"A5\" t=\"b\"><v>1</v></c></row>"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(texts(r->sheets.at(0)),
            (Grid{{"1", "<>", "3", "4"}, {"<>", "next row", "<>", "<>"}, {"<>", "<>", "<>", "<>"}, {"true", "<>", "<>", "<>"}}));

  // Lower case, row zero, a leading zero, one column past XFD, four letters, one row past 1048576,
  // then wrong shapes. The Good sheet is needed because a workbook with no readable sheet is an
  // error, not a warning.
  for (const char* ref : {"a1", "A0", "A01", "XFE1", "AAAA1", "A1048577", "1A", "A", "A1B", "A-1"}) {
    auto bad = read({{"Bad", std::string("<row r=\"1\"><c r=\"") + ref + "\"><v>1</v></c></row>"}, {"Good", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"}});
    ASSERT_TRUE(bad) << ref;
    ASSERT_EQ(bad->warnings.size(), 1u) << ref;
    EXPECT_EQ(bad->warnings[0], std::string("E_PARSE: sheet 'Bad' skipped (unreadable): invalid cell reference '") + ref + "'");
  }
  auto bad_row = read({{"Bad", "<row r=\"0\"><c r=\"A1\"><v>1</v></c></row>"}, {"Good", "<row><c><v>2</v></c></row>"}});
  ASSERT_TRUE(bad_row);
  EXPECT_EQ(bad_row->warnings, (std::vector<std::string>{"E_PARSE: sheet 'Bad' skipped (unreadable): invalid row number '0'"}));
  // The last cell of a sheet is a valid reference.
  auto last = read({{"Last", "<row r=\"1048576\"><c r=\"XFD1048576\"><v>9</v></c></row>"}});
  ASSERT_TRUE(last) << last.error().text;
  EXPECT_EQ(texts(last->sheets.at(0)), (Grid{{"9"}}));
}

TEST_F(Xlsx, StringsStylesAndValueForms) {
  // By index: 1 joins its runs and drops the phonetic text; in 2, _x000D_ becomes a carriage
  // return, _x005F_ is an escaped underscore that leaves the following x000D_ literal, and the
  // surrogate pair joins into U+1F600; 3 is only spaces and comes out empty.
  const std::vector<std::string> shared = {
      "<si><t>plain</t></si>",
      "<si><r><t>ri</t></r><r><rPr><i/></rPr><t>ch</t></r><rPh><t>skip</t></rPh></si>",
      "<si><t>a_x000D_b_x005F_x000D_ _xD83D__xDE00_</t></si>",
      "<si><t xml:space=\"preserve\">  </t></si>",
  };
  // A cell's s attribute is an index into cellXfs. Style 2 uses id 14, normally a date, but the
  // file redefines it as 0.00, so 45322 stays a number. Style 4 has letters only inside quotes,
  // which must not make it a date. Style 3 uses the built-in 22, so 45322.75 becomes 2024-01-31
  // 18:00:00.
  const std::string styles =
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"[mm]:ss\"/><numFmt numFmtId=\"14\" formatCode=\"0.00\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"&quot;Tag&quot; 0\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/><xf numFmtId=\"165\"/></cellXfs>";
  auto r = read({{"S",
                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
                  "<c r=\"D1\" t=\"s\"><v>3</v></c></row>"
                  "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>0.5</v></c><c r=\"B2\" s=\"2\"><v>45322</v></c>"
                  "<c r=\"C2\" s=\"3\"><v>45322.75</v></c><c r=\"D2\" s=\"4\"><v>45322</v></c></row>"
                  "<row r=\"3\"><c r=\"A3\" s=\"99\"><v>1E3</v></c><c r=\"B3\" t=\"e\"><v>#SPILL!</v></c>"
                  "<c r=\"C3\" t=\"d\"><v>2024-01-31</v></c><c r=\"D3\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r>"
                  "<rPh><t>x</t></rPh></is></c></row>"
                  "<row r=\"4\"><c r=\"A4\" t=\"str\"><f>A1</f><v>plain</v></c><c r=\"B4\"><f>1/0</f></c>"
                  "<c r=\"C4\" t=\"n\"/><c r=\"D4\"><v><![CDATA[7]]></v></c></row>"}},
                shared, styles);
  ASSERT_TRUE(r) << r.error().text;
  // Style index 99 does not exist, and the cell is read as a plain number: 1E3 gives 1000. A
  // formula cell yields its stored value, or an empty text if it has none.
  EXPECT_EQ(texts(r->sheets.at(0)), (Grid{
                                        {"plain", "rich", "a\rb_x000D_ \U0001F600", "<>"},
                                        {"12:00:00", "45322", "2024-01-31 18:00:00", "45322"},
                                        {"1000", "#SPILL!", "2024-01-31", "inline"},
                                        {"plain", "<>", "<>", "7"},
                                    }));
}

TEST_F(Xlsx, UnreadableAndOversizedSheets) {
  const std::string good = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Acme</t></is></c></row>";
  // The counter may already stand above zero, so only the difference counts; it has to be taken
  // before the read.
  const std::uint64_t before = spreadsheet::cells_created();
  // Two cells in opposite corners span 1048576 x 16384, about 17 billion cells. The counter may
  // rise by one only, for the cell in Kunden, which shows that the size is refused before the
  // block is created.
  auto corners = read({{"Riesig", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                   "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>"},
                       {"Kunden", good}});
  ASSERT_TRUE(corners) << corners.error().text;
  EXPECT_EQ(corners->warnings,
            (std::vector<std::string>{"E_PARSE: sheet 'Riesig' skipped (unreadable): block too large (1048576 x 16384)"}));
  ASSERT_EQ(corners->sheets.size(), 1u);
  EXPECT_EQ(spreadsheet::cells_created(), before + 1);

  // Each text is the start of the reason. For the unclosed sheet only "XML: " is fixed here; index
  // 5 is invalid because these packages are built without shared strings.
  const std::pair<const char*, const char*> broken[] = {
      {"<row r=\"1\"><c r=\"A1\"><v>1</v></c>", "XML: "},  // unclosed
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>", "invalid shared string index '5'"},
      {"<row r=\"1\"><c r=\"A1\" t=\"b\"><v>2</v></c></row>", "invalid boolean '2'"},
      {"<row r=\"1\"><c r=\"A1\"><v>zwölf</v></c></row>", "invalid number 'zwölf'"},
      {"<row r=\"1\"><c r=\"A1\" t=\"q\"><v>1</v></c></row>", "unknown cell type 'q'"},
  };
  for (const auto& [xml, text] : broken) {
    auto r = read({{"Kaputt", xml}, {"Kunden", good}});
    ASSERT_TRUE(r) << xml;
    ASSERT_EQ(r->warnings.size(), 1u) << xml;
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(r->warnings[0].rfind(std::string("E_PARSE: sheet 'Kaputt' skipped (unreadable): ") + text, 0), 0u)
        << r->warnings[0];
    ASSERT_EQ(r->sheets.size(), 1u);
    EXPECT_EQ(r->sheets[0].name, "Kunden");
  }

  // With no sheet left to return, the read fails instead of giving an empty result with two
  // warnings.
  auto both = read({{"A", broken[0].first}, {"B", broken[1].first}});
  ASSERT_FALSE(both);
  EXPECT_EQ(import_error_to_string(both.error()), "Parser-Fehler: Excel-Datei enthält keine Daten");

  // A sheet whose part is missing from the package.
  auto entries = test::xlsx_package({{"Weg", good}, {"Kunden", good}});
  // Removed after the package is built, so the workbook part still lists the sheet.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.first == "xl/worksheets/sheet1.xml"; }),
                entries.end());
  auto missing = read_spreadsheet_file(crafted("missing.xlsx", entries));
  ASSERT_TRUE(missing) << missing.error().text;
  ASSERT_EQ(missing->warnings.size(), 1u);
  EXPECT_EQ(missing->warnings[0].rfind("E_PARSE: sheet 'Weg' skipped (unreadable): ", 0), 0u);
}

TEST_F(Xlsx, PartsPastTheirBoundSkipTheSheetOrFailTheOpen) {
  // The bounds scaled down (they are 1 GiB and 256 MiB), so the parts stay small.
  const spreadsheet::XlsxBounds bounds{64u << 10, 256u << 10};
  const std::string good = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Acme</t></is></c></row>";
  // 300 KiB is past both small bounds. The blanks add no cells, so the sheet's content is the same
  // whichever bounds apply.
  const std::string blanks(300u << 10, ' ');
  const auto big_sheet =
      crafted("gross.xlsx", test::xlsx_package({{"Gross", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + blanks},
                                                {"Kunden", good}}));
  // Opening succeeds despite the large sheet; it is skipped with a warning only when read_workbook
  // gets to it.
  auto wb = spreadsheet::open_xlsx(big_sheet, bounds);
  ASSERT_TRUE(wb) << wb.error();
  auto r = spreadsheet::read_workbook(**wb, "gross.xlsx", "xlsx");
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0].rfind("E_PARSE: sheet 'Gross' skipped (unreadable): ", 0), 0u) << r->warnings[0];
  ASSERT_EQ(r->sheets.size(), 1u);
  EXPECT_EQ(r->sheets[0].name, "Kunden");
  // With the real bounds the same sheet reads.
  auto whole = read_spreadsheet_file(big_sheet);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->sheets.size(), 2u);

  // 100 KiB lies between the two bounds, so this passes only if the shared strings are held to the
  // smaller one. Here the open itself fails, before a sheet is read.
  const auto big_strings =
      crafted("strings.xlsx", test::xlsx_package({{"Kunden", good}}, {"<si><t>" + blanks.substr(0, 100u << 10) + "</t></si>"}));
  auto refused = spreadsheet::open_xlsx(big_strings, bounds);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("xl/sharedStrings.xml: ", 0), 0u) << refused.error();
}

TEST_F(Xlsx, PackagesThatAreNoWorkbookFailTheOpen) {
  const auto no_workbook = crafted("leer.xlsx", {{"readme.txt", "hello"}});
  auto r = read_spreadsheet_file(no_workbook);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImportError::Kind::FileRead);
  EXPECT_EQ(r.error().text, no_workbook.string() + ": not an Office Open XML workbook: no workbook part");

  auto entries = test::xlsx_package({{"A", ""}});
  // Cuts off only the workbook part and leaves the others as built, so the failure is about
  // damaged XML and not a missing part.
  for (auto& e : entries) {
    if (e.first == "xl/workbook.xml") e.second = "<workbook><sheets>";
  }
  auto damaged = read_spreadsheet_file(crafted("kaputt.xlsx", entries));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ImportError::Kind::FileRead);
  EXPECT_NE(damaged.error().text.find("xl/workbook.xml: XML error"), std::string::npos) << damaged.error().text;

  // The same damaged package under an upper-case name: no kind opens it.
  const auto upper = crafted("KAPUTT.XLSX", entries);
  auto tried = read_spreadsheet_file(upper);
  ASSERT_FALSE(tried);
  EXPECT_EQ(tried.error().text, upper.string() + ": Cannot detect file format");
}

}  // namespace
}  // namespace brisel::imports
