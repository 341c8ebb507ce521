// Spreadsheet workbooks read through read_spreadsheet_file, each beside a
// floor measured in the same run on the same file.
//
// Workload "xls-65k": a legacy binary workbook of 65,000 rows x 6 columns
// (shared strings, floats, RK integers, dates, booleans, a formula with a
// cached text), made by the tests' small BIFF8 writer. The floor is reading
// the file and the workbook stream out of the compound file. Counters:
//   rows_per_s  rows read per second by the reader;
//   x_floor     the reader's time against the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "brisel/core/codec.hpp"
#include "commands/import/readers/spreadsheet/compound_file.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "import/spreadsheet/xls_writer.hpp"

namespace {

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
  const fs::path dir = fs::temp_directory_path() / ("brisel-bench-xls-" + core::uuid_v4());
  fs::create_directories(dir);
  const fs::path file = dir / "kunden-65k.xls";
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
    if (!parsed || parsed->sheets.size() != 1 || parsed->sheets[0].rows.size() != kXlsRows) {
      state.SkipWithError(parsed ? "unexpected sheets" : parsed.error().text.c_str());
      break;
    }
    state.SetIterationTime(read_s);
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["read_ms"] = read_s * 1e3;
    state.counters["rows_per_s"] = kXlsRows / read_s;
    state.counters["x_floor"] = read_s / floor_s;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Xls65k)->Name("xls-65k")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
