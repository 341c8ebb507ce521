// The workbook-independent part of the spreadsheet reader: number-format
// classification, date and duration texts, the cell table, the used block
// with its bound, and the workbook rules (sheet warnings, no data, the kind
// chosen by extension or by trial).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "commands/import/loader.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "import/import_fixture.hpp"

namespace brisel::imports::spreadsheet {
namespace {

// Ids are picked at the edges of each date range and just outside: 14, 17 and 22 are dates while
// 13 and 23 are numbers, 27 and 36 are dates while 26 and 37 are not, and so on up to 58 and 59.
// An off-by-one in a range bound therefore shows up by its id.
TEST(NumberFormats, BuiltInIdsAndCustomCodes) {
  for (std::uint32_t id : {14u, 17u, 22u, 27u, 36u, 45u, 47u, 50u, 58u}) {
    EXPECT_EQ(builtin_number_format(id), NumberFormat::DateTime) << id;
  }
  // 46 sits between two date ids, 45 and 47, so a plain range check from 45 to 47 would misread
  // elapsed time as a calendar date.
  EXPECT_EQ(builtin_number_format(46), NumberFormat::Duration);
  for (std::uint32_t id : {0u, 1u, 4u, 10u, 13u, 23u, 26u, 37u, 44u, 48u, 49u, 59u, 164u}) {
    EXPECT_EQ(builtin_number_format(id), NumberFormat::Number) << id;
  }
  // Letters make a date only where they are format symbols. The d in "[Red]", in quoted "days" or
  // after a backslash is literal, the E of "0.00E+00" is an exponent, and a locale tag such as
  // [$-407] is passed over. Bracketed h, m or s means elapsed time in either case, and a quote or
  // bracket left open falls back to Number.
  const std::pair<const char*, NumberFormat> codes[] = {
      {"yyyy-mm-dd", NumberFormat::DateTime},
      {"DD.MM.YYYY hh:mm", NumberFormat::DateTime},
      {"[$-407]mmmm yy", NumberFormat::DateTime},
      {"[h]:mm:ss", NumberFormat::Duration},
      {"[mm]:ss", NumberFormat::Duration},
      {"[SS]", NumberFormat::Duration},
      {"[hh]:mm", NumberFormat::Duration},
      {"General", NumberFormat::Number},
      {"0.00", NumberFormat::Number},
      {"#,##0.00 [$€-407];[Red]-#,##0.00", NumberFormat::Number},
      {"0 \"days\"", NumberFormat::Number},
      {"0\\d", NumberFormat::Number},
      {"#,##0_);(#,##0)", NumberFormat::Number},
      {"0.00E+00", NumberFormat::Number},
      {"[Red]0", NumberFormat::Number},
      {"\"unclosed", NumberFormat::Number},
      {"[h", NumberFormat::Number},
  };
  for (const auto& [code, want] : codes) EXPECT_EQ(custom_number_format(code), want) << code;
}

TEST(CellTexts, DatesAndDurations) {
  // Each row is serial, 1904 flag, expected text. The two epochs lie 1462 days apart, so 43860
  // with the flag and 45322 without it (43860 + 1462) name the same day. Serial 60 is the 29
  // February 1900 that the 1900 system counts but the calendar lacks; it shares its text with 59,
  // and 61 goes on with 1 March. Serials outside the printable years, from 2958466 up or far below
  // zero, come back as plain numbers.
  const std::tuple<double, bool, const char*> dates[] = {
      {45322, false, "2024-01-31"},
      {45322.5, false, "2024-01-31 12:00:00"},
      {43860, true, "2024-01-31"},
      {59, false, "1900-02-28"},
      {60, false, "1900-02-28"},
      {61, false, "1900-03-01"},
      {1, false, "1900-01-01"},
      {0, false, "1899-12-31"},
      {-1, false, "1899-12-30"},
      {45322.99999, false, "2024-01-31 23:59:59"},  // fractions of a second dropped
      {45322.0000001, false, "2024-01-31 00:00:00"},
      {1000000000, false, "1000000000"},
      {45123.5e10, false, "451235000000000"},
      {-700000, false, "-700000"},
      {std::numeric_limits<double>::infinity(), false, "inf"},
      {-std::numeric_limits<double>::infinity(), false, "-inf"},
      {-1e300, false, "-1e300"},
      {std::nan(""), false, "1899-12-30"},
      {2958465, false, "9999-12-31"},
      {2958466, false, "2958466"},
  };
  // A whole serial prints the date alone, but the smallest fraction brings in the time:
  // 45322.0000001 is 8.64 ms past midnight and still prints 00:00:00.
  for (const auto& [serial, d1904, want] : dates) {
    // The "-1e300" in the table is a marker, not the expected text; what counts is that the date
    // text falls back to exactly what number_to_text prints.
    if (std::string(want) == "-1e300") {
      EXPECT_EQ(date_text(serial, d1904), number_to_text(serial));
      continue;
    }
    EXPECT_EQ(date_text(serial, d1904), want) << serial;
  }
  // Every unit carries its own sign, so minus ninety minutes is -1 hour and -30 minutes,
  // "-1:-30:00". Hours do not wrap into days: 500 days give 12000 hours. Parts of a second are cut
  // towards zero, so 0.9 s prints as 00:00:00.
  const std::pair<double, const char*> durations[] = {
      {1.25, "30:00:00"},
      {1.5, "36:00:00"},
      {0.5 / 24, "00:30:00"},
      {-0.5 / 24, "00:-30:00"},
      {-1.5 / 24, "-1:-30:00"},
      {-1.0 / 86400, "00:00:-1"},
      {0.9 / 86400, "00:00:00"},
      {500.0, "12000:00:00"},
      {0, "00:00:00"},
      {std::nan(""), "00:00:00"},
      {-1e300, nullptr},  // at or below -2^63 milliseconds: the serial
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // A null expectation stands for the number_to_text form of the serial.
  for (const auto& [serial, want] : durations) {
    EXPECT_EQ(duration_text(serial), want ? std::string(want) : number_to_text(serial)) << serial;
  }
  // The largest count the milliseconds saturate to still prints hours.
  EXPECT_EQ(duration_text(1e300), "2562047788015:12:55");
}

TEST(CellTexts, ConversionTableAndErrorNames) {
  // The cell is taken by value, so the move consumes a copy and the cells below can be changed and
  // converted again.
  auto conv = [](SheetCell c) { return cell_text(std::move(c)); };
  auto cell = [](SheetCell::Kind k) {
    SheetCell c;
    c.kind = k;
    return c;
  };
  SheetCell i = cell(SheetCell::Kind::Integer);
  i.integer = 42;
  EXPECT_EQ(conv(i), "42");
  SheetCell f = cell(SheetCell::Kind::Float);
  // A float with no fraction must read like the integer above, without a trailing ".0".
  f.number = 42.0;
  EXPECT_EQ(conv(f), "42");
  SheetCell t = cell(SheetCell::Kind::Text);
  // Trimming goes beyond ASCII blanks: the no-break space and the em space at the ends must go
  // too. A text of nothing but blanks becomes empty.
  t.text = " \t\u00A0Acme\u2003 ";
  EXPECT_EQ(conv(t), "Acme");
  t.text = " \t \t";
  EXPECT_EQ(conv(t), "");
  SheetCell iso = cell(SheetCell::Kind::IsoDateTime);
  // Unlike Text, ISO values pass through untouched, which the leading blank proves.
  iso.text = " 2024-01-31T10:15:00";
  EXPECT_EQ(conv(iso), " 2024-01-31T10:15:00");
  SheetCell dur = cell(SheetCell::Kind::IsoDuration);
  dur.text = "PT01H30M00S";
  EXPECT_EQ(conv(dur), "PT01H30M00S");
  SheetCell b = cell(SheetCell::Kind::Bool);
  b.boolean = true;
  EXPECT_EQ(conv(b), "true");
  b.boolean = false;
  EXPECT_EQ(conv(b), "false");
  // The kind of cell follows from the format: the same constructor gives a date, a duration or a
  // plain number. The 1904 flag moves dates, as 43860 shows, but leaves the length of a duration
  // alone.
  EXPECT_EQ(conv(numeric_cell(43860, NumberFormat::DateTime, true)), "2024-01-31");
  EXPECT_EQ(conv(numeric_cell(1.25, NumberFormat::Duration, true)), "30:00:00");
  EXPECT_EQ(conv(numeric_cell(45322.5, NumberFormat::Number, false)), "45322.5");
  EXPECT_EQ(conv(cell(SheetCell::Kind::Empty)), "");

  // Text, one-byte code, shown name. The two lookups must agree, since a file may give an error as
  // a word or as a code and both have to end in the same cell text.
  const std::tuple<const char*, std::uint8_t, const char*> errors[] = {
      {"#DIV/0!", 0x07, "#ERR:Div0"}, {"#N/A", 0x2A, "#ERR:NA"},     {"#NAME?", 0x1D, "#ERR:Name"},
      {"#NULL!", 0x00, "#ERR:Null"},  {"#NUM!", 0x24, "#ERR:Num"},   {"#REF!", 0x17, "#ERR:Ref"},
      {"#VALUE!", 0x0F, "#ERR:Value"}, {"#GETTING_DATA", 0x2B, "#ERR:GettingData"},
  };
  for (const auto& [text, code, want] : errors) {
    const auto from_text = error_from_text(text);
    ASSERT_TRUE(from_text) << text;
    EXPECT_EQ(error_from_code(code), from_text) << text;
    SheetCell e = cell(SheetCell::Kind::Error);
    e.error = *from_text;
    EXPECT_EQ(conv(e), want);
  }
  // Error words match by exact case, and an unknown word or code yields no value instead of a
  // default error.
  EXPECT_FALSE(error_from_text("#ref!"));
  EXPECT_FALSE(error_from_code(0x01));
}

SheetCell text_cell(std::string t) {
  SheetCell c;
  c.kind = SheetCell::Kind::Text;
  c.text = std::move(t);
  return c;
}

// Empty cells are spelled "<>" so that gaps filled in by the rectangle stand out in the expected
// lists and in failure output. A blank text put as a value looks the same here.
std::vector<std::string> row_texts(const TextRows::Row& row) {
  std::vector<std::string> out;
  for (const auto c : row) out.push_back(c.empty() ? "<>" : std::string(c));
  return out;
}

// The rows' text grows in place as cells arrive; a copy must own its bytes
// and a move must leave nothing shared, also once the text is large enough
// to live in pages of its own.
TEST(UsedBlock, RowsCopiedAndMovedAfterGrowingKeepTheirOwnTexts) {
  TextRows rows;
  // The third column cycles through lengths 0 to 96, so cell offsets are uneven and some rows, the
  // first among them, end in an empty cell.
  for (int r = 0; r < 40'000; ++r) {
    rows.start_row();
    rows.add_cell("Kunde " + std::to_string(r));
    rows.add_cell({});
    rows.add_cell(std::string(r % 97, 'x'));
  }
  TextRows copy = rows;
  TextRows assigned;
  // The target already holds a row, so the assignment has to replace old content and not just fill
  // an empty object.
  assigned.push_back({"alt"});
  assigned = copy;
  // Growing the source after the copy would show in the copy if the two shared a buffer; hence the
  // check that it still has 40,000 rows.
  rows.start_row();
  rows.add_cell("nach der Kopie");
  EXPECT_EQ(copy.size(), 40'000u);
  EXPECT_TRUE(copy == assigned);
  EXPECT_FALSE(copy == rows);
  TextRows moved = std::move(copy);
  // The moved-from object is given new content before the moved one is read, so any buffer still
  // shared between them would spoil the texts checked below.
  copy = TextRows({std::vector<std::string>{"neu"}});
  for (int r : {0, 1, 39'999}) {
    EXPECT_EQ(moved[r][0], "Kunde " + std::to_string(r));
    EXPECT_EQ(moved[r][1], "");
    EXPECT_EQ(moved[r][2], std::string(r % 97, 'x'));
    EXPECT_EQ(rows[r][0], moved[r][0]);
  }
  EXPECT_EQ(rows.back()[0], "nach der Kopie");
  EXPECT_TRUE(copy == TextRows({std::vector<std::string>{"neu"}}));
  EXPECT_EQ(moved.text_bytes(), assigned.text_bytes());
}

// A sink told the part's size ahead sizes its buffers once; whatever the
// size told, even none or one far off, the same cells come to the same
// block, in order or not, and past the sizes told the buffers grow.
TEST(UsedBlock, APartsSizeToldAheadChangesNoBlock) {
  auto fill = [](BlockSink& sink, bool in_order) {
    for (std::uint32_t r = 0; r < 3000; ++r) {
      // 7 and 3000 have no common factor, so r * 7 modulo 3000 visits each row exactly once, only
      // shuffled: r = 428 gives row 2996 and r = 429 wraps to row 3. Both orders thus put the same
      // cells.
      const std::uint32_t row = in_order ? r : (r * 7) % 3000;
      // The block starts at row 2, column 1, and column 2 stays unfilled, so offsets and gaps are
      // compared as well as texts.
      EXPECT_TRUE(sink.put_text(row + 2, 1, "  Kunde " + std::to_string(row) + " "));
      EXPECT_TRUE(sink.put_decimal(row + 2, 3, std::to_string(row) + ".5"));
    }
  };
  for (const bool in_order : {true, false}) {
    BlockSink plain;
    fill(plain, in_order);
    // Read before the block is taken, the same point at which the other sinks are measured below.
    const std::uint64_t text_bytes = plain.text_bytes();
    const TextRows expected = plain.take_block();
    ASSERT_EQ(expected.size(), 3000u);
    // 0 tells nothing, 1 and 4000 are too few bytes for the 6,000 texts, and 2^40 is far more than
    // they need, so neither growth nor an oversized hint may alter the result.
    for (const std::uint64_t told : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4000}, std::uint64_t{1} << 40}) {
      BlockSink sink;
      sink.expect_part_bytes(told);
      fill(sink, in_order);
      EXPECT_EQ(sink.text_bytes(), text_bytes) << told;
      EXPECT_TRUE(sink.take_block() == expected) << told << (in_order ? " in order" : " out of order");
    }
  }
}

TEST(UsedBlock, StartsAtTheFirstUsedCellAndFillsTheRectangle) {
  BlockSink sink;  // C3 and E4, put out of order, one position twice
  ASSERT_TRUE(sink.put(3, 4, text_cell("e4")));
  ASSERT_TRUE(sink.put(2, 2, text_cell("old")));
  // The later put at a position wins, also when the cells have to be sorted first.
  ASSERT_TRUE(sink.put(2, 2, text_cell("c3")));
  ASSERT_TRUE(sink.put(9, 9, SheetCell{}));  // empty cells do not widen the block
  const auto block = sink.take_block();
  ASSERT_EQ(block.size(), 2u);
  // Used cells span rows 2 to 3 and columns 2 to 4, so the block is 2 x 3 and the put at (9, 9)
  // leaves no trace.
  EXPECT_EQ(row_texts(block[0]), (std::vector<std::string>{"c3", "<>", "<>"}));
  EXPECT_EQ(row_texts(block[1]), (std::vector<std::string>{"<>", "<>", "e4"}));

  BlockSink a1d1;
  a1d1.put(0, 0, text_cell("a"));
  a1d1.put(0, 3, text_cell("d"));
  const auto one_row = a1d1.take_block();
  ASSERT_EQ(one_row.size(), 1u);
  EXPECT_EQ(row_texts(one_row[0]), (std::vector<std::string>{"a", "<>", "<>", "d"}));

  // A blank text still counts as a value: one Empty cell.
  BlockSink blank;
  blank.put(5, 5, text_cell(" \t "));
  const auto single = blank.take_block();
  ASSERT_EQ(single.size(), 1u);
  ASSERT_EQ(single[0].size(), 1u);
  EXPECT_TRUE(single[0][0].empty());

  // A value overwritten by an empty cell no longer holds the block open.
  BlockSink cleared;
  cleared.put(0, 0, text_cell("a"));
  cleared.put(4, 4, text_cell("far"));
  cleared.put(4, 4, SheetCell{});
  EXPECT_EQ(cleared.take_block().size(), 1u);

  // Rows in order that start in different columns; a cell put back into a
  // row already passed (the sorted path) keeps a blank edge cell.
  BlockSink ragged;
  ragged.put(0, 2, text_cell("a"));
  ragged.put(1, 0, text_cell("b"));
  ragged.put(1, 1, SheetCell{});
  // The second row reaches further left than the first, so the block starts at column 0 and must
  // be widened after row 0 was already taken in. Its width of 3 comes from the "a" in column 2.
  EXPECT_EQ(row_texts(ragged.take_block()[1]), (std::vector<std::string>{"b", "<>", "<>"}));
  BlockSink back;
  back.put(0, 0, text_cell(" "));
  back.put(0, 3, text_cell("d"));
  back.put(1, 1, text_cell("x"));
  // Row 0 was left when row 1 began, so this put breaks the order. The blank at (0, 0) has to
  // survive the sort as a used cell; without it the block would start at column 1 and be three
  // wide, not four.
  back.put(0, 1, text_cell("b"));
  const auto sorted = back.take_block();
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(row_texts(sorted[0]), (std::vector<std::string>{"<>", "b", "<>", "d"}));
  EXPECT_EQ(row_texts(sorted[1]), (std::vector<std::string>{"<>", "x", "<>", "<>"}));

  BlockSink none;
  none.put(1, 1, SheetCell{});
  EXPECT_TRUE(none.take_block().empty());
}

TEST(UsedBlock, RefusesBlocksPastTheBoundWithoutLayingThemOut) {
  // The counter is compared by difference because it carries on across sinks and tests.
  const std::uint64_t before = cells_created();
  BlockSink corners;  // A1 and XFD1048576
  EXPECT_TRUE(corners.put(0, 0, text_cell("a")));
  // Two small cells span 1048576 x 16384, over 17 billion positions. The refusal has to come at
  // the put, from the corners alone, before memory is spent on the rectangle.
  EXPECT_FALSE(corners.put(1048575, 16383, text_cell("z")));
  EXPECT_TRUE(corners.overflowed());
  EXPECT_EQ(corners.overflow(), "block too large (1048576 x 16384)");
  // Overflow is final: (1, 1) would fit beside A1, yet the sink refuses it and hands out no block.
  EXPECT_FALSE(corners.put(1, 1, text_cell("b")));
  EXPECT_TRUE(corners.take_block().empty());

  BlockSink wide;  // rows and columns are bounded on their own as well
  wide.put(0, 0, text_cell("a"));
  // The index equals the limit, so the block is one column too wide. Its 16385 cells are well
  // below the cell bound, which shows the column limit acts by itself; the tall sink does the same
  // for rows.
  EXPECT_FALSE(wide.put(0, kMaxBlockCols, text_cell("b")));
  EXPECT_EQ(wide.overflow(), "block too large (1 x 16385)");
  BlockSink tall;
  tall.put(0, 0, text_cell("a"));
  EXPECT_FALSE(tall.put(kMaxBlockRows, 0, text_cell("b")));
  EXPECT_EQ(tall.overflow(), "block too large (1048577 x 1)");
  EXPECT_EQ(cells_created(), before);

  BlockSink at_bound;  // 10,000,000 cells exactly pass (not laid out here)
  at_bound.put(0, 0, text_cell("a"));
  // Rows 0 to 9999 and columns 0 to 999 make 10,000 x 1,000 cells. One more row, even with a
  // single cell in column 0, adds a full 1,000 to the rectangle and goes past the bound.
  EXPECT_TRUE(at_bound.put(9999, 999, text_cell("z")));
  EXPECT_FALSE(at_bound.put(10000, 0, text_cell("one row more")));

  BlockSink small;  // the counter counts the laid-out rectangle
  small.put(2, 2, text_cell("a"));
  small.put(4, 5, text_cell("b"));
  EXPECT_EQ(small.take_block().size(), 3u);
  // Rows 2 to 4 and columns 2 to 5 make 3 x 4 = 12 cells, though two were put. The sinks above add
  // nothing, as none of them laid out a block.
  EXPECT_EQ(cells_created(), before + 12);
}

// A workbook of scripted sheets: cells to put, or a read failure.
struct FakeSheet {
  std::string name;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cells;
  // Reported after the cells were put, so a failing sheet has already filled part of its sink.
  std::string failure;
  std::optional<std::size_t> same = std::nullopt;  // the earlier sheet this one names again
};
class FakeWorkbook final : public Workbook {
 public:
  explicit FakeWorkbook(std::vector<FakeSheet> sheets) : sheets_(std::move(sheets)) {}
  // Counts calls to read_sheet, which is how a test sees whether a repeated sheet was read again.
  int reads = 0;
  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    for (const auto& s : sheets_) names.push_back(s.name);
    return names;
  }
  Status read_sheet(std::size_t index, CellSink& sink) override {
    ++reads;
    // A repeated sheet reads the cells of the one it points to, so reading it anyway would give
    // the right content; only the count would give it away.
    const FakeSheet& s = sheets_.at(sheets_.at(index).same.value_or(index));
    for (const auto& [r, c, t] : s.cells) {
      // Stops at the first refused cell and passes on the sink's own reason, as the later warning
      // text expects.
      if (!sink.put(r, c, text_cell(t))) return fail(sink.overflow());
    }
    if (!s.failure.empty()) return fail(s.failure);
    return {};
  }

 protected:
  std::optional<std::size_t> same_source(std::size_t index) const override { return sheets_.at(index).same; }

 private:
  std::vector<FakeSheet> sheets_;
};

// One sheet per outcome: a failure after a cell was read drops that cell and leaves a warning, an
// empty sheet vanishes without one, an oversized sheet is skipped with the block's size, and the
// good sheet still loads.
TEST(WorkbookRules, SheetWarningsEmptySheetsAndNoData) {
  FakeWorkbook wb({{"Kaputt", {{0, 0, "x"}}, "damaged part"},
                   {"Leer", {}, ""},
                   {"Riesig", {{0, 0, "a"}, {1048575, 16383, "z"}, {1, 1, "never"}}, ""},
                   {"Kunden", {{0, 0, "Name"}, {1, 0, "Acme"}}, ""}});
  auto r = read_workbook(wb, "k.xlsx", "xlsx");
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->sheets.size(), 1u);
  EXPECT_EQ(r->sheets[0].name, "Kunden");
  EXPECT_EQ(r->sheets[0].texts.size(), 2u);
  EXPECT_EQ(r->warnings, (std::vector<std::string>{
                             "E_PARSE: sheet 'Kaputt' skipped (unreadable): damaged part",
                             "E_PARSE: sheet 'Riesig' skipped (unreadable): block too large (1048576 x 16384)"}));
  EXPECT_EQ(r->file_name, "k.xlsx");
  EXPECT_EQ(r->format, "xlsx");

