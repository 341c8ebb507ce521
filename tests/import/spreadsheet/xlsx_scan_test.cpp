// The sheet scan against the node stream: on every package, hand-made,
// mutated or cut off, reading its sheets through the scan puts the same
// cells into the sink, in the same order, and ends the same way (the same
// error text after the same cells), as reading them through XmlStream.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <functional>
#include <random>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/xml_stream.hpp"
#include "import/zip/xml_mutants.hpp"
#include "import/zip/zip_writer.hpp"

namespace brisel::imports::spreadsheet {
namespace {

namespace zt = zip::testing;

constexpr const char* kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Every call a reader makes, written out; `limit` calls answer true, the
// rest false (a full sheet).
class TraceSink final : public CellSink {
 public:
  explicit TraceSink(std::size_t limit) : limit_(limit) {}
  bool put(std::uint32_t row, std::uint32_t col, SheetCell c) override {
    char number[64];
    std::snprintf(number, sizeof number, "%a", c.number);
    return note(fmt::format("put {} {} k{} {} {} b{} e{} i{} d{} '{}'", row, col, static_cast<int>(c.kind), number,
                            c.integer, c.boolean, static_cast<int>(c.error), c.integer, c.date1904, c.text));
  }
  bool put_text(std::uint32_t row, std::uint32_t col, std::string_view text) override {
    return note(fmt::format("text {} {} '{}'", row, col, text));
  }
  std::string overflow() const override { return "full after " + std::to_string(limit_); }
  std::vector<std::string> calls;

 private:
  bool note(std::string s) {
    calls.push_back(std::move(s));
    return calls.size() <= limit_;
  }
  std::size_t limit_;
};

// The package's sheets as the reading sees them: per sheet its calls and
// its end; or the open's error.
std::vector<std::string> trace(const std::string& package, XlsxSheetReading reading, std::size_t limit,
                               const XlsxBounds& bounds = {}) {
  auto book = open_xlsx_memory(package, reading, bounds);
  if (!book) return {"open: " + book.error()};
  std::vector<std::string> out;
  const auto names = (*book)->sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    TraceSink sink(limit);
    const Status st = (*book)->read_sheet(i, sink);
    out.push_back("sheet " + names[i]);
    out.insert(out.end(), sink.calls.begin(), sink.calls.end());
    out.push_back(st ? "end" : "error: " + st.error());
  }
  return out;
}

// A package around whole sheet and shared strings parts, deflated; `alter`
// may then change its entries.
std::string package(const std::vector<std::string>& sheets, const std::string& sst,
                    const std::function<void(std::vector<zt::RawEntry>&)>& alter = {}) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string workbook = std::string("<workbook xmlns=\"") + kNs + "\" xmlns:r=\"" + rel + "\"><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<zt::RawEntry> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels +=
        "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.push_back(zt::deflated("xl/worksheets/sheet" + n + ".xml", sheets[i]));
  }
  workbook += "</sheets></workbook>";
  rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  rels += "<Relationship Id=\"rIdT\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/></Relationships>";
  parts.push_back(zt::deflated("xl/sharedStrings.xml", sst));
  parts.push_back(zt::stored("xl/styles.xml", std::string("<styleSheet xmlns=\"") + kNs +
                                                  "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/>"
                                                  "</numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                                                  "<xf numFmtId=\"164\"/></cellXfs></styleSheet>"));
  parts.push_back(zt::stored("xl/workbook.xml", workbook));
  parts.push_back(zt::stored("xl/_rels/workbook.xml.rels", rels));
  if (alter) alter(parts);
  return zt::build_zip(parts);
}

const std::string kSst = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"") +
                         kNs +
                         "\" count=\"4\"><si><t>eins</t></si><si><r><t>zw</t></r><r><rPh><t>x</t></rPh></r><r><t "
                         "xml:space=\"preserve\">ei _x005F_x </t></r></si><si/><si><t>K&amp;G<!--c-->nach</t>"
                         "<phoneticPr fontId=\"1\"/></si></sst>";

