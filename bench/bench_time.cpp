// Time tracking on a real vault, each figure as a ratio against a floor
// measured in the same run:
//  - the write-through of 100 timers with 50 blocks each over 1,000 pause and
//    resume changes, per change against one plain settings write of a value
//    of the same size (goal: ratio <= 3); the stored size as stored_bytes;
//  - get_time_entries of a tenant with 20,000 entries with 1 KB notes against
//    the same listing with NULL notes (goal: ratio <= 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/time_tracking/time_tracking.hpp"
#include "dates/rfc3339.hpp"
#include "db/vault_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

// Times two paths on a throwaway vault that the constructor opens and the destructor deletes. Each
// benchmark builds and fills its own vault before its loop, then in each iteration runs the
// workload and its floor one after the other, adding the seconds to two totals. The counters are
// worked out from those totals after the loop. The commands get the vault through the app state,
// and the timer commands also take the timer list, which the first benchmark fills in memory.
struct BenchVault {
  BenchVault() : dir(fs::temp_directory_path() / ("brisel-bench-time-" + core::uuid_v4())) {
    fs::create_directories(dir);
    auto conn = db::create_vault_db(dir / "brisel.db", core::random_key());
    if (!conn) std::abort();
    **app.db.lock() = std::make_unique<db::Connection>(std::move(*conn));
    **app.field_key.lock() = key;
    if (!this->conn().exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Mit Notizen'), ('t2', 'Ohne Notizen')"))
      std::abort();
  }
  // The connection goes before the folder, so the database is no longer held open when its file is
  // deleted. The error_code overload keeps a failed removal from throwing out of the destructor.
  ~BenchVault() {
    (**app.db.lock()).reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  db::Connection& conn() { return ***app.db.lock(); }

  fs::path dir;
  // Initialised before the constructor body, which copies it into the app state. The notes are
  // encrypted with this key, not with the separate random one the database is created with.
  core::Key32 key = core::random_key();
  AppState app;
  TimerState timers;
};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_TimerWriteThrough(benchmark::State& state) {
  BenchVault v;
  const auto base = *dates::parse_rfc3339("2025-03-04T08:00:00.123456789Z");
  {
    // The scope ends the hold on the list before the lines below lock it again.
    auto list = *v.timers.timers.lock();
    for (int t = 0; t < 100; ++t) {
      ActiveTimer timer;
      timer.timer_id = core::uuid_v4();
      timer.tenant_id = "t1";
      timer.tenant_name = "Mit Notizen";
      timer.task = "Wartung Server " + std::to_string(t);
      for (int b = 0; b < 50; ++b)
        timer.completed_blocks.push_back({base + std::chrono::minutes(b), base + std::chrono::minutes(b) + std::chrono::seconds(42), 42});
      timer.is_paused = true;
      list->timers.push_back(std::move(timer));
    }
    // Just the last timer runs, and the loop toggles that one: i = 0 pauses it and i = 999 resumes
    // it, so the next iteration again starts with a running timer.
    list->timers.back().is_paused = false;
    list->timers.back().current_block_start = base;
  }
  const std::string id = (*v.timers.timers.lock())->timers.back().timer_id;
  const std::string value = commands::stored_timers_text((*v.timers.timers.lock())->timers, std::nullopt);
  double changes = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      auto r = i % 2 == 0 ? commands::pause_timer(v.app, v.timers, id) : commands::resume_timer(v.app, v.timers, id);
      if (!r) state.SkipWithError("timer change failed");
    }
    changes += seconds_since(t0);
    t0 = Clock::now();
    // No transaction is open here, so each of the 1,000 floor writes commits by itself.
    for (int i = 0; i < 1000; ++i)
      if (!v.conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('bench_floor', ?1)", value))
        state.SkipWithError("floor write failed");
    floor += seconds_since(t0);
  }
  const double n = static_cast<double>(state.iterations()) * 1000.0;
  state.counters["per_change_us"] = changes / n * 1e6;
  state.counters["floor_write_us"] = floor / n * 1e6;
  state.counters["ratio"] = changes / floor;
  state.counters["stored_bytes"] = static_cast<double>(value.size());
}
BENCHMARK(BM_TimerWriteThrough)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TimeEntriesWithNotes(benchmark::State& state) {
  BenchVault v;
  const std::string notes(1024, 'n');
  (void)v.conn().exec("BEGIN");
  // One transaction around all 40,000 inserts spares a commit per row. Each pass writes one row
  // per tenant with the same start, so both listings have equal length and times.
  for (int i = 0; i < 20'000; ++i) {
    char start[32];
    // For i = 1500 this gives day 1 + 1500 % 28 = 17, hour 25 % 24 = 1 and minute 0. The day stays
    // within 1 to 28.
    std::snprintf(start, sizeof start, "2025-03-%02dT%02d:%02d:00+00:00", 1 + i % 28, i / 60 % 24, i % 60);
    const auto sealed = *core::encrypt_bytes(core::bytes_of(notes), v.key);
    for (const char* tenant : {"t1", "t2"}) {
      const bool with_notes = std::string(tenant) == "t1";
      if (!v.conn().execute("INSERT INTO time_entries (id, tenant_id, task, category_id, notes_encrypted, started_at, "
                            "stopped_at, duration_seconds, hourly_rate) VALUES (?1, ?2, 'Wartung', 'cat-support', ?3, "
                            "?4, ?4, 3600, 85.0)",
                            core::uuid_v4(), tenant,
                            with_notes ? std::optional<std::vector<std::uint8_t>>(sealed) : std::nullopt, start))
        std::abort();
    }
  }
  (void)v.conn().exec("COMMIT");
  double with = 0, without = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = commands::get_time_entries(v.app, "t1");
    with += seconds_since(t0);
    t0 = Clock::now();
    auto b = commands::get_time_entries(v.app, "t2");
    without += seconds_since(t0);
    if (!a || !b || a->size() != 20'000 || b->size() != 20'000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(a);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["with_notes_ms"] = with / n * 1e3;
  state.counters["null_notes_ms"] = without / n * 1e3;
  state.counters["ratio"] = with / without;
}
BENCHMARK(BM_TimeEntriesWithNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