  // Two unreadable sheets and an empty one leave nothing to import, so the whole file fails with
  // the no-data error and not with either sheet's own failure.
  FakeWorkbook broken({{"A", {}, "bad"}, {"B", {}, "bad too"}, {"C", {}, ""}});
  auto none = read_workbook(broken, "k.xlsx", "xlsx");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ImportError::Kind::Parse);
  EXPECT_EQ(import_error_to_string(none.error()), "Parser-Fehler: Excel-Datei enthält keine Daten");
  FakeWorkbook empty({});
  EXPECT_FALSE(read_workbook(empty, "k.xlsx", "xlsx"));
}

// A sheet named again is read once: its outcome is that of reading it again
// (the same cells or warning, counted again against the file's bounds).
TEST(WorkbookRules, ASheetNamedAgainIsReadOnceWithTheOutcomeOfReadingItAgain) {
  const std::string mib(std::size_t{1} << 20, 'x');
  FakeSheet big{"Gross", {}, ""};
  for (std::uint32_t r = 0; r < 51; ++r) big.cells.emplace_back(r, 0, mib);  // 51 MiB: twice is past 100 MB
  // The cell at (1, 2) leaves gaps in both rows, so a reused block must keep its empty cells too.
  const FakeSheet kunden{"Kunden", {{0, 0, "Name"}, {1, 0, "Acme"}, {1, 2, "x"}}, ""};
  const FakeSheet kaputt{"Kaputt", {{0, 0, "x"}}, "damaged part"};
  const FakeSheet riesig{"Riesig", {{0, 0, "a"}, {1048575, 16383, "z"}}, ""};
  // The books repeat good sheets, failing ones, oversized ones and one that counts heavily against
  // the text bound. In the last book no sheet is readable, so the outcome compared is the error.
  const std::vector<std::vector<FakeSheet>> books = {
      {kunden, kunden, kaputt, kunden, kaputt},
      {riesig, kunden, riesig},
      {big, kunden, big},
      {kaputt, kaputt},
  };
  for (std::size_t b = 0; b < books.size(); ++b) {
    // Each name its own copy (read every time), against names of the first.
    std::vector<FakeSheet> named_again = books[b];
    for (std::size_t i = 0; i < named_again.size(); ++i) {
      // The search stops at the first earlier match, so a link leads to a sheet that is itself
      // read and not to another repeat. In the first book sheet 3 points to 0 and sheet 4 to 2.
      // Names are compared in the untouched book because the copy's names change just below.
      for (std::size_t j = 0; j < i && !named_again[i].same; ++j) {
        if (books[b][j].name == books[b][i].name) named_again[i].same = j;
      }
      // The index makes each name unique, so sheets and warnings can be told apart and their order
      // is checked too.
      named_again[i].name += std::to_string(i);
    }
    std::vector<FakeSheet> copies = named_again;
    // Repeats still carry their own cells, so clearing the link is enough to have each one read in
    // full.
    for (auto& s : copies) s.same.reset();
    FakeWorkbook read_each(copies), read_once(named_again);
    const auto want = read_workbook(read_each, "k.xlsx", "xlsx");
    const auto got = read_workbook(read_once, "k.xlsx", "xlsx");
    ASSERT_EQ(want.has_value(), got.has_value()) << b;
    // A failed book has no sheets to compare, and its number of reads is left unchecked.
    if (!want) {
      EXPECT_EQ(got.error().text, want.error().text) << b;
      continue;
    }
    EXPECT_EQ(got->warnings, want->warnings) << b;
    ASSERT_EQ(got->sheets.size(), want->sheets.size()) << b;
    for (std::size_t i = 0; i < want->sheets.size(); ++i) {
      EXPECT_EQ(got->sheets[i].name, want->sheets[i].name) << b;
      EXPECT_EQ(got->sheets[i].texts, want->sheets[i].texts) << b;
    }
    std::set<std::string> distinct;
    for (const auto& s : books[b]) distinct.insert(s.name);
    // The first book names five sheets but two distinct ones, so two reads must be enough.
    EXPECT_EQ(read_once.reads, static_cast<int>(distinct.size())) << b;
  }
}

