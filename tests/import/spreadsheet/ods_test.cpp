// The OpenDocument spreadsheet kind: LibreOffice's own files (the committed
// fixtures, see fixtures/make_ods.py) read through the spreadsheet reader,
// and crafted content.xml for the cases LibreOffice never writes: the
// repeat attributes at their extremes, damaged and hostile XML.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/ods.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "import/import_fixture.hpp"
#include "support/build_paths.hpp"

namespace brisel::imports::spreadsheet {
namespace {

namespace fs = std::filesystem;

// Built when the program starts, before any test runs, since fs::path can't be constexpr.
const fs::path kFixtures = ::brisel::test::tests_dir() / "import/spreadsheet/fixtures";

// Leaves three elements open (document-content, body, spreadsheet) for kContentTail to close. The
// four xmlns declarations bind the prefixes the helpers below paste in; a crafted element with any
// other prefix would need its namespace added here.
constexpr const char* kContentHead =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0">)"
    R"(<office:automatic-styles/><office:body><office:spreadsheet>)";
// Closes what kContentHead opened, in reverse order. The damage test leaves it off on purpose.
constexpr const char* kContentTail = "</office:spreadsheet></office:body></office:document-content>";

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes a ZIP archive with libzip (Deflate, the mimetype stored as ODF
// asks).
void write_zip(const fs::path& path, const Entries& entries) {
  int err = 0;
  // ZIP_TRUNCATE makes a second write to the same path replace the archive instead of adding to
  // it. The loop over "case.ods" depends on that: entries of one case must not linger in the next.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // The ASSERT macros return from the enclosing function, which is why write_zip returns void.
  // They end only write_zip, not the test that called it.
  ASSERT_NE(z, nullptr) << err;
  for (const auto& [name, bytes] : entries) {
    // The last argument, 0, means libzip neither copies nor frees the bytes. They are read as late
    // as zip_close, so the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_NE(src, nullptr);
    // On success the archive takes ownership of src, so it is not freed here. The result is the
    // entry's index, negative on failure.
    const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // Only here are the entries compressed and the file written, so a failed write shows up in this
  // result and not in the calls above.
  ASSERT_EQ(zip_close(z), 0);
}

// The mimetype comes first, where ODF wants it. `tables` is pasted in raw, so a test may pass
// several tables or other elements between them.
Entries ods_entries(const std::string& tables) {
  return {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
          {"content.xml", std::string(kContentHead) + tables + kContentTail}};
}

// Neither argument is escaped: `rows` is meant to be markup, and a name holding a quote, & or <
// would break the XML.
std::string table(const std::string& name, const std::string& rows) {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}
// `attrs` follows the last attribute directly and so has to start with a space. `t` is markup too,
// which lets a test put a text:s element inside the paragraph.
std::string text_cell(const std::string& t, const std::string& attrs = "") {
  return "<table:table-cell office:value-type=\"string\"" + attrs + "><text:p>" + t + "</text:p></table:table-cell>";
}
// The number goes in as written, and the cell has no paragraph, so the reader can take the value
// only from the attribute. `attrs` needs its leading space here as well.
std::string float_cell(const std::string& v, const std::string& attrs = "") {
  return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"" + attrs + "/>";
}

// Every cell a workbook puts, by position (the later of two puts wins).
struct RecordingSink final : CellSink {
  // Ordered by row, then column, so walking the map gives the cells in reading order whatever the
  // order of the puts.
  std::map<std::pair<std::uint32_t, std::uint32_t>, SheetCell> cells;
  // Counts calls, also repeated and refused ones. If it differs from cells.size(), some position
  // was put twice or a put was refused.
  std::size_t puts = 0;
  // Stops a repeat that expands without end before it fills memory: put number limit + 1 is
  // refused.
  std::size_t limit = 1'000'000;
  bool put(std::uint32_t row, std::uint32_t col, SheetCell cell) override {
    if (++puts > limit) {
      return false;
    }
    cells[{row, col}] = std::move(cell);
    return true;
  }
  std::string overflow() const override { return "too many cells"; }
  // map::at throws for a position that was never put, so a missing cell fails the test instead of
  // reading as a default one.
  const SheetCell& at(std::uint32_t row, std::uint32_t col) const { return cells.at({row, col}); }
};

// Crafts workbooks for one test at a time. read_one goes straight to open_ods and shows the raw
// cells; tests of warnings, skipped sheets or the final texts write the file and call
// read_spreadsheet_file instead.
class OdsFiles : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const Entries& entries) {
    const fs::path p = files_.dir / name;
    write_zip(p, entries);
    return p;
  }
  // The name is fixed, so a second call in the same test overwrites the first workbook.
  fs::path write_tables(const std::string& tables) { return write("book.ods", ods_entries(tables)); }

  // One sheet of a crafted workbook read into a recording sink.
  RecordingSink read_one(const std::string& rows, Status* status = nullptr) {
    // The rows become the only table, hence sheet 0 below.
    auto book = open_ods(write_tables(table("S", rows)));
    RecordingSink sink;
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. If
    // the book does not open, the test is marked failed, the sink comes back empty and *status
    // stays untouched.
    EXPECT_TRUE(book) << book.error();
    if (book) {
      auto s = (*book)->read_sheet(0, sink);
      // With a status pointer the caller judges the result; without one, a failed read fails the
      // test.
      if (status != nullptr) {
        *status = s;
      } else {
        EXPECT_TRUE(s) << s.error();
      }
    }
    return sink;
  }

  test::ImportFiles files_;
};

// Copies each cell into a std::string, so that a row can be compared with a plain list of strings.
std::vector<std::string> texts(const TextRows::Row& row) {
  std::vector<std::string> out;
  for (const auto c : row) out.push_back(std::string(c));
  return out;
}

// The reference points into `f`, which must outlive it. The first sheet of that name wins, and a
// missing one throws, which gtest reports as a failure.
const RawSheet& sheet_named(const ParsedImportFile& f, const std::string& name) {
  for (const auto& s : f.sheets) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no sheet " + name);
}

TEST(OdsFixtures, LibreOfficeCellsReadAsTheCellTableSays) {
  auto parsed = read_spreadsheet_file(kFixtures / "cells.ods");
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(parsed->format, "ods");
  EXPECT_TRUE(parsed->warnings.empty());
  std::vector<std::string> names;
  for (const auto& s : parsed->sheets) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Start C3", "A1 D1", "Blank", "Values", "Hidden", "Styled"}));

  // Rows of a block are all as wide as its widest: "below" stands alone in its row and gets an
  // empty second cell.
  const auto& c3 = sheet_named(*parsed, "Start C3").texts;
  ASSERT_EQ(c3.size(), 2u);
  EXPECT_EQ(texts(c3[0]), (std::vector<std::string>{"1", "c3-right"}));
  EXPECT_EQ(texts(c3[1]), (std::vector<std::string>{"below", ""}));

  // Gaps between two used cells stay in the row as empty texts, so D1 keeps its distance from A1.
  const auto& a1d1 = sheet_named(*parsed, "A1 D1").texts;
  ASSERT_EQ(a1d1.size(), 1u);
  EXPECT_EQ(texts(a1d1[0]), (std::vector<std::string>{"A1", "", "", "D1"}));

  // This sheet is kept, as one row with one empty cell. A table of nothing but repeated empty rows
  // gives no sheet at all, see HugeEmptyRepeatsCreateNoMoreCellsThanTheUsedRange.
  const auto& blank = sheet_named(*parsed, "Blank").texts;
  ASSERT_EQ(blank.size(), 1u);
  ASSERT_EQ(blank[0].size(), 1u);
  EXPECT_TRUE(blank[0][0].empty());

  const auto& values = sheet_named(*parsed, "Values").texts;
  ASSERT_EQ(values.size(), 2u);
  // Error cells come out with the prefix #ERR: and the error's name. "#REF!" without the prefix is
  // a cell read as text, not as an error. Dates, times and booleans keep their ISO or true/false
  // spelling.
  EXPECT_EQ(texts(values[0]),
            (std::vector<std::string>{"Kunde", "42", "42", "2024-01-31T10:15:00", "2024-01-31", "PT01H30M00S", "true",
                                      "false", "#ERR:Div0", "#ERR:NA", "#REF!", "0.25", "19.99"}));
  // The row is padded to the 13 columns of the row above. The size is asserted first because
  // begin() + 5 needs at least five elements.
  const auto second = texts(values[1]);
  ASSERT_EQ(second.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 5),
            (std::vector<std::string>{"a  b", "Zeile 1\nZeile 2", "fett: Müller", "xyz", ""}));

