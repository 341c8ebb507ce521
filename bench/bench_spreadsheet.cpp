// Spreadsheet workbooks through the import's reader, each beside a floor
// measured in the same run on the same file.
//
// Workload "xlsx-100k": an XLSX of 100,000 rows x 10 columns (five columns of
// shared strings, five of numbers) written by the generator below. Floor:
// libzip inflating the sheet part and the shared strings, plus pugixml
// parsing the sheet XML from memory (no cell mapping). Counters:
//   rows_per_s  rows read per second by read_spreadsheet_file (goal: at
//               least 150,000);
//   x_floor     the reader's time against the floor (goal: at most 2);
//   rss_x       the growth of the peak resident set while reading, against
//               the inflated sheet XML (goal: the peak under 1.5 GB).
#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"

namespace {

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

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("brisel-bench-sheets-" + core::uuid_v4());
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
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

    const long rss_before = status_kib("VmRSS:");
    reset_peak_rss();
    t0 = Clock::now();
    auto r = imports::read_spreadsheet_file(book);
    const double read_s = seconds_since(t0);
    const long peak = status_kib("VmHWM:");
    if (!r || r->sheets.size() != 1 || r->sheets[0].rows.size() != kRows || r->sheets[0].rows[0].size() != kCols) {
      state.SkipWithError(r ? "the sheet lost rows or columns" : r.error().text.c_str());
      break;
    }
    state.SetIterationTime(read_s);
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["read_ms"] = read_s * 1e3;
    state.counters["rows_per_s"] = kRows / read_s;
    state.counters["x_floor"] = read_s / floor_s;
    state.counters["rss_x"] = static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(sheet_xml_size);
    state.counters["peak_mb"] = static_cast<double>(peak) / 1024.0;
  }
}
BENCHMARK(BM_Xlsx100k)->Name("xlsx-100k")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