// Matching is by exact case: "XLSX" has no kind here, which sends such a file to detection by
// trial instead.
TEST(WorkbookRules, KindByExtensionAsWritten) {
  const std::pair<const char*, std::optional<WorkbookKind>> table[] = {
      {"xls", WorkbookKind::Xls},   {"xla", WorkbookKind::Xls},   {"xlsx", WorkbookKind::Xlsx},
      {"xlsm", WorkbookKind::Xlsx}, {"xlam", WorkbookKind::Xlsx}, {"xlsb", WorkbookKind::Xlsb},
      {"ods", WorkbookKind::Ods},   {"XLSX", std::nullopt},       {"Ods", std::nullopt},
      {"csv", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& [ext, kind] : table) EXPECT_EQ(kind_for_extension(ext), kind) << ext;
}

TEST(WorkbookRules, UnreadableFilesFailTheOpenWithThePath) {
  test::ImportFiles files;
  // Names of one kind fail with that kind's text; the others by trial.
  for (const char* name : {"liste.xlsx", "alt.xls", "calc.ods", "liste.XLSX", "ohne"}) {
    const auto p = files.write(name, "just some text\n");
    auto r = read_spreadsheet_file(p);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, ImportError::Kind::FileRead);
    const std::string shown = import_error_to_string(r.error());
    EXPECT_EQ(shown.rfind("Datei konnte nicht gelesen werden: " + p.string() + ": ", 0), 0u) << shown;
    const std::string ext = p.extension().string();
    // The empty check has to come first, because substr(1) throws on an empty string. With the dot
    // removed, "liste.XLSX" and "ohne" have no kind and must end in the detection message.
    if (ext.empty() || !kind_for_extension(ext.substr(1))) {
      EXPECT_EQ(shown, "Datei konnte nicht gelesen werden: " + p.string() + ": Cannot detect file format");
    }
  }
  auto missing = read_spreadsheet_file(files.dir / "fehlt.xlsx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ImportError::Kind::FileRead);

  // Through the front door: the canonical path in the text, "xlsb" refused.
  AppState app;
  const auto renamed = files.write("notiz.XLSX", "just some text\n");
  auto loaded = load_import_file(app, renamed.string());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Datei konnte nicht gelesen werden: " + std::filesystem::canonical(renamed).string() +
                                ": Cannot detect file format");
  // The refusal names the extension in lower case for both spellings, although kind_for_extension
  // does know "xlsb"; the front door decides this, not the reader.
  for (const char* name : {"x.xlsb", "x.XLSB"}) {
    auto r = load_import_file(app, files.write(name, "x").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "E_VALIDATION: unsupported file format: .xlsb");
  }
}

}  // namespace
}  // namespace brisel::imports::spreadsheet
