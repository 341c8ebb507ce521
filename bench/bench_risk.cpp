// "risk list 10k": get_risk_assessments for one tenant with 10,000 risks,
// description and mitigation both sealed, against a floor of decrypting the
// same 20,000 stored values alone (read into memory beforehand), measured in
// the same iteration. `ratio` is listing / floor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/risk/assessments.hpp"
#include "json/answer_text.hpp"

using namespace brisel;

namespace {

constexpr int kRisks = 10'000;

using bench::check;
using bench::seconds_of;

// What one iteration needs: the app for the listing, and the key with the ciphertexts for the
// floor. The key must be the one the app was given, or the two sides would not decrypt the same
// data.
struct Filled {
  AppState* app;
  core::Key32 key;
  std::vector<std::vector<std::uint8_t>> sealed;  // the 20,000 stored texts
};

// Builds the vault on the first call and returns the same one afterwards. The library may enter
// the benchmark function several times while it settles on an iteration count, and this keeps the
// 10,000 inserts from being repeated. The object is deliberately left on the heap until the
// process ends.
const Filled& filled_vault() {
  static const Filled* filled = [] {
    auto conn = bench::new_vault_db("risk");
    auto* f = new Filled{nullptr, core::random_key(), {}};
    check(conn.exec("BEGIN"), "begin");
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')"), "tenant");
    auto ins = conn.prepare(
        "INSERT INTO risk_assessments (id, tenant_id, category, risk_name, description_encrypted, probability, impact, "
        "mitigation_encrypted, responsible, review_date) VALUES (?1, 't', 'cyber', ?2, ?3, ?4, ?5, ?6, 'Team IT', "
        "'2027-06-30')");
    check(ins ? Status{} : fail(ins.error()), "prepare");
    for (int i = 0; i < kRisks; ++i) {
      auto description = *core::encrypt_bytes(
          core::bytes_of("Beschreibung des Risikos " + std::to_string(i) + ": Ausfall zentraler Systeme beim Kunden"),
          f->key);
      auto mitigation = *core::encrypt_bytes(
          core::bytes_of("Massnahmen " + std::to_string(i) + ": Backup, Monitoring, Notfallplan"), f->key);
      ins->reset();
      // Probability cycles fastest and impact moves on every five rows: i = 7 gives 3 and 2. All
      // 25 pairs occur, 400 times each.
      ins->bind_all(core::uuid_v4(), "Risiko " + std::to_string(i), description, std::int64_t{1 + i % 5},
                    std::int64_t{1 + (i / 5) % 5}, mitigation);
      check(ins->run(), "risk");
      // The blobs are moved away only after run(), so the bound buffers stay intact while the
      // statement executes.
      f->sealed.push_back(std::move(description));
      f->sealed.push_back(std::move(mitigation));
    }
    check(conn.exec("COMMIT"), "commit");
    f->app = &bench::app_state_of(std::move(conn), f->key);
    return f;
  }();
  return *filled;
}

void BM_RiskList10k(benchmark::State& bs) {
  const Filled& f = filled_vault();
  double listing = 0;
  double floor = 0;
  for (auto _ : bs) {
    // Declared outside the timed lambda so that the answer can be checked, and later destroyed,
    // without adding to the listing's time.
    Result<Answer> r;
    const double l = seconds_of([&] {
      r = commands::get_risk_assessments(*f.app, "t");
      benchmark::DoNotOptimize(r);
    });
    // Counted after the clock stopped: the answer is the listing's text.
    if (!r || answer_value(*r).size() != static_cast<std::size_t>(kRisks)) bs.SkipWithError("listing failed");
    // No SQL runs here: the ciphertexts come from memory in insertion order, description before
    // mitigation for each risk.
    floor += seconds_of([&] {
      for (const auto& blob : f.sealed) {
        auto plain = core::decrypt_bytes(blob, f.key);
        if (!plain) bs.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(plain);
      }
    });
    listing += l;
    // Only the listing counts as the iteration's time; the floor enters the result through the
    // ratio alone.
    bs.SetIterationTime(l);
  }
  bench::report_ratio(bs, listing, floor);
}
BENCHMARK(BM_RiskList10k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
