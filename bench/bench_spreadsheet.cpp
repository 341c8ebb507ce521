// Spreadsheet workbooks through the import's reader, each beside a floor
// measured in the same run on the same file.
//
// Workload "xlsx-100k": an XLSX of 100,000 rows x 10 columns (five columns of
// shared strings, five of numbers) written by the generator below. Floor:
// libzip inflating the sheet part and the shared strings, plus pugixml
// parsing the sheet XML from memory (no cell mapping); the second floor is
// the inflating alone: the same two parts streamed through one reused 64 KiB
// buffer, as the reader takes them, so it holds neither a parse nor the
// zeroing and first touch of a buffer of the whole part, which the reader
// never allocates. Counters:
//   rows_per_s  rows read per second by read_spreadsheet_file;
//   x_floor     the reader's time against the first floor;
//   x_inflate   the reader's time against inflating the parts alone, with
//               x_inflate_s and x_inflate_floor_s; the reader's second run
//               in the process, as the floors' buffers are warm too;
//   x_inflate_cold  the same for the reader's first run;
//   rss_x       the growth of the peak resident set while reading, against
//               the inflated sheet XML (goal: the peak under 1.5 GB).
//
// Workload "ods-repeat": an OpenDocument spreadsheet whose content.xml is
// mostly repeat attributes, as LibreOffice writes a sheet with formatted
// columns: 50,000 rows of 10 cells, each row padded to 16,384 columns by one
// repeated empty cell, a repeated empty gap row after every 100 rows, a
// value repeated over three columns in every row, and a million repeated
// empty rows after the last (plus a second sheet of nothing but them).
// Floor: libxml2's streaming reader walking the same content.xml as it
// inflates from the same archive. Counters:
//   x_floor   the reader's time against the floor;
//   cells     cells laid out; must equal `used` (rows x columns of the used
//             range), else the run fails.
//
// Workload "xls-65k": a legacy binary workbook of 65,000 rows x 6 columns
// (shared strings, floats, RK integers, dates, booleans, a formula with a
// cached text), made by the tests' small BIFF8 writer. The floor is reading
// the file and the workbook stream out of the compound file. Counters:
//   rows_per_s  rows read per second by the reader;
//   x_floor     the reader's time against the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libxml/xmlreader.h>
#include <pugixml.hpp>
#include <string>
#include <vector>
#include <zip.h>

#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/compound_file.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"
#include "import/spreadsheet/xls_writer.hpp"

namespace xml_workbooks {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct TempDir : brisel::bench::BenchDir {
  TempDir() : BenchDir("sheets") {}
};

bool write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(src);
      zip_discard(za);
      return false;
    }
  }
  return zip_close(za) == 0;
}