  // Hidden sheets are read like visible ones.
  EXPECT_EQ(texts(sheet_named(*parsed, "Hidden").texts.at(0)), (std::vector<std::string>{"secret"}));
  // A million styled empty rows below the values are no part of the block.
  const auto& styled = sheet_named(*parsed, "Styled").texts;
  ASSERT_EQ(styled.size(), 1u);
  EXPECT_EQ(texts(styled[0]), (std::vector<std::string>{"top", "7"}));
}

TEST(OdsFixtures, TwoSheetsInWorkbookOrder) {
  auto parsed = read_spreadsheet_file(kFixtures / "two_sheets.ods");
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->sheets.size(), 2u);
  EXPECT_EQ(parsed->sheets[0].name, "Kunden");
  EXPECT_EQ(parsed->sheets[1].name, "Geräte");
  EXPECT_EQ(texts(parsed->sheets[1].texts.at(1)), (std::vector<std::string>{"Laptop", "SN-1"}));
}

TEST_F(OdsFiles, ValueTypesBecomeTheirCellKinds) {
  using K = SheetCell::Kind;
  // The position in this string is the column: the two float_cell calls are columns 0 and 1, the
  // covered cell at the end is 14. Inserting a cell shifts all the checks after it.
  const auto sink = read_one(
      "<table:table-row>" + float_cell("-1.5E-3") + float_cell("+7") +
      R"(<table:table-cell office:value-type="percentage" office:value="0.5"/>)"
      R"(<table:table-cell office:value-type="currency" office:value="3"/>)"
      R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/>)"
      R"(<table:table-cell office:value-type="boolean" office:boolean-value="0"/>)"
      R"(<table:table-cell office:value-type="date" office:date-value="2024-01-31T10:15:00"/>)"
      R"(<table:table-cell office:value-type="time" office:time-value="PT01H30M00S"/>)"
      R"(<table:table-cell office:value-type="date" office:date-value=""/>)"
      R"(<table:table-cell office:value-type="float" office:value="n/a"><text:p>shown</text:p></table:table-cell>)"
      R"(<table:table-cell><text:p>no type</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string" office:string-value="from attribute"><text:p>x</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="void"/>)"
      R"(<table:table-cell><text:p/></table:table-cell>)"
      R"(<table:covered-table-cell office:value-type="float" office:value="9"/>)"
      "</table:table-row>");
  EXPECT_EQ(sink.at(0, 0).kind, K::Float);
  EXPECT_DOUBLE_EQ(sink.at(0, 0).number, -0.0015);
  EXPECT_DOUBLE_EQ(sink.at(0, 1).number, 7);
  // Percentages and currency amounts are plain numbers, taken from the attribute unscaled: 0.5
  // stays 0.5.
  EXPECT_DOUBLE_EQ(sink.at(0, 2).number, 0.5);
  EXPECT_DOUBLE_EQ(sink.at(0, 3).number, 3);
  EXPECT_EQ(sink.at(0, 4).kind, K::Bool);
  EXPECT_TRUE(sink.at(0, 4).boolean);
  EXPECT_FALSE(sink.at(0, 5).boolean);
  EXPECT_EQ(sink.at(0, 6).kind, K::IsoDateTime);
  EXPECT_EQ(sink.at(0, 6).text, "2024-01-31T10:15:00");
  EXPECT_EQ(sink.at(0, 7).kind, K::IsoDuration);
  EXPECT_EQ(sink.at(0, 7).text, "PT01H30M00S");
  // A date with an empty value is still put, with empty text. That sets it apart from columns 12
  // and 13, which put nothing.
  EXPECT_EQ(sink.at(0, 8).kind, K::IsoDateTime);
  EXPECT_EQ(sink.at(0, 8).text, "");
  // "n/a" does not parse as a number, so the cell falls back to its paragraph and becomes text.
  EXPECT_EQ(sink.at(0, 9).kind, K::Text);
  EXPECT_EQ(sink.at(0, 9).text, "shown");
  EXPECT_EQ(sink.at(0, 10).text, "no type");
  // A filled string-value wins over the paragraph "x".
  EXPECT_EQ(sink.at(0, 11).text, "from attribute");
  // A cell of type void and one with an empty paragraph put nothing but still take up their
  // column; otherwise the covered cell would not land at 14.
  EXPECT_EQ(sink.cells.count({0, 12}), 0u);
  EXPECT_EQ(sink.cells.count({0, 13}), 0u);
  EXPECT_EQ(sink.at(0, 14).kind, K::Float);
  // Fifteen cells less the two that put nothing.
  EXPECT_EQ(sink.cells.size(), 13u);
}