// A worksheet as writers lay it out: namespaces, attributes the reader
// passes over, every cell kind, and parts before and after the cells.
std::string worksheet(int rows) {
  std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") +
                  kNs +
                  "\" xmlns:r=\"urn:r\" xmlns:mc=\"urn:mc\" mc:Ignorable=\"x14ac\" xmlns:x14ac=\"urn:x14ac\">"
                  "<dimension ref=\"A1:H9\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
                  "<sheetFormatPr defaultRowHeight=\"15\" x14ac:dyDescent=\"0.25\"/><sheetData>\n";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    x += "<row r=\"" + n + "\" spans=\"1:8\" x14ac:dyDescent='0.25'>";
    x += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 4) + "</v></c>";
    x += "<c r=\"B" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r) + ".5</v></c>";
    x += "<c s=\"2\" ><v> 1.25 </v></c>";
    x += "<c t=\"inlineStr\" r=\"E" + n +
         "\"><is><r><t xml:space=\"preserve\"> K&amp;G &#x4E2D;&#65; \xc3\xa4 </t></r><rPh><t>p</t></rPh></is></c>";
    x += "<c t='b'><v>1</v></c><c t=\"e\"><v>#N/A</v></c><c t=\"e\"><v>#SPILL!</v></c>";
    x += "<c t=\"str\"><f>A1</f><v>_x0041_&lt;</v></c><c t=\"d\"><v>2024-01-31T10:00:00</v></c><c r=\"M" + n +
         "\"/><!-- note -->\n";
    x += "</row>\n<row/><row spans=\"1:2\"><c><v>-0.0</v></c><c t=\"n\"><v>1e3</v></c></row>";
  }
  return x + "</sheetData><pageMargins left=\"0.7\"/><extLst><ext uri=\"{X}\"/></extLst></worksheet>";
}

std::string wrap(const std::string& sheet_data) {
  return std::string("<worksheet xmlns=\"") + kNs + "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
}

// Sheets the scan takes whole, sheets it leaves to the node stream, and
// sheets that end in an error of the reader or of the XML.
std::vector<std::string> seeds() {
  return {
      worksheet(3),
      std::string("\xEF\xBB\xBF<x:worksheet xmlns:x=\"") + kNs +
          "\"><x:sheetData><x:row r='2'><x:c r='B2'><x:v>7</x:v></x:c></x:row></x:sheetData></x:worksheet>",
      wrap("<row r=\"1\"><c r=\"A1\"><v>1<!--a-->2</v></c><c><v><![CDATA[3]]></v></c></row>"),
      wrap("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c></row>"),
      wrap("<row r=\"1\"><c r=\"A1\"><v>x</v></c></row>"),
      wrap("<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>"),
      wrap("<row r=\"01\"><c><v>1</v></c></row>"),
      wrap("<row><c t=\"q\"><v>1</v></c></row>"),
      wrap("<row><c s=\"-1\"><v>1</v></c><c t=\"b\"><v>2</v></c></row>"),
      wrap("<row><c r=\"A1\" r=\"B1\"><v>1</v></c></row>"),
      wrap("<row><c><v>1</v></c></row><?pi x?>"),
      wrap("<row><c><v>&nbsp;</v></c></row>"),
      wrap("<row><c><v>1\r2</v></c></row>"),
      wrap("<row><c p:x=\"1\"><v>1</v></c></row>"),
      wrap("<row><c><v>1</v></c>"),
      "<!DOCTYPE worksheet><worksheet/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData><row><c t=\"inlineStr\"><is><t>\xfc</t>"
      "</is></c></row></sheetData></worksheet>",
      "",
  };
}

void expect_same(const std::string& pkg, const std::string& what, std::size_t limit = SIZE_MAX) {
  const auto node_stream = trace(pkg, XlsxSheetReading::NodeStream, limit);
  const auto scan = trace(pkg, XlsxSheetReading::Scan, limit);
  EXPECT_EQ(scan, node_stream) << what;
}

