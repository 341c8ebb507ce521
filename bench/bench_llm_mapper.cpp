// Workload prompt-mask: the language-model prompt of a sheet of 40 columns
// and 5 data rows (three of which are shown) with every sample value masked,
// as it goes to a remote service. The floor, measured in the same run, is
// the same prompt with masking off (send_full_data). Counters:
//   masked_us, floor_us   median time of one prompt
//   x_floor               masked against the floor (goal: at most 5)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "commands/import/llm_mapper/llm_mapper.hpp"

namespace {

using namespace brisel;
using Clock = std::chrono::steady_clock;

// Values of the kinds an IT inventory holds, so every masking rule is met.
imports::PreparedSheet inventory_sheet() {
  const std::vector<std::string> kinds = {
      "srv-{}.firma.de",     "10.0.{}.12",          "admin{}@firma.de",       "https://portal{}.firma.de/login",
      "Sommer#202{}xY",      "00:1A:2B:3C:4D:{}E",  "+49 30 1234{}67",        "ABCD-EF12-34{}6",
      "4{}.50",              "31.01.202{}",         "Wartungsvertrag Nr. {}", "Ein l\u00e4ngerer Notiztext zum Ger\u00e4t {} "
                                                                                "mit Details",
      "fe80::{}",            "",                    "Berlin {}",              "2024-0{}-15"};
  imports::PreparedSheet s;
  s.name = "Inventar";
  for (int c = 0; c < 40; ++c) s.headers.push_back(c == 7 ? "PIN" : "Spalte " + std::to_string(c + 1));
  for (int r = 0; r < 5; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 40; ++c) {
      std::string v = kinds[static_cast<std::size_t>(c) % kinds.size()];
      if (auto at = v.find("{}"); at != std::string::npos) v.replace(at, 2, std::to_string(r + 1));
      row.push_back(std::move(v));
    }
    s.rows.push_back(std::move(row));
  }
  return s;
}

double median_seconds(const imports::PreparedSheet& sheet, bool mask, std::size_t& sink) {
  constexpr int kRounds = 31;
  constexpr int kPerRound = 200;
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kPerRound; ++k) sink += imports::llm::build_llm_prompt(sheet, mask).size();
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / kPerRound);
  }
  std::nth_element(times.begin(), times.begin() + kRounds / 2, times.end());
  return times[kRounds / 2];
}

void BM_PromptMask(benchmark::State& state) {
  const auto sheet = inventory_sheet();
  std::size_t sink = 0;
  double masked = 0, floor = 0;
  for (auto _ : state) {
    floor = median_seconds(sheet, false, sink);
    masked = median_seconds(sheet, true, sink);
    state.SetIterationTime(masked);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["masked_us"] = masked * 1e6;
  state.counters["floor_us"] = floor * 1e6;
  state.counters["x_floor"] = masked / floor;
}

}  // namespace

BENCHMARK(BM_PromptMask)->Name("prompt-mask")->Unit(benchmark::kMicrosecond)->Iterations(1)->UseManualTime();
