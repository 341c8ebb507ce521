// Small workbooks built to cost gigabytes: shared strings by the million, a
// file whose sheets together pass the cell bound, a cell of a huge text.
// Each is refused (or its sheet skipped) with the resident memory it takes
// measured in a child process by its own high-water mark.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/import/analyze.hpp"
#include "commands/import/loader.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "import/import_fixture.hpp"
#include "import/spreadsheet/workbook_files.hpp"
#include "import/spreadsheet/xls_writer.hpp"
#include "support/peak_memory.hpp"

namespace brisel::imports {
namespace {

using test::XlsxSheet;
constexpr std::int64_t kMiB = 1024;

struct HostileWorkbook : ::testing::Test {
  test::ImportFiles files;
  std::filesystem::path crafted(const test::ZipEntries& entries) {
    const auto p = files.dir / "crafted.xlsx";
    test::write_zip(p, entries);
    return p;
  }
  // What the front door answers ("<loaded>" and the warnings when it
  // loads) and how much the load grew the child's memory.
  std::pair<std::string, std::int64_t> load(const std::filesystem::path& p) {
    const std::filesystem::path answer = files.dir / "answer.txt";
    const auto peak = test::peak_in_child([&] {
      AppState app;
      auto r = load_import_file(app, p.string());
      std::string text = r ? std::string("<loaded>") : r.error();
      if (r)
        for (const auto& w : (*r)->warnings) text += "\n" + w;
      std::ofstream(answer) << text;
      return true;
    });
    EXPECT_TRUE(peak.completed);
    std::ifstream in(answer);
    return {std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), peak.grown_kib};
  }
};

TEST_F(HostileWorkbook, SharedStringsAreStreamedAndCounted) {
  const std::string cell =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>2</v></c></row>";
  {
    // 10,000,001 string items (their parse tree took gigabytes), with blanks
    // of chance between them so the part deflates as real text does.
    auto entries = test::xlsx_package({{"Kunden", cell}}, {"<si/>"});
    for (auto& [name, data] : entries) {
      if (name != "xl/sharedStrings.xml") continue;
      std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
      sst.reserve(80u << 20);
      std::uint32_t x = 54;
      for (int i = 0; i < 10'000'001; ++i) {
        x = x * 1103515245u + 12345u;
        sst += "<si/>";
        sst.append((x >> 16) % 4, (x >> 20) % 2 ? ' ' : '\n');
      }
      data = sst + "</sst>";
    }
    const auto path = crafted(entries);
    entries.clear();
    auto [text, grown] = load(path);
    EXPECT_EQ(text.rfind("Datei konnte nicht gelesen werden: ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(": xl/sharedStrings.xml: Datei zu groß: mehr als 10.000.000 gemeinsame Texte")) << text;
    EXPECT_LT(grown, 160 * kMiB);
  }
  // Rich-text runs joined, phonetic runs left out, the first text of a <t>.
  const auto path = crafted(test::xlsx_package(
      {{"Kunden", cell}}, {"<si><t>Name</t></si>", "<si><r><t>Ben</t></r><r><t>utzer</t></r><rPh><t>x</t></rPh></si>",
                           "<si><t>Pass<![CDATA[wort]]></t></si>"}));
  AppState app;
  auto r = load_import_file(app, path.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->sheets.at(0).headers, (std::vector<std::string>{"Name", "Benutzer", "Pass"}));
}

// A table that declares more items than the bound is refused at its start
// tag: its items end in a fault that reading them would meet first. A
// count within the bound, or none that is a number, is read to the fault.
TEST_F(HostileWorkbook, ATableDeclaringTooManyStringsIsRefusedAtItsStart) {
  const std::string cell = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
  const std::string refused = ": xl/sharedStrings.xml: Datei zu groß: mehr als 10.000.000 gemeinsame Texte";
  std::string items;
  for (int i = 0; i < 20'000; ++i) items += "<si><t>Kunde " + std::to_string(i) + "</t></si>";
  const struct {
    const char* count;
    const char* first_item;  // CDATA leaves the plain scan for the node stream
    bool refused;
  } cases[] = {
      {" uniqueCount=\"10000001\"", "<si><t>a</t></si>", true},
      {" count=\"1\" uniqueCount=\"99999999999999999999999\"", "<si><t>a</t></si>", true},
      {" uniqueCount=\"10000001\"", "<si><t><![CDATA[a]]></t></si>", true},
      {" uniqueCount=\"10000000\"", "<si><t>a</t></si>", false},
      {" uniqueCount=\"viele\"", "<si><t>a</t></si>", false},
      {" count=\"10000001\"", "<si><t>a</t></si>", false},
  };
  for (const auto& c : cases) {
    auto entries = test::xlsx_package({{"Kunden", cell}}, {"<si/>"});
    for (auto& [name, data] : entries) {
      if (name != "xl/sharedStrings.xml") continue;
      data = std::string("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"") + c.count + ">" +
             c.first_item + items + "<si><t>offen</si></sst>";
    }
    AppState app;
    auto r = load_import_file(app, crafted(entries).string());
    ASSERT_FALSE(r) << c.count;
    EXPECT_EQ(r.error().ends_with(refused), c.refused) << c.count << " " << c.first_item << ": " << r.error();
    if (!c.refused) {
      EXPECT_NE(r.error().find("XML"), std::string::npos) << r.error();
    }
  }
}

TEST_F(HostileWorkbook, CellsAreBoundedOverTheWholeFile) {
  // One row from A to XFD, then a sheet of A and XFD over 610 rows: each
  // sheet within the per-sheet bound, together past the file's.
  std::string tall;
  for (int r = 1; r <= 610; ++r) {
    const std::string n = std::to_string(r);
    tall += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>1</v></c><c r=\"XFD" + n + "\"><v>2</v></c></row>";
  }
  const std::string one_row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>2</v></c></row>";
  auto [text, grown] = load(crafted(test::xlsx_package({{"Breit", one_row}, {"Hoch", tall}})));
  EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: mehr als 10.000.000 Zellen");
  EXPECT_LT(grown, 64 * kMiB);
}

TEST_F(HostileWorkbook, SharedTextCopiedIntoCellsIsBounded) {
  // One shared text of 9 MB, deflated to a few kilobytes, named by cell
  // after cell: 28 of them (252 MB, which took 800 MB to analyse) pass the
  // file's text bound, 10 of them load and are analysed.
  auto workbook = [&](int cells) {
    std::string header = "<row r=\"1\">", data = "<row r=\"2\">";
    for (int i = 0; i < cells; ++i) {
      const std::string col(1, static_cast<char>('A' + i % 26));
      const std::string ref = i < 26 ? col : "A" + col;
      header += "<c r=\"" + ref + "1\" t=\"s\"><v>1</v></c>";
      data += "<c r=\"" + ref + "2\" t=\"s\"><v>0</v></c>";
    }
    return crafted(test::xlsx_package({{"Kunden", header + "</row>" + data + "</row>"}},
                                      {"<si><t>" + std::string(9'000'000, 'x') + "</t></si>", "<si><t>Name</t></si>"}));
  };
  auto analyse = [&](const std::filesystem::path& p) {
    const std::filesystem::path answer = files.dir / "answer.txt";
    const auto peak = test::peak_in_child([&] {
      AppState app;
      auto r = analyze_file(app, p.string());
      std::ofstream(answer) << (r ? std::string("<analysed>") : r.error());
      return true;
    });
    EXPECT_TRUE(peak.completed);
    std::ifstream in(answer);
    return std::pair{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                     peak.grown_kib};
  };
  auto [text, grown] = analyse(workbook(28));
  EXPECT_EQ(text, "Parser-Fehler: Datei zu groß: mehr als 100 MB Text in Zellen");
  EXPECT_LT(grown, 256 * kMiB);
  std::tie(text, grown) = analyse(workbook(10));
  EXPECT_EQ(text, "<analysed>");
  EXPECT_LT(grown, 512 * kMiB);
}

TEST_F(HostileWorkbook, AHugeInlineTextSkipsItsSheet) {
  // A text node past libxml2's 10 MB bound (which the reader had lifted).
  std::string letters(11'000'000, 'x');
  std::uint32_t x = 7;
  for (char& c : letters) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  const std::string huge = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + letters + "</t></is></c></row>";
  letters.clear();
  const std::string good =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Acme</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>Nord</t></is></c></row>";
  auto [text, grown] = load(crafted(test::xlsx_package({{"Riesig", huge}, {"Kunden", good}})));
  EXPECT_EQ(
      text.rfind(
          "<loaded>\nE_PARSE: sheet 'Riesig' skipped (unreadable): XML: line 1: xmlSAX2Characters: huge text node", 0),
      0u)
      << text;
  EXPECT_LT(grown, 96 * kMiB);
}

namespace xls = test::xls;

// Numbers by the million in each workbook kind: from the reader on, a cell
// costs its text and an offset, never a value object (about 50 bytes a cell
// with its row, which made ten million cells take more than half a
// gigabyte).
TEST_F(HostileWorkbook, NumericCellsCostTheirTextsAndOffsets) {
  // Integers, decimals and negative numbers of a few digits.
  auto number = [](int r, int c) {
    const int v = r * 7 + c * 131;
    return c % 3 == 0 ? std::to_string(v) : c % 3 == 1 ? std::to_string(v % 1000) + ".25" : std::to_string(-(v % 97));
  };
  auto file_of = [&](const std::string& kind, int rows, int cols) {
    const auto p = files.dir / ("zahlen." + kind);
    if (kind == "xls") {
      std::string cells;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          cells +=
              xls::number(static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c), 0, std::stod(number(r, c)));
      std::ofstream(p, std::ios::binary) << xls::compound_file(
          {{"Workbook", xls::workbook_stream(xls::Globals{}, {{"Zahlen", cells}})}});
      return p;
    }
    std::string xml;
    xml.reserve(static_cast<std::size_t>(rows) * cols * 64);
    for (int r = 0; r < rows; ++r) {
      xml += kind == "xlsx" ? "<row>" : "<table:table-row>";
      for (int c = 0; c < cols; ++c)
        xml += kind == "xlsx" ? "<c><v>" + number(r, c) + "</v></c>"
                              : "<table:table-cell office:value-type=\"float\" office:value=\"" + number(r, c) + "\"/>";
      xml += kind == "xlsx" ? "</row>" : "</table:table-row>";
    }
    if (kind == "xlsx") {
      test::write_zip(p, test::xlsx_package({{"Zahlen", xml}}));
    } else {
      test::write_zip(
          p, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
              {"content.xml",
               "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body><office:spreadsheet>"
               "<table:table table:name=\"Zahlen\">" +
                   xml + "</table:table></office:spreadsheet></office:body></office:document-content>"}});
    }
    return p;
  };
  const std::tuple<const char*, int, int> kinds[] = {{"xlsx", 300'000, 10}, {"ods", 300'000, 10}, {"xls", 65'000, 40}};
  for (const auto& [kind, rows, cols] : kinds) {
    const auto path = file_of(kind, rows, cols);
    // The legacy reader holds the workbook stream whole (a record of 18
    // bytes a number), read out of the file's bytes.
    const std::int64_t held =
        kind == std::string("xls") ? 2 * static_cast<std::int64_t>(std::filesystem::file_size(path)) / 1024 : 0;
    auto [text, grown] = load(path);
    EXPECT_EQ(text, "<loaded>") << kind;
    // 24 bytes a cell: the texts and offsets of the read block and of the
    // prepared rows at once; and what reading costs besides.
    const std::int64_t cells = std::int64_t{rows} * cols;
    EXPECT_LT(grown, cells * 24 / 1024 + held + 24 * kMiB) << kind << ": " << grown / kMiB << " MiB";
    std::filesystem::remove(path);
  }
}

// The records of a workbook stream, each as (offset, type).
std::vector<std::pair<std::size_t, std::uint16_t>> biff_records(const std::string& stream) {
  std::vector<std::pair<std::size_t, std::uint16_t>> out;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(stream[i]); };
    out.emplace_back(at, static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8)));
    at += 4 + (byte(at + 2) | (byte(at + 3) << 8));
  }
  return out;
}

TEST_F(HostileWorkbook, LegacyWorkbooksBoundTheirStringsAndSheets) {
  {
    // 8 million empty shared strings (3 bytes each on disk) cost a string
    // object each: a quarter of a gigabyte from a 24 MB file.
    const std::uint32_t count = 8'000'000;
    std::string body;
    xls::put32(body, count);
    xls::put32(body, count);
    std::string sst;
    bool first = true;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (body.size() + 3 > 8224) {
        sst += xls::record(first ? 0x00FC : 0x003C, body);
        first = false;
        body.clear();
      }
      body.append(3, '\0');
    }
    sst += xls::record(first ? 0x00FC : 0x003C, body);
    std::string stream =
        xls::workbook_stream(xls::Globals{}, {{"Namen", xls::label_sst(0, 0, 0, 7) + xls::number(0, 1, 0, 1) +
                                                            xls::number(1, 0, 0, 2) + xls::number(1, 1, 0, 3)}});
    stream.insert(stream.rfind(xls::record(0x000A, ""), stream.find(xls::bof(true, 0x0010))), sst);
    // The BOUNDSHEET offset moved with the insert.
    for (const auto& [at, type] : biff_records(stream))
      if (type == 0x0085)
        xls::set32(stream, at + 4, static_cast<std::uint32_t>(stream.find(xls::bof(true, 0x0010), 1)));
    const auto p = files.dir / "strings.xls";
    std::ofstream(p, std::ios::binary) << xls::compound_file({{"Workbook", stream}});
    auto [text, grown] = load(p);
    EXPECT_EQ(text, "<loaded>");
    EXPECT_LT(grown, 160 * kMiB);
  }
  {
    // 10,001 sheets are refused at their BOUNDSHEET records.
    std::vector<xls::Sheet> sheets(10'001);
    for (std::size_t i = 0; i < sheets.size(); ++i) sheets[i].name = "S" + std::to_string(i);
    sheets[0].cells = xls::number(0, 0, 0, 1);
    const auto p = files.dir / "sheets.xls";
    std::ofstream(p, std::ios::binary) << xls::compound_file(
        {{"Workbook", xls::workbook_stream(xls::Globals{}, sheets)}});
    auto [text, grown] = load(p);
    EXPECT_EQ(text,
              "Datei konnte nicht gelesen werden: " + p.string() + ": Datei zu groß: mehr als 10.000 Tabellenblätter");
  }
  {
    // 3,000 sheets that each begin one level deeper inside one sheet of 2 MB
    // of records: every offset differs, so each would walk the 2 MB again
    // (6 GB). The walk stops once the sheets have read the stream over.
    constexpr std::size_t kSheets = 3'000;
    std::vector<xls::Sheet> sheets(kSheets);
    for (std::size_t i = 0; i < sheets.size(); ++i) sheets[i].name = "S" + std::to_string(i);
    sheets[0].cells = xls::label_sst(0, 0, 0, 0) + xls::label_sst(0, 1, 0, 1) + xls::label_sst(1, 0, 0, 0) +
                      xls::label_sst(1, 1, 0, 1);
    for (std::size_t i = 1; i < kSheets; ++i) sheets[0].cells += xls::bof(true, 0x0010);
    for (int i = 0; i < 256; ++i) sheets[0].cells += xls::record(0x0099, std::string(8000, 'x'));
    for (std::size_t i = 1; i < kSheets; ++i) sheets[0].cells += xls::record(0x000A, "");
    xls::Globals g;
    g.sst = {"Name", "Wert"};
    std::string stream = xls::workbook_stream(g, sheets);
    // Every BOF after the globals' own: sheet 0's, then the nested ones.
    std::vector<std::uint32_t> bofs;
    for (const auto& [at, type] : biff_records(stream))
      if (type == 0x0809 && at > 0) bofs.push_back(static_cast<std::uint32_t>(at));
    std::size_t sheet = 0;
    for (const auto& [at, type] : biff_records(stream))
      if (type == 0x0085) xls::set32(stream, at + 4, bofs.at(sheet++));
    const auto p = files.dir / "shared.xls";
    std::ofstream(p, std::ios::binary) << xls::compound_file({{"Workbook", stream}});
    auto [text, grown] = load(p);
    ASSERT_TRUE(text.starts_with("<loaded>\n")) << text.substr(0, 300);
    EXPECT_NE(text.find("\nE_PARSE: sheet 'S2999' skipped (unreadable): Ungültige Excel-Datei: die Tabellenblätter "
                        "lesen den Arbeitsmappen-Datenstrom mehrfach"),
              std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2999);
  }
}

}  // namespace
}  // namespace brisel::imports