TEST_F(OdsFiles, ErrorTextsAreErrorsOnlyUnderAFormula) {
  // The index in this list is also the column in both rows built below.
  const std::pair<const char*, ErrorValue> errors[] = {
      {"#DIV/0!", ErrorValue::Div0}, {"#N/A", ErrorValue::NA},       {"#NAME?", ErrorValue::Name},
      {"#NULL!", ErrorValue::Null},  {"#NUM!", ErrorValue::Num},     {"#REF!", ErrorValue::Ref},
      {"#VALUE!", ErrorValue::Value}, {"#GETTING_DATA", ErrorValue::GettingData},
  };
  std::string formulas;
  std::string typed;
  for (const auto& [shown, _] : errors) {
    // string-value is empty here, so the error can be known only from the paragraph. The typed
    // cells in the second row show the same text without a formula and must stay text.
    formulas += text_cell(shown, R"( table:formula="of:=[.A1]" office:string-value="")");
    typed += text_cell(shown);
  }
  // "Err:502" follows the eight typed cells and so sits at row 1, column 8.
  const auto sink = read_one("<table:table-row>" + formulas + "</table:table-row><table:table-row>" + typed +
                             text_cell("Err:502", R"( table:formula="of:=1" office:string-value="")") +
                             "</table:table-row>");
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(sink.at(0, i).kind, SheetCell::Kind::Error) << errors[i].first;
    EXPECT_EQ(sink.at(0, i).error, errors[i].second) << errors[i].first;
    EXPECT_EQ(sink.at(1, i).kind, SheetCell::Kind::Text) << errors[i].first;
    EXPECT_EQ(sink.at(1, i).text, errors[i].first);
  }
  // An error of LibreOffice's own (not one of the eight) keeps what it shows.
  EXPECT_EQ(sink.at(1, 8).text, "Err:502");
}

