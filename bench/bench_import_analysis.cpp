// Import analysis, workload "csv-200k": a 50 MB CSV of 200,000 rows through
// import_analyze_file twice (the real dispatcher, no vault). The floor,
// measured in the same run, is reading the file into memory and splitting it
// at line breaks. Counters:
//   x_floor   the first call (a cache miss) against the floor;
//   hit_x     the second call (answered from the one-entry cache) against the
//             miss (goal: under 0.1, the hit at least 10 x faster);
//   rss_x     the growth of the peak resident set during the miss against the
//             file size (goal: under 8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "dispatch/dispatcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 200000;
constexpr std::size_t kRowBytes = 262;  // 200,000 rows of this make 50 MiB

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Customers, credentials and hosts in the shape of a real export; every row
// padded with a note to the same length.
fs::path write_csv(const fs::path& dir) {
  const fs::path p = dir / "kunden-200k.csv";
  std::ofstream out(p, std::ios::binary);
  out << "Kunde;Name;Benutzer;Passwort;URL;IP-Adresse;Port;Ablaufdatum;Notizen\n";
  const char* customers[] = {"Acme GmbH", "Beta AG", "Gamma KG", "Delta Holding", "Epsilon Ltd"};
  std::string row;
  for (int i = 0; i < kRows; ++i) {
    row = std::string(customers[i % 5]) + ";Dienst " + std::to_string(i) + ";user" + std::to_string(i) +
          ";Xy9!" + std::to_string(i * 7919) + ";https://host" + std::to_string(i % 997) + ".example.org/login;10." +
          std::to_string(i % 250) + "." + std::to_string((i / 250) % 250) + ".1;" + std::to_string(22 + i % 1000) +
          ";2027-0" + std::to_string(1 + i % 9) + "-15;";
    while (row.size() + 1 < kRowBytes) row += "Wartungsfenster Sonntag ";
    row.resize(kRowBytes - 1);
    out << row << '\n';
  }
  return p;
}

Result<Json> analyze(dispatch::Dispatcher& d, const std::string& path) {
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  dispatch::Request req{"import_analyze_file", Json{{"path", path}}, false,
                        [&p](Result<Answer> r) { p.set_value(answered_value(std::move(r))); }};
  d.invoke_handler(std::move(req));
  return f.get();
}

void BM_AnalyzeCsv200k(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("brisel-bench-import-" + core::uuid_v4());
  fs::create_directories(dir);
  const fs::path csv = write_csv(dir);
  const double size = static_cast<double>(fs::file_size(csv));
  for (auto _ : state) {
    // Floor: the file into memory, split at line breaks.
    auto t0 = Clock::now();
    std::string bytes;
    {
      std::ifstream in(csv, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < bytes.size();) {
      const std::size_t lf = bytes.find('\n', pos);
      const std::size_t end = lf == std::string::npos ? bytes.size() : lf;
      lines.emplace_back(bytes.data() + pos, end - pos);
      pos = end + 1;
    }
    benchmark::DoNotOptimize(lines.data());
    const double floor_s = seconds_since(t0);
    lines = {};
    bytes = {};

    AppState app;
    TimerState timers;
    SyncServerState sync;
    dispatch::Context ctx{app, timers, sync};
    dispatch::Dispatcher d(ctx, dispatch::command_registry(), 1);
    const long rss_before = status_kib("VmRSS:");
    reset_peak_rss();
    t0 = Clock::now();
    auto miss = analyze(d, csv.string());
    const double miss_s = seconds_since(t0);
    const long peak = status_kib("VmHWM:");
    t0 = Clock::now();
    auto hit = analyze(d, csv.string());
    const double hit_s = seconds_since(t0);
    if (!miss || !hit || miss->dump() != hit->dump()) {
      state.SkipWithError(miss ? "the hit differs from the miss" : miss.error().c_str());
      break;
    }
    state.SetIterationTime(miss_s);
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["miss_ms"] = miss_s * 1e3;
    state.counters["hit_ms"] = hit_s * 1e3;
    state.counters["x_floor"] = miss_s / floor_s;
    state.counters["hit_x"] = hit_s / miss_s;
    state.counters["rss_x"] = static_cast<double>(peak - rss_before) * 1024.0 / size;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_AnalyzeCsv200k)->Name("csv-200k")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
