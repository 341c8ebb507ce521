// The legacy binary workbook reader: the fixtures written by xlwt and
// LibreOffice (BIFF8 and BIFF5) through read_spreadsheet_file, records the
// fixtures lack built with the small writer, and damaged compound files and
// record streams, which end in a FileRead or a sheet warning.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <iterator>

#include "commands/import/readers/spreadsheet/compound_file.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "commands/import/readers/spreadsheet/xls.hpp"
#include "import/import_fixture.hpp"
#include "import/spreadsheet/xls_writer.hpp"
#include "support/build_paths.hpp"

namespace brisel::imports::spreadsheet {
namespace {

namespace w = test::xls;

std::string fixture_bytes(const std::string& name) {
  std::ifstream in(::brisel::test::tests_dir() / "import/spreadsheet/fixtures" / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::vector<std::string>> texts(const RawSheet& s) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : s.texts) out.push_back(row.strings());
  return out;
}

// The value column of the table at C3, by the label in its first column.
std::map<std::string, std::string> values(const RawSheet& s) {
  std::map<std::string, std::string> out;
  for (const auto& row : s.texts) {
    EXPECT_EQ(row.size(), 2u);
    out[std::string(row[0])] = std::string(row[1]);
  }
  return out;
}

const std::string kLongText = [] {
  std::string s;
  for (int i = 0; i < 460; ++i) s += "Grüße aus Köln – 50 € ";
  s.pop_back();
  return s;
}();

ReadResult<ParsedImportFile> read_bytes(const test::ImportFiles& files, const std::string& name,
                                        const std::string& bytes) {
  return read_spreadsheet_file(files.write(name, bytes));
}

TEST(XlsFixtures, TheCellTableReadsAlikeFromXlwtLibreOfficeAndExcel95) {
  test::ImportFiles files;
  for (const std::string name : {"cells.xls", "cells_lo.xls", "cells_95.xls"}) {
    SCOPED_TRACE(name);
    auto r = read_bytes(files, name, fixture_bytes(name));
    ASSERT_TRUE(r) << import_error_to_string(r.error());
    EXPECT_EQ(r->format, "xls");
    EXPECT_TRUE(r->warnings.empty());
    // The empty sheet "Leer" is left out; the hidden one is read.
    ASSERT_EQ(r->sheets.size(), 3u);
    EXPECT_EQ(r->sheets[0].name, "Zellen");
    EXPECT_EQ(r->sheets[1].name, "Größe");
    EXPECT_EQ(r->sheets[2].name, "Versteckt");
    EXPECT_EQ(texts(r->sheets[1]), (std::vector<std::vector<std::string>>{{"links", "", "", "rechts"}}));
    EXPECT_EQ(texts(r->sheets[2]), (std::vector<std::vector<std::string>>{{"verborgen"}}));

    const RawSheet& cells = r->sheets[0];
    // The table starts at C3: its first row is the header, nothing before.
    EXPECT_EQ(cells.texts[0][0], "Art");
    auto v = values(cells);
    const std::pair<const char*, const char*> want[] = {
        {"ganz", "42"},
        {"komma", "42"},
        {"bruch", "1.5"},
        {"pi", "3.14159"},
        {"leer", ""},
        {"datum", "2024-01-31"},
        {"zeitpunkt", "2024-01-31 12:00:00"},
        {"dauer", "30:00:00"},
        {"anderthalb", "36:00:00"},
        {"minus", "00:-30:00"},
        {"fern", "1000000000"},
        {"neunundfünfzig", "1900-02-28"},
        {"sechzig", "1900-02-28"},
        {"eingebaut", "2024-01-31"},
        {"ja", "true"},
        {"nein", "false"},
        {"umlaute", "Grüße, Jürgen – 50 €"},
        {"fehler #DIV/0!", "#ERR:Div0"},
        {"fehler #N/A", "#ERR:NA"},
        {"fehler #NAME?", "#ERR:Name"},
        {"fehler #NULL!", "#ERR:Null"},
        {"fehler #NUM!", "#ERR:Num"},
        {"fehler #REF!", "#ERR:Ref"},
        {"fehler #VALUE!", "#ERR:Value"},
    };
    for (const auto& [label, text] : want) EXPECT_EQ(v[label], text) << label;
    EXPECT_EQ(cells.texts[5][1], "") << "blanks and tabs";
    // BIFF5 keeps at most 255 characters of a text; BIFF8's shared string
    // runs through CONTINUE records with their flag bytes.
    EXPECT_EQ(v["lang"], name == "cells_95.xls" ? kLongText.substr(0, v["lang"].size()) : kLongText);
    if (name == "cells.xls") {
      // xlwt stores an empty text as every formula's cached result.
      EXPECT_EQ(v["formel"], "");
    } else {
      EXPECT_EQ(v["formel"], "84");
      EXPECT_EQ(v["nullteiler"], "#ERR:Div0");
      EXPECT_EQ(v["wahrheit"], "1");  // LibreOffice caches TRUE as the number 1
    }
  }
}

TEST(XlsFixtures, A1904WorkbookAndNamesOpenedByTrial) {
  test::ImportFiles files;
  auto r = read_bytes(files, "dates1904.xls", fixture_bytes("dates1904.xls"));
  ASSERT_TRUE(r) << import_error_to_string(r.error());
  EXPECT_EQ(texts(r->sheets[0]), (std::vector<std::vector<std::string>>{{"2024-01-31"}}));

  // Upper-case extensions try the kinds in turn; xls is the first.
  for (const std::string name : {"Kunden.XLS", "Kunden.XLSX"}) {
    auto t = read_bytes(files, name, fixture_bytes("cells.xls"));
    ASSERT_TRUE(t) << import_error_to_string(t.error());
    EXPECT_EQ(t->format, name == "Kunden.XLS" ? "xls" : "xlsx");
    EXPECT_EQ(t->sheets.size(), 3u);
  }
  auto missing = read_spreadsheet_file(files.dir / "fehlt.xls");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, (files.dir / "fehlt.xls").string() + ": No such file or directory");
}

// A workbook of one or more sheets built with the writer.
std::string workbook(const w::Globals& g, const std::vector<w::Sheet>& sheets, unsigned shift = 9) {
  return w::compound_file({{g.biff8 ? "Workbook" : "Book", w::workbook_stream(g, sheets)}}, shift);
}

TEST(XlsRecords, FormulaTextsRkMulRkBlanksAndEmbeddedCharts) {
  w::Globals g;
  g.formats = {{164, "[h]:mm"}, {165, "dd.mm.yyyy"}};
  g.xf_formats = {0, 164, 165, 14};
  std::string cells = w::formula_text(0, 0, "abcd");
  cells += w::rk_int(0, 1, 0, -7);
  // MULRK: row 1, columns 0..2, the second one /100, the third a date.
  std::string b = w::cell_head(1, 0, 0).substr(0, 4);
  auto rk_pair = [&](std::uint16_t xf, std::uint32_t rk) {
    w::put16(b, xf);
    w::put32(b, rk);
  };
  rk_pair(0, (5u << 2) | 0x02);
  rk_pair(0, (150u << 2) | 0x03);  // 1.5
  rk_pair(2, (45322u << 2) | 0x02);
  w::put16(b, 2);
  cells += w::record(0x00BD, b);
  cells += w::number(2, 0, 1, 1.25);
  cells += w::number(2, 1, 3, 45322);
  // Blanks far to the right and below carry no value: not in the block.
  cells += w::record(0x0201, w::cell_head(40, 9, 0));
  std::string mulblank = w::cell_head(41, 3, 0).substr(0, 4);
  w::put16(mulblank, 0);
  w::put16(mulblank, 0);
  w::put16(mulblank, 4);
  cells += w::record(0x00BE, mulblank);
  // An embedded chart's records are not cells of the sheet.
  cells += w::bof(true, 0x0020) + w::number(30, 30, 0, 9) + w::record(0x000A, "");
  cells += w::formula_text(2, 2, "  ");
  test::ImportFiles files;
  auto r = read_bytes(files, "records.xls", workbook(g, {{"Blatt", cells}}));
  ASSERT_TRUE(r) << import_error_to_string(r.error());
  ASSERT_EQ(r->sheets.size(), 1u);
  EXPECT_EQ(texts(r->sheets[0]), (std::vector<std::vector<std::string>>{
                                     {"abcd", "-7", ""},
                                     {"5", "1.5", "2024-01-31"},
                                     {"30:00:00", "2024-01-31", ""},
                                 }));
}

TEST(XlsRecords, SharedStringsAcrossContinueRecords) {
  // "ab" compressed, then "€" in a CONTINUE record whose flag byte switches
  // to 16-bit characters; a rich, phonetic string; a string of 300
  // characters split by the writer over small records.
  std::string body;
  w::put32(body, 4);
  w::put32(body, 4);
  w::put16(body, 3);
  body.push_back('\0');
  body += "ab";
  std::string cont;
  cont.push_back('\1');
  cont += "\xAC\x20";
  // Rich (1 run) and phonetic (4 bytes) string "R".
  w::put16(cont, 1);
  cont.push_back('\x0C');
  w::put16(cont, 1);
  w::put32(cont, 4);
  cont += "R";
  cont += std::string(4, '\x11') + std::string(4, '\x22');
  // Characters that begin right at a record boundary get a flag byte too.
  w::put16(cont, 2);
  cont.push_back('\0');
  std::string cont2;
  cont2.push_back('\1');
  cont2 += std::string("\xE4\x00\xF6\x00", 4);
  w::put16(cont2, 1);
  cont2.push_back('\0');
  cont2 += "z";
  std::string sst = w::record(0x00FC, body) + w::record(0x003C, cont) + w::record(0x003C, cont2);

  w::Globals g;
  std::string stream = w::workbook_stream(g, {{"S", w::label_sst(0, 0, 0, 0) + w::label_sst(0, 1, 0, 1) +
                                                     w::label_sst(0, 2, 0, 2) + w::label_sst(0, 3, 0, 3)}});
  // Put the SST into the globals, just before their EOF.
  const std::string globals_eof = w::record(0x000A, "");
  const std::size_t eof_at = stream.find(w::bof(true, 0x0010)) - globals_eof.size();
  stream.insert(eof_at, sst);
  // The sheet moved by the SST's size: mend its BOUNDSHEET offset.
  const std::size_t bs = stream.find(std::string("\x85\x00", 2));
  w::set32(stream, bs + 4, static_cast<std::uint32_t>(eof_at + sst.size() + globals_eof.size()));
  test::ImportFiles files;
  auto r = read_bytes(files, "sst.xls", w::compound_file({{"Workbook", stream}}));
  ASSERT_TRUE(r) << import_error_to_string(r.error());
  EXPECT_EQ(texts(r->sheets[0]), (std::vector<std::vector<std::string>>{{"ab€", "R", "äö", "z"}}));

  // The writer's own split of long Latin-1 strings.
  g.sst = {std::string(300, 'x'), "y"};
  std::string two = w::workbook_stream(g, {{"S", w::label_sst(0, 0, 0, 0) + w::label_sst(1, 0, 0, 1)}});
  auto split = read_bytes(files, "split.xls", w::compound_file({{"Workbook", two}}));
  ASSERT_TRUE(split) << import_error_to_string(split.error());
  EXPECT_EQ(texts(split->sheets[0]), (std::vector<std::vector<std::string>>{{std::string(300, 'x')}, {"y"}}));
}

TEST(XlsRecords, Biff5TextsInTheirCodePage) {
  w::Globals g;
  g.biff8 = false;
  std::string cells = w::label_bytes(0, 0, "Gr\xFC\xDF" "e \x80");
  test::ImportFiles files;
  auto r = read_bytes(files, "alt.xls", workbook(g, {{"\xDC" "bersicht", cells}}));
  ASSERT_TRUE(r) << import_error_to_string(r.error());
  EXPECT_EQ(r->sheets[0].name, "Übersicht");
  EXPECT_EQ(texts(r->sheets[0]), (std::vector<std::vector<std::string>>{{"Grüße €"}}));

  g.code_page = 1251;
  auto cyr = read_bytes(files, "cyr.xls", workbook(g, {{"S", w::label_bytes(0, 0, "\xC0\xE1")}}));
  ASSERT_TRUE(cyr) << import_error_to_string(cyr.error());
  EXPECT_EQ(texts(cyr->sheets[0]), (std::vector<std::vector<std::string>>{{"Аб"}}));
}

TEST(CompoundFiles, SectorSizesMiniStreamAndTheDifatChain) {
  w::Globals g;
  const std::string small = w::workbook_stream(g, {{"S", w::number(0, 0, 0, 7)}});
  ASSERT_LT(small.size(), 4096u);  // lives in the mini stream
  std::string big = small;
  big.resize(8u << 20, '\0');  // > 109 FAT sectors of 512 bytes: DIFAT sectors
  test::ImportFiles files;
  for (const auto& [stream, shift] : {std::pair{small, 9u}, {small, 12u}, {big, 9u}}) {
    SCOPED_TRACE(testing::Message() << stream.size() << " bytes, shift " << shift);
    const std::string file = w::compound_file({{"Other", "x"}, {"Workbook", stream}}, shift);
    auto cf = CompoundFile::parse(file);
    ASSERT_TRUE(cf) << cf.error();
    EXPECT_EQ(cf->root_streams(), (std::vector<std::string>{"Other", "Workbook"}));
    auto read = cf->read_root_stream("WORKBOOK");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, stream);
    auto r = read_bytes(files, "sizes.xls", file);
    ASSERT_TRUE(r) << import_error_to_string(r.error());
    EXPECT_EQ(texts(r->sheets[0]), (std::vector<std::vector<std::string>>{{"7"}}));
  }
}

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Where the directory entry of "Workbook" lies in a 512-byte-sector file
// whose directory fits its first sector.
std::size_t workbook_entry(const std::string& file) {
  const std::size_t dir = (u32_at(file, 0x30) + 1) * 512;
  for (std::size_t e = dir; e < dir + 512; e += 128) {
    if (file.compare(e, 16, std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16)) == 0) return e;
  }
  ADD_FAILURE() << "no Workbook entry";
  return dir;
}