constexpr int kRows = 100000;
constexpr int kCols = 10;
const char* const kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Customers, services, users, hosts and notes as shared strings; an id, a
// port, a price, a count and a ratio as numbers.
fs::path write_xlsx_100k(const fs::path& dir, std::size_t& sheet_xml_size) {
  std::vector<std::string> strings;
  auto add = [&](std::string s) {
    strings.push_back(std::move(s));
    return strings.size() - 1;
  };
  std::vector<std::size_t> customers, hosts, notes;
  for (int i = 0; i < 500; ++i) customers.push_back(add("Kunde " + std::to_string(i) + " GmbH"));
  for (int i = 0; i < 997; ++i) hosts.push_back(add("https://host" + std::to_string(i) + ".example.org/login"));
  for (int i = 0; i < 50; ++i) notes.push_back(add("Wartungsfenster Sonntag " + std::to_string(i)));
  std::string sheet = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kNs + "\"><sheetData>";
  sheet.reserve(80u << 20);
  const char letters[] = "ABCDEFGHIJ";
  for (int r = 0; r < kRows; ++r) {
    const std::string row = std::to_string(r + 1);
    const std::size_t service = add("Dienst " + std::to_string(r));
    const std::size_t user = add("user" + std::to_string(r));
    const std::size_t shared[5] = {customers[r % 500], service, user, hosts[r % 997], notes[r % 50]};
    const std::string numbers[5] = {std::to_string(r), std::to_string(22 + r % 1000), std::to_string(r % 400) + ".25",
                                    std::to_string(r % 17), "0." + std::to_string(r % 100)};
    sheet += "<row r=\"" + row + "\">";
    for (int c = 0; c < kCols; ++c) {
      sheet += "<c r=\"";
      sheet += letters[c];
      sheet += row;
      if (c < 5) {
        sheet += "\" t=\"s\"><v>" + std::to_string(shared[c]) + "</v></c>";
      } else {
        sheet += "\"><v>" + numbers[c - 5] + "</v></c>";
      }
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  sheet_xml_size = sheet.size();
  std::string sst = std::string("<sst xmlns=\"") + kNs + "\" count=\"" + std::to_string(strings.size()) + "\">";
  for (const auto& s : strings) sst += "<si><t>" + s + "</t></si>";
  sst += "</sst>";
  const fs::path p = dir / "kunden-100k.xlsx";
  const bool ok = write_zip(
      p, {{"[Content_Types].xml",
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
           "PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
          {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kNs + "\" xmlns:r=\"" + kRel +
                                  "\"><sheets><sheet name=\"Kunden\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"") +
               kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRel +
               "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
          {"xl/worksheets/sheet1.xml", sheet},
          {"xl/sharedStrings.xml", sst}});
  return ok ? p : fs::path();
}

std::string inflate_entry(zip_t* za, const char* name) {
  zip_stat_t st;
  if (zip_stat(za, name, 0, &st) != 0) return {};
  std::string out(st.size, '\0');
  zip_file_t* f = zip_fopen(za, name, 0);
  if (!f) return {};
  const zip_int64_t n = zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// The entry's bytes through `chunk`, read and dropped; 0 when it fails.
std::uint64_t stream_entry(zip_t* za, const char* name, std::vector<char>& chunk) {
  zip_file_t* f = zip_fopen(za, name, 0);
  if (!f) return 0;
  std::uint64_t total = 0;
  zip_int64_t n = 0;
  while ((n = zip_fread(f, chunk.data(), chunk.size())) > 0) {
    benchmark::DoNotOptimize(chunk.data());
    total += static_cast<std::uint64_t>(n);
  }
  zip_fclose(f);
  return n < 0 ? 0 : total;
}

void BM_Xlsx100k(benchmark::State& state) {
  TempDir dir;
  std::size_t sheet_xml_size = 0;
  const fs::path book = write_xlsx_100k(dir.path, sheet_xml_size);
  if (book.empty()) {
    state.SkipWithError("cannot write the workbook");
    return;
  }
  for (auto _ : state) {
    // Floor: inflate the sheet part and the shared strings, parse the sheet.
    auto t0 = Clock::now();
    {
      int err = 0;
      zip_t* za = zip_open(book.c_str(), ZIP_RDONLY, &err);
      std::string sheet = inflate_entry(za, "xl/worksheets/sheet1.xml");
      std::string sst = inflate_entry(za, "xl/sharedStrings.xml");
      zip_close(za);
      pugi::xml_document doc;
      const auto parsed = doc.load_buffer_inplace(sheet.data(), sheet.size());
      benchmark::DoNotOptimize(parsed.status);
      benchmark::DoNotOptimize(sst.data());
    }
    const double floor_s = seconds_since(t0);
    // Second floor: the same parts inflated, nothing parsed.
    std::vector<char> chunk(64 << 10);
    std::uint64_t inflated = 0;
    const double inflate_s = bench::seconds_of([&] {
      int err = 0;
      zip_t* za = zip_open(book.c_str(), ZIP_RDONLY, &err);
      inflated = stream_entry(za, "xl/worksheets/sheet1.xml", chunk) + stream_entry(za, "xl/sharedStrings.xml", chunk);
      zip_close(za);
    });
    if (inflated == 0) {
      state.SkipWithError("cannot inflate the parts");
      break;
    }

    // The reader once untimed first: the floors above reuse their buffers,
    // while the reader's first run in a process also pays for its threads
    // and for memory the process has never touched. On a virtual machine
    // whose host maps guest memory on first use, that first touch can cost
    // more than the reading (x_inflate_cold shows it).
    t0 = Clock::now();
    if (!imports::read_spreadsheet_file(book)) {
      state.SkipWithError("the first read failed");
      break;
    }
    const double cold_s = seconds_since(t0);

    const long rss_before = status_kib("VmRSS:");
    reset_peak_rss();
    t0 = Clock::now();
    auto r = imports::read_spreadsheet_file(book);
    const double read_s = seconds_since(t0);
    const long peak = status_kib("VmHWM:");
    if (!r || r->sheets.size() != 1 || r->sheets[0].texts.size() != kRows || r->sheets[0].texts[0].size() != kCols) {
      state.SkipWithError(r ? "the sheet lost rows or columns" : r.error().text.c_str());
      break;
    }
    state.SetIterationTime(read_s);
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["read_ms"] = read_s * 1e3;
    state.counters["rows_per_s"] = kRows / read_s;
    state.counters["x_floor"] = read_s / floor_s;
    bench::report_ratio(state, "x_inflate", read_s, inflate_s);
    state.counters["x_inflate_cold"] = cold_s / inflate_s;
    state.counters["rss_x"] = static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(sheet_xml_size);
    state.counters["peak_mb"] = static_cast<double>(peak) / 1024.0;
  }
}
BENCHMARK(BM_Xlsx100k)->Name("xlsx-100k")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

constexpr int kOdsRows = 50'000;
constexpr int kOdsCols = 10;
constexpr int kOdsGapEvery = 100;
constexpr int kOdsGapRows = 9;

std::string ods_content() {
  std::string x =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="Daten"><table:table-column table:number-columns-repeated="16384"/>)";
  const std::string filler =
      R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)";
  const char* customers[] = {"Acme GmbH", "Beta AG", "Gamma KG", "Delta Holding", "Epsilon Ltd"};
  for (int i = 0; i < kOdsRows; ++i) {
    if (i > 0 && i % kOdsGapEvery == 0) {
      x += R"(<table:table-row table:number-rows-repeated=")" + std::to_string(kOdsGapRows) +
           R"("><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)";
    }
    const std::string n = std::to_string(i);
    x += "<table:table-row>";
    x += R"(<table:table-cell office:value-type="string"><text:p>)" + std::string(customers[i % 5]) +
         "</text:p></table:table-cell>";
    x += R"(<table:table-cell office:value-type="string"><text:p>Dienst<text:s/>)" + n + "</text:p></table:table-cell>";
    x += R"(<table:table-cell office:value-type="float" office:value=")" + n + R"("><text:p>)" + n +
         "</text:p></table:table-cell>";
    x += R"(<table:table-cell office:value-type="string"><text:p>user)" + n + "</text:p></table:table-cell>";
    x += R"(<table:table-cell office:value-type="date" office:date-value="2027-01-15"><text:p>15.01.27</text:p></table:table-cell>)";
    x += R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>WAHR</text:p></table:table-cell>)";
    x += R"(<table:table-cell office:value-type="string" table:number-columns-repeated="3"><text:p>ja</text:p></table:table-cell>)";
    x += R"(<table:table-cell office:value-type="float" office:value="0.19"><text:p>19%</text:p></table:table-cell>)";
    x += R"(<table:table-cell table:number-columns-repeated="16374"/></table:table-row>)";
  }
  x += filler + "</table:table>";
  x += R"(<table:table table:name="Leer">)" + filler + "</table:table>";
  x += "</office:spreadsheet></office:body></office:document-content>";
  return x;
}

