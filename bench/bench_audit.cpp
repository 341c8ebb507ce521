// verify_audit_chain over a large trail, against SHA-256 alone over the same
// bytes, and the memory the verification adds (peak RSS growth while it runs).
// x_read: the verification against reading the same rows alone, measured in
// the same iteration (x_read_cpu: the same in processor time, both threads).
//
// The fixture is built once per size: one transaction of plain inserts, the
// chain computed here, ten events per second of created_at.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit.hpp"
#include "db/vault_db.hpp"

namespace {

using namespace brisel;

// Kept for the rest of the run and never destroyed: closing the vault from a
// static destructor would run after the crypto library's own exit handler
// (registered once the first fixture made a key) and crash the exit. Its
// folder goes with bench::temp_dir_removed_at_exit.
struct Fixture {
  AppState* app = nullptr;
  // What the verifier hashes, event by event: previous hash + event text.
  std::string hash_inputs;
  std::vector<std::size_t> offsets;
};

std::string stamp_of(std::int64_t i) {
  const std::int64_t s = 1'700'000'000 + i / 10;
  std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Fixture& fixture(std::int64_t events) {
  static auto* cache = new std::map<std::int64_t, Fixture*>;
  auto& slot = (*cache)[events];
  if (slot) return *slot;
  slot = new Fixture;
  Fixture& f = *slot;
  auto conn = db::create_vault_db(bench::temp_dir_removed_at_exit("audit") / "brisel.db", core::random_key());
  if (!conn) {
    std::fprintf(stderr, "create_vault_db: %s\n", conn.error().text().c_str());
    std::abort();
  }
  (void)conn->exec("BEGIN");
  auto st = conn->prepare(
      "INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details, event_code, "
      "security_severity, event_hash, created_at, chain_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?2, ?7, ?8, ?9, ?10)");
  std::string previous(commands::kGenesisHash);
  f.offsets.reserve(static_cast<std::size_t>(events) + 1);
  for (std::int64_t i = 0; i < events; ++i) {
    const std::string id = "cred-" + std::to_string(i % 5000);
    const std::string name = "Zugang " + std::to_string(i % 977);
    const std::string created = stamp_of(i);
    const std::string text = commands::chain_event_text("CREDENTIAL_READ", "low", "credential", id, name, created);
    f.offsets.push_back(f.hash_inputs.size());
    f.hash_inputs.append(previous).append(text);
    const std::string hash = commands::chain_hash(previous, text);
    st->reset();
    st->bind_all(core::uuid_v4(), "CREDENTIAL_READ", "credential", id, name, "Password decrypted/copied", "low", hash,
                 created, i + 1);
    if (auto r = st->run(); !r) {
      std::fprintf(stderr, "insert: %s\n", r.error().c_str());
      std::abort();
    }
    previous = hash;
  }
  f.offsets.push_back(f.hash_inputs.size());
  (void)conn->exec("COMMIT");
  f.app = new AppState;
  **f.app->db.lock() = std::make_unique<db::Connection>(std::move(*conn));
  return f;
}

// The chain query's rows read without hashing: the database's share, the
// floor of the verification. Every row's eight columns are read as the
// verifier reads them (the value, its type, its text and its length), so the
// ratio holds what verifying adds to reading the events: copying, checking
// and hashing them.
void read_alone(Fixture& f) {
  auto guard = f.app->db.lock();
  sqlite3* db = (**guard)->handle();
  constexpr std::string_view kQuery =
      "SELECT id, event_hash, event_code, security_severity, entity_type, entity_id, entity_name, created_at "
      "FROM audit_log WHERE event_hash IS NOT NULL ORDER BY created_at ASC, chain_seq ASC";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kQuery.data(), static_cast<int>(kQuery.size()), &st, nullptr) != SQLITE_OK) std::abort();
  std::size_t bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < 8; ++c) {
      sqlite3_value* v = sqlite3_column_value(st, c);
      if (sqlite3_value_type(v) != SQLITE_TEXT) continue;
      benchmark::DoNotOptimize(sqlite3_value_text(v));
      bytes += static_cast<std::size_t>(sqlite3_value_bytes(v));
    }
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(bytes);
}

void BM_VerifyAuditChain(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  std::int64_t growth = 0;
  double verify_s = 0, read_s = 0, verify_cpu = 0, read_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    read_cpu += bench::cpu_seconds_of([&] { read_s += bench::seconds_of([&] { read_alone(f); }); });
    state.ResumeTiming();
    bench::reset_peak_rss();
    const std::int64_t before = bench::status_kib("VmRSS:");
    Result<Json> r = fail(std::string());
    verify_cpu += bench::cpu_seconds_of(
        [&] { verify_s += bench::seconds_of([&] { r = commands::verify_audit_chain(*f.app); }); });
    growth = std::max(growth, bench::status_kib("VmHWM:") - before);
    if (!r || (*r)["valid"] != true || (*r)["total_events"] != state.range(0)) {
      state.SkipWithError("chain did not verify");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  bench::report_ratio(state, "x_read", verify_s, read_s);
  bench::report_ratio(state, "x_read_cpu", verify_cpu, read_cpu);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(growth);
}

void BM_Sha256SameBytes(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i + 1 < f.offsets.size(); ++i) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(f.hash_inputs.data()) + f.offsets[i];
      benchmark::DoNotOptimize(core::sha256({p, f.offsets[i + 1] - f.offsets[i]}));
    }
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ChainQueryAlone(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  for (auto _ : state) read_alone(f);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ChainQueryAlone)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyAuditChain)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha256SameBytes)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