TEST(CompoundFiles, DamageEndsInAFileReadError) {
  const std::string good = fixture_bytes("cells.xls");
  const std::size_t entry = workbook_entry(good);
  const std::uint32_t start = u32_at(good, entry + 0x74);
  const std::size_t fat = (u32_at(good, 0x4C) + 1) * 512;
  ASSERT_LT(start, 128u);
  auto patched = [&](std::size_t at, std::uint32_t v) {
    std::string b = good;
    w::set32(b, at, v);
    return b;
  };
  const std::pair<std::string, const char*> cases[] = {
      {patched(fat + start * 4, start), "damaged compound file: a sector chain loops"},
      {patched(fat + start * 4, 0x00FFFFFF), "damaged compound file: sector 16777215 is out of range"},
      {patched(fat + start * 4, 0xFFFFFFFE), "damaged compound file: a stream is larger than its sector chain"},
      {patched(entry + 0x78, 0x7FFFFFFF), "damaged compound file: a stream is larger than the file"},
      {patched(0x2C, 0xFFFF), "damaged compound file: more FAT sectors than the file holds"},
      {patched(0x4C, 0x00FFFFFF), "damaged compound file: FAT sector 16777215 is out of range"},
      {patched(0x30, 0xFFFFFFFE), "damaged compound file: no root directory entry"},
      {good.substr(0, 300), "not a compound file"},
      {"plain text, renamed", "not a compound file"},
  };
  test::ImportFiles files;
  for (const auto& [bytes, text] : cases) {
    const auto p = files.write("kaputt.xls", bytes);
    auto r = read_spreadsheet_file(p);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, ImportError::Kind::FileRead);
    EXPECT_EQ(r.error().text, p.string() + ": " + text);
  }
  // The workbook stream told short, ending inside the last sheet's BOF:
  // that sheet alone is skipped (it is empty: it would show no warning
  // otherwise).
  const auto stream = CompoundFile::parse(good)->read_root_stream("Workbook");
  ASSERT_TRUE(stream && *stream);
  const std::size_t last_bof = (*stream)->rfind(std::string("\x09\x08\x10\x00\x00\x06\x10\x00", 8));
  auto cut = read_spreadsheet_file(files.write("kurz.xls", patched(entry + 0x78, static_cast<std::uint32_t>(last_bof + 10))));
  ASSERT_TRUE(cut) << import_error_to_string(cut.error());
  EXPECT_EQ(cut->sheets.size(), 3u);
  EXPECT_EQ(cut->warnings, (std::vector<std::string>{fmt::format(
                               "E_PARSE: sheet 'Leer' skipped (unreadable): record at offset {} runs past the end of "
                               "the workbook stream",
                               last_bof)}));

  // A DIFAT chain that loops, and files cut anywhere: an error, never a hang.
  std::string difat = w::compound_file({{"Workbook", std::string(8u << 20, '\0')}});
  w::set32(difat, (u32_at(difat, 0x44) + 1) * 512 + 508, u32_at(difat, 0x44));
  w::set32(difat, 0x2C, u32_at(difat, 0x2C) + 200);
  EXPECT_FALSE(CompoundFile::parse(difat));
  for (std::size_t cut = 512; cut < good.size(); cut += 1536) EXPECT_FALSE(open_xls_bytes(good.substr(0, cut)));
}