TEST_F(OdsFiles, ParagraphTextWithRunsOfSpacesTabsBreaksAndSpans) {
  const auto sink = read_one(
      "<table:table-row>"
      R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b<text:tab/>c<text:line-break/>d</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><text:p>eins</text:p><text:p/><text:p>drei</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><text:p><text:span>fe<text:span>tt</text:span></text:span> <text:a>link</text:a></text:p></table:table-cell>)"
      "<table:table-cell office:value-type=\"string\"><text:p>\n   pretty \n  printed\n </text:p></table:table-cell>"
      R"(<table:table-cell office:value-type="string"><office:annotation><text:p>comment</text:p></office:annotation><text:p>value<text:note><text:note-body><text:p>foot</text:p></text:note-body></text:note></text:p><draw:frame><text:p>frame</text:p></draw:frame></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><text:p><text:s/><text:tab/> <text:s text:c="2"/></text:p></table:table-cell>)"
      "</table:table-row>");
  EXPECT_EQ(sink.at(0, 0).text, "a   b\tc\nd");
  // Paragraphs are joined by a newline, and the empty one in the middle counts: "eins", "", "drei"
  // gives two newlines in a row.
  EXPECT_EQ(sink.at(0, 1).text, "eins\n\ndrei");
  // Nested spans and links add only their text; the single space between the two elements
  // survives.
  EXPECT_EQ(sink.at(0, 2).text, "fett link");
  // Literal white space collapses as in ODF: the line breaks and indents around "pretty" and
  // "printed" shrink to one space and vanish at both ends.
  EXPECT_EQ(sink.at(0, 3).text, "pretty printed");
  // Comments, footnotes and frames have paragraphs of their own, which must not leak into the
  // cell's text.
  EXPECT_EQ(sink.at(0, 4).text, "value");
  // A text:s without a count is one space. So: one space, a tab, the literal space, then two more,
  // which makes three after the tab.
  EXPECT_EQ(sink.at(0, 5).text, " \t   ");
}

