#pragma once
// The vault the benchmarks fill: a fresh database in a temporary folder that
// is removed when the process exits, and the application state holding it
// with its field key (kept for the whole run, never freed); or, for one
// benchmark, a vault in a data directory of its own, removed when it goes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "db/vault_db.hpp"
#include "paths.hpp"

namespace brisel::bench {

// The seconds `f` takes, on the steady clock.
template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The counters every floor-relative benchmark reports: the workload's and the
// floor's milliseconds per iteration, and their ratio, from the totals over
// the run.
inline void report_ratio(benchmark::State& bs, double workload_seconds, double floor_seconds) {
  const double n = static_cast<double>(bs.iterations());
  bs.counters["ms"] = workload_seconds * 1e3 / n;
  bs.counters["floor_ms"] = floor_seconds * 1e3 / n;
  bs.counters["ratio"] = floor_seconds > 0 ? workload_seconds / floor_seconds : 0;
}

// The same for a benchmark that reports several workloads, each against its
// floor: the counters "<name>" (time / floor, the figure a goal names),
// "<name>_s" and "<name>_floor_s".
inline void report_ratio(benchmark::State& state, const std::string& name, double seconds, double floor_seconds) {
  state.counters[name] = floor_seconds > 0 ? seconds / floor_seconds : 0;
  state.counters[name + "_s"] = seconds;
  state.counters[name + "_floor_s"] = floor_seconds;
}

// The processor time of `f`, all threads of the process: on a loaded machine
// a steadier figure than the wall clock.
template <class F>
double cpu_seconds_of(F&& f) {
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
inline std::int64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == field) {
      std::int64_t v = 0;
      in >> v;
      return v;
    }
    std::getline(in, key);
  }
  return -1;
}

// Starts VmHWM again from the current resident size.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Ends the benchmark run when a set-up step fails.
inline void check(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    std::abort();
  }
}

// A new folder "brisel-bench-<tag>-<uuid>" under the temporary folder, removed at exit.
inline std::filesystem::path temp_dir_removed_at_exit(std::string_view tag) {
  static std::mutex mutex;
  static std::vector<std::filesystem::path>* dirs = nullptr;
  const auto dir = std::filesystem::temp_directory_path() / ("brisel-bench-" + std::string(tag) + "-" + core::uuid_v4());
  std::filesystem::create_directories(dir);
  std::lock_guard lock(mutex);
  if (!dirs) {
    dirs = new std::vector<std::filesystem::path>;
    std::atexit([] {
      for (const auto& d : *dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
      }
    });
  }
  dirs->push_back(dir);
  return dir;
}

// A new vault database under a temporary folder removed at exit.
inline db::Connection new_vault_db(std::string_view tag) {
  auto conn = db::create_vault_db(temp_dir_removed_at_exit(tag) / "brisel.db", core::random_key());
  if (!conn) std::abort();
  return std::move(*conn);
}

// The application state of a filled vault, for the rest of the run.
inline AppState& app_state_of(db::Connection conn, const core::Key32& field_key) {
  auto* s = new AppState;
  **s->db.lock() = std::make_unique<db::Connection>(std::move(conn));
  **s->field_key.lock() = field_key;
  return *s;
}

// A vault for one benchmark: a data directory of its own (the paths' data
// directory while the object lives, with the subfolders asked for), the
// database in it and the state holding it with a field key. The folder is
// removed when the object goes.
class BenchVault {
 public:
  explicit BenchVault(std::string_view tag, std::initializer_list<std::string_view> folders = {})
      : dir(std::filesystem::temp_directory_path() / ("brisel-bench-" + std::string(tag) + "-" + core::uuid_v4())) {
    std::filesystem::create_directories(dir);
    for (auto f : folders) std::filesystem::create_directories(dir / f);
    paths::set_data_dir_override(dir);
    auto conn = db::create_vault_db(dir / "brisel.db", core::random_key());
    if (!conn) std::abort();
    **app.db.lock() = std::make_unique<db::Connection>(std::move(*conn));
    **app.field_key.lock() = key;
  }
  ~BenchVault() {
    (**app.db.lock()).reset();
    paths::set_data_dir_override(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  BenchVault(const BenchVault&) = delete;
  BenchVault& operator=(const BenchVault&) = delete;

  db::Connection& conn() { return ***app.db.lock(); }
  void exec(const std::string& sql) { check(conn().exec(sql), sql.c_str()); }

  std::filesystem::path dir;
  core::Key32 key = core::random_key();
  AppState app;
};

// A folder for one benchmark's files, removed when the object goes.
struct BenchDir {
  std::filesystem::path path;
  explicit BenchDir(std::string_view tag)
      : path(std::filesystem::temp_directory_path() / ("brisel-bench-" + std::string(tag) + "-" + core::uuid_v4())) {
    std::filesystem::create_directories(path);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
};

}  // namespace brisel::bench