TEST(CompoundFiles, LoopsInTheMiniTableAndTheDirectoryEndOrAreCut) {
  // A workbook small enough for the mini stream, so each table is in play.
  const std::string good = w::compound_file(
      {{"Workbook", w::workbook_stream(w::Globals{}, {{"S", w::number(0, 0, 0, 1) + w::number(5, 3, 0, 2) +
                                                                w::number(6, 0, 0, 3)}})}});
  ASSERT_TRUE(open_xls_bytes(good));
  const std::size_t entry = workbook_entry(good);
  ASSERT_GT(u32_at(good, entry + 0x78), 128u);  // three mini sectors at least
  auto patched = [&](std::size_t at, std::uint32_t v) {
    std::string b = good;
    w::set32(b, at, v);
    return b;
  };
  const std::size_t fat = (u32_at(good, 0x4C) + 1) * 512;
  const std::uint32_t dir = u32_at(good, 0x30);
  const std::size_t mini_fat = (u32_at(good, 0x3C) + 1) * 512;
  const std::uint32_t mini_start = u32_at(good, entry + 0x74);
  const std::pair<std::string, const char*> cases[] = {
      {patched(mini_fat + (mini_start + 1) * 4, mini_start), "damaged compound file: a sector chain loops"},
      {patched(fat + dir * 4, dir), "damaged compound file: a sector chain loops"},
      {patched(entry + 0x74, 0x00FFFFFF), "damaged compound file: sector 16777215 is out of range"},
  };
  for (const auto& [bytes, text] : cases) {
    auto r = open_xls_bytes(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), text);
  }
  // Siblings that name each other or the root: every entry is visited once.
  const std::size_t root = (dir + 1) * 512;
  for (const auto& looped : {patched(entry + 0x48, 1), patched(entry + 0x44, 0), patched(root + 0x4C, 1)}) {
    auto r = open_xls_bytes(looped);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)->sheet_names(), (std::vector<std::string>{"S"}));
  }
}