TEST(XlsxScan, ReadsWhatTheNodeStreamReadsOnATableOfSheets) {
  const std::uint64_t before = xlsx_sheet_rereads();
  expect_same(package({worksheet(3), worksheet(400)}, kSst), "plain sheets");
  // Plain parts are read once, by the scan alone.
  EXPECT_EQ(xlsx_sheet_rereads(), before);
  for (const std::string& s : seeds()) {
    expect_same(package({s}, kSst), s);
    // A full sink ends the reading at the same cell.
    expect_same(package({s}, kSst), "full sink: " + s, 3);
  }
  expect_same(package({worksheet(300)}, kSst), "full sink, large sheet", 1234);
}

// One row spelled in the tags' every form: attributes packed or spread
// over blanks, tabs and line ends, either quote, a '>' or a quote of the
// other kind in a value, a reference or a character past ASCII in a value,
// attributes the reader passes over, empty tags, end tags with a blank
// before '>', prefixed names and namespace declarations. Whichever way a
// tag is read, each spelling reads as the node stream reads it, and the
// spellings of the same cells put the same cells.
TEST(XlsxScan, EveryWayOfWritingATagReadsAlike) {
  const std::string same_cells[] = {
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2.5</v></c><c r="C1" s="1"><v>40000</v></c><c r="D1"/></row>)",
      "<row\tr='1' ><c\nr=\"A1\"\r\nt='s'  ><v>0</v ></c\t><c  r=\"B1\"><v>2.5</v></c><c s=\"1\" r=\"C1\"><v>40000</v>"
      "</c ><c r=\"D1\" /></row >",
      R"(<row r = "1"><c r= "A1" t ="s"><v>0</v></c><c r="B&#49;"><v>2.5</v></c><c r="C1" s="&#x31;"><v>40000</v></c></row>)",
      R"(<row r="1" spans="1:4" x="a>b" y='say "hi"' z="ä"><c r="A1" t="s" cm="1"><v>0</v></c><c r="B1" vm="v>"><v>2.5</v></c>)"
      R"(<c r="C1" s="1"><f>A1</f><v>40000</v></c></row>)",
      R"(<m:row xmlns:m="urn:m" r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v xmlns="urn:v">2.5</v></c>)"
      R"(<c r="C1" s="1" m:q="1"><v>40000</v></c></m:row>)",
  };
  std::vector<std::string> first;
  for (const std::string& row : same_cells) {
    const std::string pkg = package({wrap(row)}, kSst);
    const auto scan = trace(pkg, XlsxSheetReading::Scan, SIZE_MAX);
    EXPECT_EQ(scan, trace(pkg, XlsxSheetReading::NodeStream, SIZE_MAX)) << row;
    if (first.empty()) {
      first = scan;
      ASSERT_EQ(first.size(), 5u) << "three cells between the sheet's name and end";
    } else {
      EXPECT_EQ(scan, first) << row;
    }
  }
  // Tags the reading refuses or leaves to the node stream, however near
  // the plain form they come.
  for (const char* row : {
           R"(<row r="1"><c r="A1" r="A1"><v>1</v></c></row>)",
           R"(<row r="1"><c r="A1"><v>1</v></cc></row>)",
           R"(<row r="1"><c r="A1"><v>1</v></c ></row></sheetData></worksheet><x/>)",
           R"(<row r="1"><c r="A1" xmlns="urn:x"><v>1</v></c></row>)",
           R"(<row r="1"><c r="A1" t="s" s="1" xmlns:p="urn:p" p:t="x" p:u="y"><v>1</v></c></row>)",
           "<row r=\"1\"><c r=\"A1\" t=\"s\tx\"><v>1</v></c></row>",
           R"(<row r="1"><c r="A1"t="s"><v>1</v></c></row>)",
           R"(<row r="1"><c r="A1" t=s><v>1</v></c></row>)",
           R"(<row r="1"><c r="A1" t="s"/ ><v>1</v></c></row>)",
           R"(<row r="1"><c r="A1" t="s<"><v>1</v></c></row>)",
           R"(<row r="1"><c r="A1" 1t="s"><v>1</v></c></row>)",
       }) {
    const std::string pkg = package({wrap(row)}, kSst);
    EXPECT_EQ(trace(pkg, XlsxSheetReading::Scan, SIZE_MAX), trace(pkg, XlsxSheetReading::NodeStream, SIZE_MAX)) << row;
  }
}