TEST_F(OdsFiles, RepeatsExpandOnlyForValues) {
  // Row 0 has two empty cells, then "x" in columns 2 to 4. The next row repeats as rows 1 and 2,
  // with 5 in column 0 and 6 in columns 2 and 3. The group's row has a repeat of 0, which counts
  // as one, so "group" lands at row 3, column 1. Header rows and row groups are seen through. The
  // repeats add up to a full sheet: 2 + 3 + 16379 = 16384 columns and 1 + 2 + 1 + 1048572 =
  // 1048576 rows.
  const auto sink = read_one(
      R"(<table:table-column table:number-columns-repeated="16384"/>)"
      R"(<table:table-header-rows><table:table-row><table:table-cell table:number-columns-repeated="2"/>)" +
      text_cell("x", R"( table:number-columns-repeated="3")") +
      R"(<table:table-cell table:number-columns-repeated="16379"/></table:table-row></table:table-header-rows>)"
      R"(<table:table-row table:number-rows-repeated="2">)" +
      float_cell("5") + "<table:table-cell/>" + float_cell("6", R"( table:number-columns-repeated="2")") +
      "</table:table-row>"
      R"(<table:table-row-group><table:table-row table:number-rows-repeated="0"><table:table-cell/>)" +
      text_cell("group") +
      "</table:table-row></table:table-row-group>"
      R"(<table:table-row table:number-rows-repeated="1048572"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
  for (const auto& [pos, _] : sink.cells) at.push_back(pos);
  EXPECT_EQ(at, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                    {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 2}, {1, 3}, {2, 0}, {2, 2}, {2, 3}, {3, 1}}));
  // No position was put twice, and no empty cell was put at all.
  EXPECT_EQ(sink.puts, at.size());
  EXPECT_EQ(sink.at(3, 1).text, "group");
}

// A million repeated empty rows and 16,384 repeated empty columns around a
// 2 x 2 block lay out those four cells and no more.
TEST_F(OdsFiles, HugeEmptyRepeatsCreateNoMoreCellsThanTheUsedRange) {
  const std::string filler_row =
      R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)";
  // The block sits in columns 16382 and 16383. The million empty columns after "b" and the second
  // filler row run past those sizes, which does no harm as long as they hold no value.
  const std::string rows =
      R"(<table:table-row><table:table-cell table:number-columns-repeated="16382"/>)" + text_cell("a") +
      float_cell("1") + "</table:table-row>" +
      R"(<table:table-row><table:table-cell table:number-columns-repeated="16382"/>)" + float_cell("2") +
      text_cell("b") + R"(<table:table-cell table:number-columns-repeated="1000000"/></table:table-row>)" +
      filler_row + filler_row;
  const auto path = write_tables(table("Sparse", rows) + table("Empty", filler_row));
  // The counter keeps running across tests, so only the difference means something.
  const std::uint64_t before = cells_created();
  auto parsed = read_spreadsheet_file(path);
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(cells_created() - before, 4u);
  // "Empty" is dropped without a warning, as the last check shows.
  ASSERT_EQ(parsed->sheets.size(), 1u);
  ASSERT_EQ(parsed->sheets[0].texts.size(), 2u);
  EXPECT_EQ(texts(parsed->sheets[0].texts[1]), (std::vector<std::string>{"2", "b"}));
  EXPECT_TRUE(parsed->warnings.empty());
}