TEST(XlsRecords, DamageInASheetSkipsItAndDamageInTheGlobalsFailsTheOpen) {
  w::Globals g;
  g.sst = {"eins"};
  std::string stream = w::workbook_stream(
      g, {{"Kaputt", ""}, {"Gut", w::label_sst(0, 0, 0, 0)}, {"Fremd", w::label_sst(0, 0, 0, 5)},
          {"Fehler", w::boolerr(0, 0, 0x33, true)}});
  // "Kaputt" points at the stream's end, where a NUMBER claims more bytes
  // than are left.
  const std::size_t bs = stream.find(std::string("\x85\x00", 2));
  w::set32(stream, bs + 4, static_cast<std::uint32_t>(stream.size()));
  const std::size_t cut_at = stream.size() + w::bof(true, 0x0010).size();
  stream += w::bof(true, 0x0010) + w::number(0, 0, 0, 1).substr(0, 10);
  test::ImportFiles files;
  auto r = read_bytes(files, "teils.xls", w::compound_file({{"Workbook", stream}}));
  ASSERT_TRUE(r) << import_error_to_string(r.error());
  ASSERT_EQ(r->sheets.size(), 1u);
  EXPECT_EQ(r->sheets[0].name, "Gut");
  EXPECT_EQ(r->warnings, (std::vector<std::string>{
                             fmt::format("E_PARSE: sheet 'Kaputt' skipped (unreadable): record at offset {} runs past "
                                         "the end of the workbook stream",
                                         cut_at),
                             "E_PARSE: sheet 'Fremd' skipped (unreadable): shared string 5 does not exist",
                             "E_PARSE: sheet 'Fehler' skipped (unreadable): unknown error code 0x33 in row 1, column 1",
                         }));

  // Cut inside the globals: the workbook does not open.
  const std::size_t sst_at = stream.find(std::string("\xFC\x00", 2));
  const auto p = files.write("kopf.xls", w::compound_file({{"Workbook", stream.substr(0, sst_at + 6)}}));
  auto head = read_spreadsheet_file(p);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, ImportError::Kind::FileRead);
  EXPECT_EQ(head.error().text,
            fmt::format("{}: record at offset {} runs past the end of the workbook stream", p.string(), sst_at));

  // An encrypted workbook, and a compound file that holds no workbook.
  std::string enc = w::workbook_stream(w::Globals{}, {{"S", w::number(0, 0, 0, 1)}});
  enc.insert(enc.find(std::string("\x42\x00", 2)), w::record(0x002F, std::string(6, '\0')));
  auto locked = open_xls_bytes(w::compound_file({{"Workbook", enc}}));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "the workbook is encrypted (password-protected)");
  auto none = open_xls_bytes(w::compound_file({{"WordDocument", std::string(5000, 'x')}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the compound file holds no workbook stream");
}

TEST(XlsRecords, AFarCornerSkipsTheSheetWithTheBlockWarning) {
  w::Globals g;
  test::ImportFiles files;
  auto r = read_bytes(files, "weit.xls",
                      workbook(g, {{"Weit", w::number(0, 0, 0, 1) + w::number(65535, 255, 0, 2)},
                                   {"Klein", w::number(0, 0, 0, 3)}}));
  ASSERT_TRUE(r) << import_error_to_string(r.error());
  ASSERT_EQ(r->sheets.size(), 1u);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0], "E_PARSE: sheet 'Weit' skipped (unreadable): block too large (65536 x 256)");
}

}  // namespace
}  // namespace brisel::imports::spreadsheet