// Late departures from the subset and late faults, past cells already put,
// and a part that outgrows its bound: the cells before come once.
TEST(XlsxScan, LeavesOffLateWithTheCellsPutOnce) {
  const std::string large = worksheet(600);
  for (const char* tail : {"<![CDATA[late]]>", "<?late pi?>", "&unknown;", "\r", "<bad", "<x>", "</y>"}) {
    for (const std::size_t back : {std::size_t{30}, large.size() / 2, std::size_t{2100}}) {
      std::string xml = large;
      xml.insert(xml.size() - back, tail);
      expect_same(package({xml}, kSst), std::string(tail) + " at " + std::to_string(back));
    }
  }
  std::string bad_cell = large;
  bad_cell.insert(bad_cell.size() - 3000, "<row><c><v>nan?</v></c></row>");
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{1000}, std::size_t{2500}}) {
    std::string xml = bad_cell;
    xml.insert(bad_cell.size() - 3000 + 30 + cut, "<!-- -- -->");
    expect_same(package({xml}, kSst), "an error with a fault " + std::to_string(cut) + " past it");
  }
  const std::string pkg = package({large}, kSst);
  for (const std::uint64_t bound : {std::uint64_t{100000}, std::uint64_t{large.size() - 10}}) {
    XlsxBounds bounds;
    bounds.sheet_part = bound;
    EXPECT_EQ(trace(pkg, XlsxSheetReading::Scan, SIZE_MAX, bounds),
              trace(pkg, XlsxSheetReading::NodeStream, SIZE_MAX, bounds))
        << bound;
  }
  const std::uint64_t before = xlsx_sheet_rereads();
  std::string late = large;
  late.insert(late.size() - 30, "<?late?>");
  (void)trace(package({late}, kSst), XlsxSheetReading::Scan, SIZE_MAX);
  EXPECT_EQ(xlsx_sheet_rereads(), before + 1);
}