struct EntryInput {
  std::unique_ptr<imports::zip::EntryStream> entry;
  static int read(void* ctx, char* buf, int len) {
    auto n = static_cast<EntryInput*>(ctx)->entry->read(buf, static_cast<std::size_t>(len));
    return n ? static_cast<int>(*n) : -1;
  }
};

// The floor: content.xml inflated from the archive through the ZIP layer and
// every node visited by libxml2's reader, nothing else.
bool walk_content(const fs::path& path, std::uint64_t& nodes) {
  auto archive = imports::zip::Archive::open(path);
  if (!archive) return false;
  auto entry = archive->open_entry("content.xml", std::uint64_t{1} << 30);
  if (!entry) return false;
  EntryInput input{std::move(*entry)};
  xmlTextReaderPtr reader = xmlReaderForIO(&EntryInput::read, nullptr, &input, nullptr, nullptr, XML_PARSE_NONET);
  if (reader == nullptr) return false;
  int r = 0;
  while ((r = xmlTextReaderRead(reader)) == 1) ++nodes;
  xmlFreeTextReader(reader);
  return r == 0;
}

void BM_OdsRepeat(benchmark::State& state) {
  TempDir dir;
  const fs::path ods = dir.path / "wiederholt.ods";
  const std::string content = ods_content();
  if (!write_zip(ods, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}})) {
    state.SkipWithError("cannot write the workbook");
    return;
  }
  const std::uint64_t used_rows = kOdsRows + (kOdsRows - 1) / kOdsGapEvery * kOdsGapRows;
  const std::uint64_t used = used_rows * kOdsCols;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::uint64_t nodes = 0;
    if (!walk_content(ods, nodes)) {
      state.SkipWithError("the floor could not walk content.xml");
      break;
    }
    const double floor_s = seconds_since(t0);

    const std::uint64_t before = imports::spreadsheet::cells_created();
    t0 = Clock::now();
    auto parsed = imports::read_spreadsheet_file(ods);
    const double reader_s = seconds_since(t0);
    const std::uint64_t cells = imports::spreadsheet::cells_created() - before;
    if (!parsed || parsed->sheets.size() != 1 || parsed->sheets[0].texts.size() != used_rows) {
      state.SkipWithError(parsed ? "the sheet is not the used range" : parsed.error().text.c_str());
      break;
    }
    if (cells != used) {
      state.SkipWithError("more cells laid out than the used range holds");
      break;
    }
    state.SetIterationTime(reader_s);
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["reader_ms"] = reader_s * 1e3;
    state.counters["x_floor"] = reader_s / floor_s;
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["used"] = static_cast<double>(used);
    state.counters["xml_mib"] = static_cast<double>(content.size()) / (1 << 20);
  }
}
BENCHMARK(BM_OdsRepeat)->Name("ods-repeat")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace xml_workbooks

