// The credential listing of one tenant with 5,000 credentials carrying 2 KB
// notes, against the same listing without notes (the share spent decrypting
// previews); and a password reveal on a vault with 100,000 chained events
// against one with 100 (the chain write must not grow with the chain). Both
// ratios are measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/credentials/credentials.hpp"
#include "db/vault_db.hpp"
#include "json/answer_text.hpp"
#include "paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;
using Clock = std::chrono::steady_clock;

// A throwaway vault on disk, wired into an AppState so that the real commands run against it. The
// folder name carries a fresh UUID, so the two vaults of one benchmark never share a file. Setup
// errors abort, as there is no benchmark state here to report them to.
struct BenchVault {
  BenchVault() : dir(fs::temp_directory_path() / ("brisel-bench-cred-" + core::uuid_v4())) {
    fs::create_directories(dir);
    auto conn = db::create_vault_db(dir / "brisel.db", core::random_key());
    if (!conn) std::abort();
    **app.db.lock() = std::make_unique<db::Connection>(std::move(*conn));
    **app.field_key.lock() = key;
    if (!this->conn().exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Bench')")) std::abort();
  }
  // The connection has to go before the folder: members outlive this body, so without the reset
  // the database would still be open during remove_all. The error_code overload reports a failed
  // removal there instead of throwing from a destructor.
  ~BenchVault() {
    (**app.db.lock()).reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The guard from lock() is a temporary that ends with the return, so callers use the reference
  // without holding it. The reference must not be kept past the destructor, which resets the
  // pointer.
  db::Connection& conn() { return ***app.db.lock(); }
  std::string add(std::optional<std::string> notes) {
    Json in = Json::object();
    in["tenant_id"] = "t1";
    in["name"] = "Credential " + core::uuid_v4();
    in["password"] = "Benchmark-Passwort-1!";
    if (notes) in["notes"] = *notes;
    auto e = commands::create_credential(app, in);
    if (!e) std::abort();
    return (*e)["id"];
  }

  fs::path dir;
  core::Key32 key = core::random_key();
  AppState app;
};

double ms_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_ListingWithNotesPreviews(benchmark::State& state) {
  BenchVault with_notes, without_notes;
  const std::string notes(2048, 'n');
  for (BenchVault* v : {&with_notes, &without_notes}) {
    (void)v->conn().exec("BEGIN");
    // Notes are the only intended difference between the two vaults. BEGIN and COMMIT around the
    // loop are there to spare a transaction per credential.
    for (int i = 0; i < 5'000; ++i) v->add(v == &with_notes ? std::optional<std::string>(notes) : std::nullopt);
    (void)v->conn().exec("COMMIT");
  }
  double with_ms = 0, without_ms = 0;
  for (auto _ : state) {
    // The answer is counted after the clock stopped: it is the listing's text.
    Result<Answer> with_list, without_list;
    with_ms += ms_of([&] { with_list = commands::get_credentials(with_notes.app, "t1"); });
    without_ms += ms_of([&] { without_list = commands::get_credentials(without_notes.app, "t1"); });
    for (auto* list : {&with_list, &without_list})
      if (!*list || answer_value(**list).size() != 5'000) state.SkipWithError("listing failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["with_notes_ms"] = with_ms / n;
  state.counters["without_notes_ms"] = without_ms / n;
  // Both sums cover the same iterations, so n cancels out: 300 ms against 200 ms in total gives
  // 1.5.
  state.counters["ratio"] = with_ms / without_ms;
}
BENCHMARK(BM_ListingWithNotesPreviews)->Unit(benchmark::kMillisecond)->Iterations(10);

void fill_chain(BenchVault& v, int events) {
  (void)v.conn().exec("BEGIN");
  for (int i = 0; i < events; ++i)
    if (!commands::record_security_event(v.app.db, "BENCH_EVENT", "low", "bench", std::to_string(i), "", std::nullopt))
      std::abort();
  (void)v.conn().exec("COMMIT");
}

void BM_RevealOnALongChain(benchmark::State& state) {
  BenchVault short_chain, long_chain;
  fill_chain(short_chain, 100);
  fill_chain(long_chain, 100'000);
  // Added once the chains are filled, so each reveal starts behind the full 100 or 100,000 events.
  const std::string short_id = short_chain.add(std::nullopt);
  const std::string long_id = long_chain.add(std::nullopt);
  double short_ms = 0, long_ms = 0;
  for (auto _ : state) {
    short_ms += ms_of([&] {
      if (!commands::decrypt_password(short_chain.app, short_id)) state.SkipWithError("reveal failed");
    });
    long_ms += ms_of([&] {
      if (!commands::decrypt_password(long_chain.app, long_id)) state.SkipWithError("reveal failed");
    });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["short_chain_ms"] = short_ms / n;
  state.counters["long_chain_ms"] = long_ms / n;
  state.counters["ratio"] = long_ms / short_ms;
}
// The count is fixed because reveals write to the chain: at one event each, 200 of them take the
// short chain from 100 to about 300, still far below 100,000.
BENCHMARK(BM_RevealOnALongChain)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