// Cells of every shape, between plain cells, read as the node stream reads
// them, with a full sink after the first cell too; and a cell that ends
// the reading, followed by a fault at several distances, ends it as the
// node stream would, before or after the fault.
TEST(XlsxScan, CellsEndAsTheNodeStreamEndsThem) {
  const std::vector<std::string> cells = {
      R"(<c r="B1"><v>1</v></c>)",
      R"(<c r="B1" t="s" s="1"><v>3</v></c>)",
      R"(<c s="2"><v>1.5</v></c>)",
      R"(<c t="inlineStr"><v>x</v></c>)",
      R"(<c t="e"><v>#N/A</v></c><c t="str"><v>_x0041_b</v></c><c t="d"><v>2024-01-31</v></c>)",
      R"(<c><v>   </v></c><c><v></v></c><c><v>1]</v></c><c><v>1</v ></c><c><vv>1</vv></c><c><f>A1</f></c>)",
      R"(<c t="inlineStr"><is><t>x</t></is></c><c><is><t>y</t></is></c>)",
      R"(<c><v>1</V></c>)",
      R"(<c><v>1</v></d>)",
      R"(<c r="A0"><v>1</v></c>)",
      R"(<c t="q"><v>1</v></c>)",
      R"(<c s="x"><v>1</v></c>)",
      R"(<c><v>x</v></c>)",
      R"(<c t="s"><v>99</v></c>)",
      R"(<c t="b"><v>2</v></c>)",
      R"(<c r="XFD1"><v>1</v></c><c><v>2</v></c>)",
  };
  for (const std::string& c : cells) {
    const std::string pkg = package({wrap(R"(<row r="1"><c r="A1"><v>5</v></c>)" + c + "<c><v>6</v></c></row>")}, kSst);
    expect_same(pkg, c);
    expect_same(pkg, "full sink: " + c, 1);
  }
  // Outside a row or the sheet's data, a cell's shape is no cell.
  expect_same(package({wrap(R"(<c r="A1"><v>1</v></c><row><c><v>2</v></c></row>)")}, kSst), "outside a row");
  expect_same(
      package({std::string("<worksheet xmlns=\"") + kNs + R"("><c r="A1"><v>1</v></c><sheetData/></worksheet>)"}, kSst),
      "outside the sheet's data");
  const std::string large = worksheet(600);
  for (const char* bad : {R"(<c r="A0"><v>1</v></c>)", R"(<c t="q"><v>1</v></c>)", R"(<c><v>x</v></c>)"}) {
    std::string with_bad = large;
    with_bad.insert(large.size() - 3000, std::string("<row>") + bad + "</row>");
    for (const std::size_t past : {std::size_t{0}, std::size_t{10}, std::size_t{1000}, std::size_t{2500}}) {
      std::string xml = with_bad;
      xml.insert(large.size() - 3000 + 20 + past, "<!-- -- -->");
      expect_same(package({xml}, kSst), std::string(bad) + " with a fault " + std::to_string(past) + " past it");
    }
  }
}

// A large sheet of cells read at once, held and given in steps: a sink
// full at any cell, an error, and a late departure from the subset, alone
// and together, end it as the node stream would, with the cells before
// put once.
TEST(XlsxScan, ALargeSheetEndsWhereTheNodeStreamEndsIt) {
  const std::string large = worksheet(2500);  // about 30,000 cells
  const std::size_t middle = large.find("</row>", large.size() / 2) + 6;
  std::string late_pi = large, late_error = large;
  late_pi.insert(middle, "<?late?>");
  late_error.insert(middle, "<row><c><v>x</v></c></row>");
  const std::uint64_t before = xlsx_sheet_rereads();
  for (const std::size_t limit : {std::size_t{0}, std::size_t{4095}, std::size_t{4097}, std::size_t{12000}, SIZE_MAX}) {
    for (const std::string* xml : std::initializer_list<const std::string*>{&large, &late_pi, &late_error}) {
      expect_same(package({*xml}, kSst), "a large sheet, full after " + std::to_string(limit), limit);
    }
  }
  // Read again only where the sink took every cell before the departure.
  EXPECT_EQ(xlsx_sheet_rereads(), before + 1);
}

// The shared strings' items of every shape: the cells naming them read as
// through the node stream.
TEST(XlsxScan, SharedStringItemsReadAsTheNodeStreamReadsThem) {
  const std::string items[] = {
      "<si><t>a</t></si>",         "<si><t></t></si>",         "<si><t>  </t></si>", "<si><t>_x0041_b_x005F_</t></si>",
      "<si><t>x</t><t>y</t></si>", "<si><r><t>x</t></r></si>", "<si><t>x</t ></si>", "<si><u>x</u></si>",
      "<si><t>a&lt;b</t></si>",
  };
  std::string sst = std::string("<sst xmlns=\"") + kNs + "\">";
  std::string row = "<row r=\"1\">";
  for (std::size_t i = 0; i < std::size(items); ++i) {
    sst += items[i];
    row += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
  }
  const std::string sheet = wrap(row + "</row>");
  expect_same(package({sheet}, sst + "</sst>"), "items");
  // An item at once where the table is not open, or after it.
  expect_same(package({sheet}, "<si><t>a</t></si>"), "an item as the root");
  expect_same(package({sheet}, sst + "</sst><si><t>a</t></si>"), "an item after the table");
  expect_same(package({sheet}, "<x>" + sst + "</sst></x>"), "a table inside another element");
}

// Sheets of plain rows with rows of other shapes among them (inline
// strings, formulas, blanks between tags, rows without a number), errors
// of the reader and faults of the XML in their middle, and a sink full at
// several cells: the same cells in the same order, and the same end, as
// through the node stream.
TEST(XlsxScan, RowsAmongOtherShapesReadAsTheNodeStreamReadsThem) {
  auto rows = [](int from, int to, const std::string& extra = "") {
    std::string x;
    for (int r = from; r <= to; ++r) {
      const std::string n = std::to_string(r);
      x += "<row r=\"" + n + "\" spans=\"1:6\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 4) +
           "</v></c><c r=\"B" + n + "\"><v>" + n + ".25</v></c><c s=\"1\"><v>4000" + n +
           "</v></c><c t=\"n\" s=\"2\"><v>0." + n + "</v></c><c r=\"F" + n + "\"/><c><v>-" + n + "e1</v></c>" +
           (r % 7 == 0 ? extra : "") + "</row>";
    }
    return x;
  };
  const std::string plain = rows(1, 120);
  const std::size_t mid = plain.find("<row r=\"61\"");
  auto at_mid = [&](const std::string& insert) { return wrap(plain.substr(0, mid) + insert + plain.substr(mid)); };
  const std::vector<std::pair<std::string, std::string>> sheets = {
      {"plain rows", wrap(plain)},
      {"empty rows and cells without a reference",
       wrap("<row r=\"1\"/>" + rows(2, 40) + "<row r=\"41\"/><row r=\"42\"><c><v>1</v></c><c/><c><v>2</v></c></row>" +
            rows(43, 80))},
      {"inline strings now and then", wrap(rows(1, 90, "<c t=\"inlineStr\"><is><t>in</t></is></c>"))},
      {"formulas now and then", wrap(rows(1, 90, "<c><f>A1</f><v>3</v></c>"))},
      {"a row without its number", at_mid("<row><c><v>7</v></c></row>")},
      {"blanks between the tags",
       wrap(plain.substr(0, mid) + "\n<row r=\"200\">\n <c><v>1</v></c>\n</row>\n" + plain.substr(mid))},
      {"a late departure", wrap(plain.substr(0, plain.size() - 200) + "<?late?>" + plain.substr(plain.size() - 200))},
      {"cells out of order", wrap(rows(50, 90) + rows(1, 30) + rows(50, 52))},
      {"an invalid number", at_mid("<row r=\"300\"><c r=\"A300\"><v>x</v></c></row>")},
      {"an invalid reference", at_mid("<row r=\"300\"><c r=\"A0\"><v>1</v></c></row>")},
      {"an invalid shared string", at_mid("<row r=\"300\"><c t=\"s\"><v>99</v></c></row>")},
      {"an invalid row number", at_mid("<row r=\"01\"><c><v>1</v></c></row>")},
      {"an error then a fault",
       at_mid("<row r=\"300\"><c><v>x</v></c></row><row r=\"301\"><c><v>1</v></c></row><!-- -- -->")},
      {"a fault", at_mid("<row r=\"300\"><c><v>1</v></c></row></row>")},
      {"a fault far past an error", wrap(plain.substr(0, mid) + "<row r=\"300\"><c><v>x</v></c></row>" +
                                         plain.substr(mid, 2500) + "<!-- -- -->" + plain.substr(mid + 2500))},
      {"the part cut off", wrap(plain).substr(0, wrap(plain).size() - 300)},
      {"a column past the last", wrap("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>" + rows(2, 40))},
      {"the sheet's tail", wrap(plain).insert(wrap(plain).size() - 12, "<extra>1</extra><c><v>2</v></c>")},
  };
  for (const auto& [what, sheet] : sheets) {
    const std::string pkg = package({sheet, worksheet(3)}, kSst);
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{333}, SIZE_MAX}) {
      expect_same(pkg, what + ", full after " + std::to_string(limit), limit);
    }
  }
}

