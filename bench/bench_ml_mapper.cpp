// The sentence-embedding fallback of the import analysis, workload
// "ten-by-ten": ten sheets of ten headers that no synonym knows, through
// analyze_loaded with a synthetic model (a table lookup of dimension 32
// written by the tests' make_model.py) run by the real ONNX Runtime library.
// The floor, measured in the same run, is the same analysis with no model
// file present (the fallbacks find nothing to run). Counters:
//   runs          model runs per analysis (26 descriptions once per session,
//                 plus one per header: 126);
//   x_floor       the analysis against the floor;
//   runs_fresh, x_floor_fresh
//                 the same with the description vectors embedded anew at
//                 every call of the mapper (10 x (26 + 10) = 360 runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/import/analyze.hpp"
#include "commands/import/ml_mapper/mapper.hpp"
#include "commands/import/ml_mapper/tokenizer.hpp"
#include "paths.hpp"
#include "support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace ml = brisel::imports::ml;
using namespace brisel;
using Clock = std::chrono::steady_clock;

constexpr int kSheets = 10;
constexpr int kHeaders = 10;
constexpr int kDim = 32;
constexpr int kRepeats = 5;

std::vector<std::string> header_words() {
  std::vector<std::string> words;
  for (int i = 0; i < kHeaders; ++i) words.push_back("Feldwert" + std::string(1, static_cast<char>('A' + i)));
  return words;
}

// Random directions for every description word and every header word.
bool write_model(const fs::path& dir, const fs::path& model) {
  std::mt19937 rng(42);
  std::normal_distribution<float> normal;
  nlohmann::json rows = nlohmann::json::object();
  auto add = [&](std::string_view word) {
    std::vector<float> row(kDim);
    for (auto& x : row) x = normal(rng);
    rows[std::to_string(ml::word_token(word))] = row;
  };
  for (const auto& [field, text] : ml::kFieldDescriptions) {
    std::string t(text);
    for (std::size_t start = 0; start <= t.size();) {
      const auto end = std::min(t.find(' ', start), t.size());
      add(std::string_view(t).substr(start, end - start));
      start = end + 1;
    }
  }
  for (const auto& w : header_words()) add(w);
  const nlohmann::json recipe = {{"path", model.string()}, {"dim", kDim}, {"rows", rows}};
  const fs::path recipe_file = dir / "recipe.json";
  std::ofstream(recipe_file) << recipe.dump();
  const std::string cmd = std::string(BRISEL_TEST_PYTHON) + " '" + brisel::test::tests_dir().string() +
                          "/import/ml_mapper/make_model.py' '" + recipe_file.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

std::unique_ptr<imports::LoadedImport> workload() {
  auto f = std::make_unique<imports::LoadedImport>();
  f->file_name = "ten-by-ten.xlsx";
  f->format = "xlsx";
  const auto headers = header_words();
  for (int s = 0; s < kSheets; ++s) {
    imports::PreparedSheet sheet;
    sheet.name = "Blatt " + std::to_string(s);
    sheet.headers = headers;
    sheet.rows = {std::vector<std::string>(headers.size(), "wert")};
    f->sheets.push_back(std::move(sheet));
  }
  return f;
}

// The median seconds of kRepeats analyses, each of a fresh load.
double median_analysis(AppState& app, bool& ok) {
  std::vector<double> times;
  for (int i = 0; i < kRepeats; ++i) {
    const auto loaded = workload();
    const auto t0 = Clock::now();
    auto r = imports::analyze_loaded(app, *loaded);
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    ok = ok && r.has_value();
    benchmark::DoNotOptimize(r);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_TenByTen(benchmark::State& state) {
  if (!std::getenv("ORT_DYLIB_PATH")) {
    const fs::path ort = brisel::test::project_dir() / "third_party/onnxruntime/libonnxruntime.so.1";
    ::setenv("ORT_DYLIB_PATH", ort.c_str(), 1);
  }
  const fs::path dir = fs::temp_directory_path() / ("brisel-bench-ml-" + core::uuid_v4());
  fs::create_directories(dir / "models");
  paths::set_data_dir_override(dir);
  const fs::path model = dir / "synthetic.onnx";
  if (!write_model(dir, model)) {
    state.SkipWithError("make_model.py failed");
    return;
  }
  AppState app;
  for (auto _ : state) {
    bool ok = true;
    fs::remove(dir / "models" / "minilm.onnx");
    const double floor_s = median_analysis(app, ok);

    fs::copy_file(model, dir / "models" / "minilm.onnx", fs::copy_options::overwrite_existing);
    (void)median_analysis(app, ok);  // loads the library and creates its environment
    auto runs0 = ml::model_runs_total();
    const double cached_s = median_analysis(app, ok);
    const double runs = static_cast<double>(ml::model_runs_total() - runs0) / kRepeats;

    ml::set_description_vectors_cached(false);
    runs0 = ml::model_runs_total();
    const double fresh_s = median_analysis(app, ok);
    const double runs_fresh = static_cast<double>(ml::model_runs_total() - runs0) / kRepeats;
    ml::set_description_vectors_cached(true);
    if (!ok) {
      state.SkipWithError("an analysis failed");
      break;
    }
    state.SetIterationTime(cached_s);
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["ms"] = cached_s * 1e3;
    state.counters["runs"] = runs;
    state.counters["x_floor"] = cached_s / floor_s;
    state.counters["ms_fresh"] = fresh_s * 1e3;
    state.counters["runs_fresh"] = runs_fresh;
    state.counters["x_floor_fresh"] = fresh_s / floor_s;
  }
  paths::set_data_dir_override(std::nullopt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_TenByTen)->Name("ten-by-ten")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
