// Invoicing on a real vault, each figure against a floor measured in the same
// run:
//  - create_invoice of 2,000 entries, per entry against the bare UPDATE that
//    links the same entries (ratio);
//  - export_invoice of a 50-entry invoice in a vault with 200,000 time
//    entries, per call against the same invoice in a vault holding only its
//    own 50 entries (ratio; goal: per_call_ms <= 5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/invoicing/invoicing.hpp"
#include "db/vault_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
namespace inv = commands::invoicing;
using Clock = std::chrono::steady_clock;

// A throwaway vault on disk with its own AppState and one tenant, t1. Setup failures abort the
// process, because a half-filled vault would still yield figures. Each instance takes a fresh UUID
// directory, so two can live side by side, as the export benchmark needs.
struct BenchVault {
  BenchVault() : dir(fs::temp_directory_path() / ("brisel-bench-invoicing-" + core::uuid_v4())) {
    fs::create_directories(dir);
    // This database key is random and not kept, so the file is usable just through the connection
    // handed to app.db. The field key set below is a separate one.
    auto made = db::create_vault_db(dir / "brisel.db", core::random_key());
    if (!made) std::abort();
    **app.db.lock() = std::make_unique<db::Connection>(std::move(*made));
    **app.field_key.lock() = key;
    if (!conn().exec("INSERT INTO tenants (id, name, default_hourly_rate, vat_rate) VALUES ('t1', 'Bench', 90, 19)"))
      std::abort();
  }
  ~BenchVault() {
    (**app.db.lock()).reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  db::Connection& conn() { return ***app.db.lock(); }

  // `n` finished entries of t1; their ids.
  std::vector<std::string> add_entries(int n) {
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(n));
    (void)conn().exec("BEGIN");
    // Values depend on i alone, so two vaults get the same first rows apart from their ids. Days
    // stop at 28 to be valid in each month: i = 61 gives 2026-02-06T01:01. Start and stop are the
    // same instant; the duration, 60 to 3,659 seconds, is stored on its own. Every fourth entry
    // has a NULL hourly rate.
    for (int i = 0; i < n; ++i) {
      char start[32];
      std::snprintf(start, sizeof start, "2026-%02d-%02dT%02d:%02d:00+00:00", 1 + i % 12, 1 + i % 28, i / 60 % 24,
                    i % 60);
      ids.push_back(core::uuid_v4());
      if (!conn().execute("INSERT INTO time_entries (id, tenant_id, task, started_at, stopped_at, duration_seconds, "
                          "hourly_rate) VALUES (?1, 't1', 'Wartung', ?2, ?2, ?3, ?4)",
                          ids.back(), start, static_cast<std::int64_t>(60 + i % 3600),
                          i % 4 == 0 ? std::optional<double>() : std::optional<double>(95.0)))
        std::abort();
    }
    (void)conn().exec("COMMIT");
    return ids;
  }

  fs::path dir;
  core::Key32 key = core::random_key();
  AppState app;
};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_CreateInvoice2000(benchmark::State& state) {
  BenchVault v;
  const auto ids = v.add_entries(2000);
  double create = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto made = inv::create_invoice(v.app, {"t1", ids, std::nullopt, std::nullopt});
    create += seconds_since(t0);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    // Deleted outside both timings: the next iteration bills the same ids, and the floor's UPDATE
    // matches only entries whose invoice_id is NULL.
    if (!inv::delete_invoice(v.app, (*made)["id"].get<std::string>())) state.SkipWithError("delete failed");

    // The floor: the linking UPDATE of every entry alone, in one savepoint.
    t0 = Clock::now();
    {
      // Begin and commit of the savepoint fall inside the floor's time, along with the 2,000
      // updates.
      auto sp = db::Savepoint::begin(v.conn(), "floor");
      for (const auto& id : ids)
        if (!v.conn().execute("UPDATE time_entries SET invoice_id = 'floor', invoiced_at = datetime('now') "
                              "WHERE id = ?1 AND invoice_id IS NULL",
                              id))
          state.SkipWithError("floor update failed");
      if (!sp || !sp->commit()) state.SkipWithError("floor savepoint failed");
    }
    floor += seconds_since(t0);
    (void)v.conn().exec("UPDATE time_entries SET invoice_id = NULL, invoiced_at = NULL");
  }
  // Five iterations of 2,000 entries make n = 10,000, so 0.5 s in create would read as 50 us per
  // entry.
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(ids.size());
  state.counters["per_entry_us"] = create / n * 1e6;
  state.counters["floor_update_us"] = floor / n * 1e6;
  state.counters["ratio"] = create / floor;
}
// Without manual time, the library's own time column also covers the deletion, the floor and the
// reset; the counters hold the separate figures.
BENCHMARK(BM_CreateInvoice2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 50-entry invoice of t1 in `v` after `others` further entries; its id.
std::string invoice_of_50(BenchVault& v, int others, benchmark::State& state) {
  const auto ids = v.add_entries(50 + others);
  // The first 50 rows are billed and the others stay without an invoice, so both vaults export
  // entries with equal times, durations and rates.
  const std::vector<std::string> billed(ids.begin(), ids.begin() + 50);
  auto made = inv::create_invoice(v.app, {"t1", billed, std::nullopt, std::nullopt});
  if (!made) {
    state.SkipWithError(made.error().c_str());
    // An empty id tells the caller that the invoice failed; the error is already set on the state.
    return {};
  }
  return (*made)["id"];
}

void BM_ExportIn200k(benchmark::State& state) {
  BenchVault big, small;
  // The 50 billed entries count towards the 200,000. Filling both vaults happens before the loop
  // and is not timed.
  const std::string big_id = invoice_of_50(big, 200'000 - 50, state);
  const std::string small_id = invoice_of_50(small, 0, state);
  if (big_id.empty() || small_id.empty()) return;
  constexpr int kCalls = 20;
  double in_big = 0, in_small = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i)
      if (!inv::export_invoice(big.app, big_id)) state.SkipWithError("export failed");
    in_big += seconds_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i)
      if (!inv::export_invoice(small.app, small_id)) state.SkipWithError("export failed");
    in_small += seconds_since(t0);
  }
  // Three iterations of 20 calls make n = 60, so 0.12 s in total would read as 2 ms per call.
  const double n = static_cast<double>(state.iterations()) * kCalls;
  state.counters["per_call_ms"] = in_big / n * 1e3;
  state.counters["floor_ms"] = in_small / n * 1e3;
  state.counters["ratio"] = in_big / in_small;
}
BENCHMARK(BM_ExportIn200k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