// Tables of plain items with items of other shapes among them (rich text
// runs, phonetic runs, xml:space, references, empty and blank texts, text
// not ASCII, blanks between items) and faults of the XML: every string as
// through the node stream, read through a sheet naming each.
TEST(XlsxScan, SharedStringsAmongOtherShapesReadAsTheNodeStreamReadsThem) {
  auto items = [](int from, int to, const std::string& extra = "") {
    std::string x;
    for (int i = from; i <= to; ++i) {
      x += "<si><t>Kunde " + std::to_string(i) + " _x0041_</t></si>";
      if (i % 7 == 0) x += extra;
    }
    return x;
  };
  const std::string head = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"") + kNs + "\">";
  const std::string plain = items(1, 150);
  const std::size_t mid = plain.find("<si><t>Kunde 76 ");
  auto at_mid = [&](const std::string& insert) {
    return head + plain.substr(0, mid) + insert + plain.substr(mid) + "</sst>";
  };
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"plain items", head + plain + "</sst>"},
      {"empty items", head + items(1, 150, "<si/><si count=\"1\"/><si><t></t></si>") + "</sst>"},
      {"rich text runs", head + items(1, 150, "<si><r><rPr><b/></rPr><t>fe</t></r><r><t>tt</t></r></si>") + "</sst>"},
      {"phonetic runs", head + items(1, 150, "<si><t>x</t><rPh sb=\"0\" eb=\"1\"><t>y</t></rPh></si>") + "</sst>"},
      {"xml:space", head + items(1, 150, "<si><t xml:space=\"preserve\"> a </t></si>") + "</sst>"},
      {"references and escapes",
       head + items(1, 150, "<si><t>K&amp;G &#x4E2D;</t></si><si><t>_xD83D__xDE00_ _x005F_x _xD800_</t></si>") +
           "</sst>"},
      {"blank texts", head + items(1, 150, "<si><t>   </t></si><si a=\"1\" b='2'><t> x </t></si>") + "</sst>"},
      {"text not ASCII", head + items(1, 150, "<si><t>M\xc3\xbcller</t></si>") + "</sst>"},
      {"blanks between items", head + items(1, 150, "\n  ") + "</sst>"},
      {"other elements between items", head + items(1, 150, "<x>1</x><u/>") + "</sst>"},
      {"an item's own child", at_mid("<si><u>x</u></si><si><t>a</t><t>b</t></si>")},
      {"a fault", at_mid("<si><t>a</t></si></si>")},
      {"a fault in an item", at_mid("<si><t>a</t ></s>")},
      {"a comment", at_mid("<!-- c --><si><t>a<!-- c -->b</t></si>")},
      {"a late departure", at_mid("<?late?>")},
      {"a bad comment", at_mid("<!-- -- -->")},
      {"the part cut off", (head + plain + "</sst>").substr(0, (head + plain).size() - 300)},
      {"items after the table", head + plain + "</sst><si><t>a</t></si>"},
      {"a table inside another element", "<x>" + head.substr(head.find("<sst")) + plain + "</sst></x>"},
  };
  std::string row = "<row r=\"1\">";
  for (int i = 0; i < 200; ++i) row += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
  const std::string sheet = wrap(row + "</row>");
  for (const auto& [what, sst] : tables) expect_same(package({sheet}, sst), what);
}