// A value repeated far past the block bound stops at the bound: the sheet
// is skipped with the block warning, the next one read.
TEST_F(OdsFiles, ValueRepeatedPastTheBoundSkipsOnlyItsSheet) {
  // Both repeats still fit 32 bits, but their product is 1.6e19 cells, so the reader has to give
  // up long before the end.
  const std::string bomb = R"(<table:table-row table:number-rows-repeated="4000000000">)" +
                           float_cell("1", R"( table:number-columns-repeated="4000000000")") + "</table:table-row>";
  // The repeat is 2^32, one more than 32 bits hold. Cut to 32 bits it would be 0 and the value
  // would seem to sit in row 0; the sheet must be refused instead.
  const std::string far = R"(<table:table-row table:number-rows-repeated="4294967296"><table:table-cell/></table:table-row>)"
                          "<table:table-row>" + float_cell("1") + "</table:table-row>";
  const auto path = write_tables(table("Bomb", bomb) + table("Far", far) + table("Fine", "<table:table-row>" +
                                                                                 text_cell("ok") + "</table:table-row>"));
  auto parsed = read_spreadsheet_file(path);
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->sheets.size(), 1u);
  EXPECT_EQ(parsed->sheets[0].name, "Fine");
  ASSERT_EQ(parsed->warnings.size(), 2u);
  // rfind with position 0 tests for a prefix, so the rest of the message may change freely.
  EXPECT_EQ(parsed->warnings[0].rfind("E_PARSE: sheet 'Bomb' skipped (unreadable): block too large", 0), 0u)
      << parsed->warnings[0];
  EXPECT_EQ(parsed->warnings[1].rfind("E_PARSE: sheet 'Far' skipped (unreadable): ", 0), 0u) << parsed->warnings[1];
}

TEST_F(OdsFiles, HugeTextRunsAreRefusedWithTheSheetWarning) {
  // A few bytes of markup ask for four billion spaces in one cell.
  const std::string spaces = "<table:table-row>" + text_cell(R"(x<text:s text:c="4000000000"/>)") +
                             "</table:table-row>";
  const auto path = write_tables(table("Spaces", spaces) +
                                 table("Fine", "<table:table-row>" + text_cell("ok") + "</table:table-row>"));
  auto parsed = read_spreadsheet_file(path);
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->sheets.size(), 1u);
  EXPECT_EQ(parsed->warnings,
            (std::vector<std::string>{"E_PARSE: sheet 'Spaces' skipped (unreadable): cell text too large"}));

  // A long text repeated over many cells: counted, not kept, by this sink.
  struct CountingSink final : CellSink {
    std::size_t puts = 0;
    // Never refuses, so the read can only be ended by the reader's own bound on text, and
    // overflow() is not needed.
    bool put(std::uint32_t, std::uint32_t, SheetCell) override { return ++puts, true; }
    std::string overflow() const override { return "unreachable"; }
  } counter;
  // Expanded in full this would be a million cells of 1 MiB each, though the file holds the text
  // once.
  const std::string wide = R"(<table:table-row table:number-rows-repeated="1000">)" +
                           text_cell(std::string(std::size_t{1} << 20, 'w'), R"( table:number-columns-repeated="1000")") +
                           "</table:table-row>";
  auto book = open_ods(write_tables(table("Wide", wide)));
  ASSERT_TRUE(book) << book.error();
  const auto status = (*book)->read_sheet(0, counter);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "sheet text too large");
  EXPECT_EQ(counter.puts, 256u);  // 256 MiB of text in 1 MiB cells
}

TEST_F(OdsFiles, SheetsReadInAnyOrder) {
  // The named-expressions element between the tables must not count as a sheet. The last table has
  // no name and is called after its place, the third.
  auto book = open_ods(write_tables(table("One", "<table:table-row>" + float_cell("1") + "</table:table-row>") +
                                    "<table:named-expressions/>" +
                                    table("Two", "<table:table-row>" + float_cell("2") + "</table:table-row>") +
                                    "<table:table/>"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"One", "Two", "Sheet3"}));
  // Skips ahead, goes back, and reads sheets 0 and 1 twice, so a reader that can only move forward
  // would fail. Sheet i holds the number i + 1.
  for (const std::size_t i : {1u, 0u, 1u, 2u, 0u}) {
    RecordingSink sink;
    ASSERT_TRUE((*book)->read_sheet(i, sink)) << i;
    if (i == 2) {
      EXPECT_TRUE(sink.cells.empty());
    } else {
      EXPECT_DOUBLE_EQ(sink.at(0, 0).number, static_cast<double>(i + 1));
    }
  }
  RecordingSink sink;
  // One past the last sheet is an error result, not a crash.
  EXPECT_FALSE((*book)->read_sheet(3, sink));
}