namespace xls_65k {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

constexpr int kXlsRows = 65000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string xls_65k() {
  namespace w = test::xls;
  w::Globals g;
  g.formats = {{164, "dd.mm.yyyy"}};
  g.xf_formats = {0, 164};
  for (int i = 0; i < 1000; ++i) g.sst.push_back("Kunde " + std::to_string(i) + " GmbH");
  std::string cells;
  cells.reserve(static_cast<std::size_t>(kXlsRows) * 110);
  for (int r = 0; r < kXlsRows; ++r) {
    const auto row = static_cast<std::uint16_t>(r);
    cells += w::label_sst(row, 0, 0, static_cast<std::uint32_t>(r % 1000));
    cells += w::number(row, 1, 0, r * 1.25);
    cells += w::rk_int(row, 2, 0, r);
    cells += w::number(row, 3, 1, 45000 + r % 3000);
    cells += w::boolerr(row, 4, r % 2, false);
    cells += w::formula_text(row, 5, "ok");
  }
  return w::compound_file({{"Workbook", w::workbook_stream(g, {{"Daten", cells}})}});
}

void BM_Xls65k(benchmark::State& state) {
  const brisel::bench::BenchDir dir("xls");
  const fs::path file = dir.path / "kunden-65k.xls";
  {
    const std::string bytes = xls_65k();
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto cf = imports::spreadsheet::CompoundFile::parse(std::move(bytes));
    auto stream = cf ? cf->read_root_stream("Workbook") : std::nullopt;
    if (!stream || !*stream) {
      state.SkipWithError("the floor could not read the workbook stream");
      break;
    }
    benchmark::DoNotOptimize((*stream)->data());
    const double floor_s = seconds_since(t0);

    t0 = Clock::now();
    auto parsed = imports::read_spreadsheet_file(file);
    const double read_s = seconds_since(t0);
    if (!parsed || parsed->sheets.size() != 1 || parsed->sheets[0].texts.size() != kXlsRows) {
      state.SkipWithError(parsed ? "unexpected sheets" : parsed.error().text.c_str());
      break;
    }
    state.SetIterationTime(read_s);
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["read_ms"] = read_s * 1e3;
    state.counters["rows_per_s"] = kXlsRows / read_s;
    state.counters["x_floor"] = read_s / floor_s;
  }
}
BENCHMARK(BM_Xls65k)->Name("xls-65k")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace xls_65k