// A sheet's part damaged or missing, or shared with another part: the
// sheets read as the node stream reads them.
TEST(XlsxScan, ADamagedSheetPartReadsAsTheNodeStreamReadsIt) {
  const std::string big = worksheet(400);  // several steps of input
  auto entry = [](std::vector<zt::RawEntry>& parts, const std::string& name) -> zt::RawEntry& {
    for (auto& e : parts) {
      if (e.name == name) return e;
    }
    throw std::runtime_error("no entry " + name);
  };
  auto retarget = [&](std::vector<zt::RawEntry>& parts, const std::string& from, const std::string& to) {
    zt::RawEntry& rels = entry(parts, "xl/_rels/workbook.xml.rels");
    std::string text = rels.data;
    text.replace(text.find(from), from.size(), to);
    rels = zt::stored(rels.name, text);
  };
  const std::string sheet1 = "xl/worksheets/sheet1.xml";
  const std::vector<std::pair<std::string, std::function<void(std::vector<zt::RawEntry>&)>>> cases = {
      {"plain", {}},
      {"its CRC wrong", [&](auto& parts) { entry(parts, sheet1).crc ^= 1; }},
      {"its data cut short",
       [&](auto& parts) {
         auto& e = entry(parts, sheet1);
         e.data.resize(e.data.size() / 2);
       }},
      {"its data damaged", [&](auto& parts) { entry(parts, sheet1).data[40] ^= 0x55; }},
      {"stored, not deflated", [&](auto& parts) { entry(parts, sheet1) = zt::stored(sheet1, worksheet(400)); }},
      {"its part missing",
       [&](auto& parts) {
         parts.erase(std::find_if(parts.begin(), parts.end(), [&](const auto& e) { return e.name == sheet1; }));
       }},
      {"its part the shared strings",
       [&](auto& parts) { retarget(parts, "worksheets/sheet1.xml", "sharedStrings.xml"); }},
      {"both sheets on its part",
       [&](auto& parts) { retarget(parts, "worksheets/sheet2.xml", "worksheets/sheet1.xml"); }},
  };
  for (const auto& [what, alter] : cases) expect_same(package({big, worksheet(2)}, kSst, alter), what);
}