// libxml2 reports damage as soon as it has parsed that far, a little ahead
// of the node it hands out: the damage sits well behind the start of its
// table here.
TEST_F(OdsFiles, DamageInsideATableKeepsTheTablesBeforeIt) {
  const std::string good = table("Good", "<table:table-row>" + text_cell("ok") + "</table:table-row>");
  std::string broken = R"(<table:table table:name="Broken">)";
  // These 5000 sound rows provide the distance between the table's start and the damage.
  for (int i = 0; i < 5000; ++i) broken += "<table:table-row>" + text_cell("row " + std::to_string(i)) + "</table:table-row>";
  // The cell is never closed, so the row's end tag does not match and the XML is no longer
  // well-formed.
  broken += "<table:table-row><table:table-cell></table:table-row>";
  const auto path = write("book.ods", {{"content.xml", std::string(kContentHead) + good + broken}});
  auto parsed = read_spreadsheet_file(path);
  ASSERT_TRUE(parsed) << parsed.error().text;
  // The sound rows of "Broken" are not kept either: a sheet is read whole or skipped.
  ASSERT_EQ(parsed->sheets.size(), 1u);
  EXPECT_EQ(parsed->sheets[0].name, "Good");
  ASSERT_EQ(parsed->warnings.size(), 1u);
  EXPECT_EQ(parsed->warnings[0].rfind("E_PARSE: sheet 'Broken' skipped (unreadable): ", 0), 0u) << parsed->warnings[0];
}

TEST_F(OdsFiles, ForeignOrHostileArchivesDoNotOpen) {
  const std::string one_table = table("S", "<table:table-row>" + text_cell("x") + "</table:table-row>");
  // A valid document. It opens at the end of this test, which shows that the "text document" case
  // fails on its mimetype alone.
  const std::string content = std::string(kContentHead) + one_table + kContentTail;
  // The entities are declared but never used in the content. substr drops the content's own XML
  // declaration, since a second one after the DOCTYPE would be an XML error by itself and hide
  // what is tested.
  const std::string doctype =
      R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)" +
      content.substr(content.find("?>") + 2);
  // Marks content.xml as encrypted. The case pairs it with bytes that are not XML, and the error
  // must name the password rather than a parse failure.
  const std::string manifest =
      R"(<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
      R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">)"
      R"(<manifest:encryption-data manifest:checksum-type="SHA1/1K"/></manifest:file-entry></manifest:manifest>)";
  const std::string text_doc =
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0">)"
      R"(<office:body><office:text/></office:body></office:document-content>)";
  // A null third field means that the wording is left open and only has to be non-empty.
  const std::tuple<const char*, Entries, const char*> cases[] = {
      {"text document", {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", content}},
       "not an OpenDocument spreadsheet"},
      {"no content", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}},
       "not an OpenDocument spreadsheet: content.xml missing"},
      {"body of a text", {{"content.xml", text_doc}},
       "not an OpenDocument spreadsheet: content.xml holds no spreadsheet"},
      {"password", {{"META-INF/manifest.xml", manifest}, {"content.xml", "\x93\x11garbage"}},
       "unsupported OpenDocument spreadsheet: the document is password-protected"},
      {"doctype", {{"content.xml", doctype}}, nullptr},
      {"not xml", {{"content.xml", "PK\x03\x04 nothing"}}, nullptr},
      {"empty", {{"content.xml", ""}}, nullptr},
  };
  for (const auto& [label, entries, want] : cases) {
    auto book = open_ods(write("case.ods", entries));
    ASSERT_FALSE(book) << label;
    if (want != nullptr) {
      EXPECT_EQ(book.error(), want) << label;
    } else {
      EXPECT_FALSE(book.error().empty()) << label;
    }
  }
  // No mimetype at all is fine: the content decides.
  auto lenient = open_ods(write("case.ods", {{"content.xml", content}}));
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ((*lenient)->sheet_names(), (std::vector<std::string>{"S"}));
  // Not a ZIP archive: the ZIP layer's text.
  const auto plain = files_.write("plain.ods", "Name;Ort\n");
  auto refused = read_spreadsheet_file(plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ImportError::Kind::FileRead);
}

}  // namespace
}  // namespace brisel::imports::spreadsheet