// Mutants of the seeds, of a large sheet and of the shared strings (bytes
// dropped, inserted, replaced, ranges copied, the end cut off).
TEST(XlsxScan, ReadsWhatTheNodeStreamReadsOnMutatedSheets) {
  std::mt19937 rng(20261217);
  const std::string interesting = "<>&\"'/;:=!?-] x#\r\n\t\0\xff\xc3\xa4_";
  auto mutate = [&](std::string s) { return zt::mutate_xml(std::move(s), rng, interesting); };
  int runs = 0;
  for (const std::string& seed : seeds()) {
    if (seed.empty()) continue;
    for (int i = 0; i < 40; ++i, ++runs) expect_same(package({mutate(seed)}, kSst), "mutant of a seed");
  }
  const std::string large = worksheet(300);
  for (int i = 0; i < 40; ++i, ++runs) expect_same(package({mutate(large)}, kSst), "mutant of a large sheet");
  for (int i = 0; i < 120; ++i, ++runs) expect_same(package({worksheet(2)}, mutate(kSst)), "mutant of the strings");
  EXPECT_GT(runs, 800);
}

// A number's text in the rows is number_to_text of the number, whether the
// reader takes the text as written or reads the number: plain decimals of
// every length and place of the point, and the forms that must be read.
TEST(XlsxScan, NumbersComeToTheTextTheImportWrites) {
  std::vector<std::string> values = {"0",
                                     "-0",
                                     "-0.0",
                                     "5.0",
                                     "1e3",
                                     "0.1",
                                     "0.30000000000000004",
                                     "-0.5",
                                     "00012",
                                     "+5",
                                     " 7 ",
                                     "1.",
                                     ".5",
                                     "-.5",
                                     "0.05",
                                     "1E-7",
                                     "-12.5",
                                     "12.50",
                                     "0.0000000000000000000001",
                                     "0.00000000000000000001",
                                     "123456789012345",
                                     "1234567890123456",
                                     "12345678901234.5",
                                     "1234567890123.45",
                                     "9007199254740993",
                                     "0.1000000000000001",
                                     "99999999999999.9",
                                     "999999999999999.9",
                                     "1.7976931348623157e308"};
  std::mt19937 rng(20261217);
  for (int i = 0; i < 3000; ++i) {
    std::string digits;
    const int n = 1 + static_cast<int>(rng() % 17);
    for (int k = 0; k < n; ++k) digits += static_cast<char>('0' + rng() % 10);
    const std::size_t point = rng() % (digits.size() + 1);
    std::string v = (rng() % 4 == 0 ? "-" : "") + digits.substr(0, point);
    if (point < digits.size()) v += (point == 0 ? "0." : ".") + digits.substr(point);
    values.push_back(v);
  }
  std::string data;
  for (std::size_t r = 0; r < values.size(); ++r) {
    data += "<row r=\"" + std::to_string(r + 1) + "\"><c r=\"A" + std::to_string(r + 1) + "\"><v>" + values[r] +
            "</v></c><c><v>1</v></c></row>";
  }
  for (const auto reading : {XlsxSheetReading::Scan, XlsxSheetReading::NodeStream}) {
    auto book = open_xlsx_memory(package({wrap(data)}, kSst), reading);
    ASSERT_TRUE(book) << book.error();
    auto parsed = read_workbook(**book, "n.xlsx", "xlsx");
    ASSERT_TRUE(parsed) << parsed.error().text;
    const TextRows& rows = parsed->sheets.at(0).texts;
    for (std::size_t r = 0; r < values.size(); ++r) {
      std::string_view v = values[r];
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      if (!v.empty() && v.front() == '+') v.remove_prefix(1);
      double d = 0;
      const auto res = std::from_chars(v.data(), v.data() + v.size(), d);
      ASSERT_TRUE(res.ec == std::errc() && res.ptr == v.data() + v.size()) << values[r];
      EXPECT_EQ(rows[r][0], number_to_text(d)) << values[r];
    }
  }
}

}  // namespace
}  // namespace brisel::imports::spreadsheet
