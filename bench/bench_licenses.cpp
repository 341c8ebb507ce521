// Listings of licences and contracts with sealed notes, and the next
// cancellation date in its longest case. Each reports a ratio against a floor
// measured in the same iteration:
//   BM_GetLicenses / BM_GetContracts: one tenant with 5,000 rows carrying 2 KB
//     notes against a tenant with 5,000 rows without notes (the share of the
//     decryption); `ms` is the listing with notes.
//   BM_NextCancellationDate: start 0001-01-31 with one-month terms (some
//     24,300 terms to today) against a start one month before today.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/contracts/contracts.hpp"
#include "commands/licenses/licenses.hpp"
#include "dates/cancellation.hpp"
#include "dates/clock.hpp"
#include "db/vault_db.hpp"
#include "json/answer_text.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

constexpr int kRows = 5'000;
constexpr std::size_t kNoteBytes = 2'048;

using bench::check;
using bench::seconds_of;

// Tenant "noted" and tenant "plain", each with kRows licences and contracts.
AppState& filled_vault() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("licenses");
    const core::Key32 key = core::random_key();
    check(conn.exec("BEGIN"), "begin");
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('noted', 'Mit Notizen'), ('plain', 'Ohne Notizen')"),
          "tenants");
    auto lic = conn.prepare(
        "INSERT INTO licenses (id, tenant_id, software_name, license_key_encrypted, expires_at, cost, notes_encrypted) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 99.5, ?6)");
    auto con = conn.prepare(
        "INSERT INTO contracts (id, tenant_id, title, start_date, duration_months, cancellation_months, "
        "next_cancellation_date, cost, notes_encrypted) VALUES (?1, ?2, ?3, '2024-01-15', 12, 3, ?4, 10, ?5)");
    check(lic && con ? Status{} : fail("prepare"), "prepare");
    const std::string note(kNoteBytes, 'n');
    for (const char* tenant : {"noted", "plain"}) {
      const bool noted = std::string_view(tenant) == "noted";
      for (int i = 0; i < kRows; ++i) {
        const std::string date = "2027-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28);
        std::optional<std::vector<std::uint8_t>> sealed;
        if (noted) sealed = *core::encrypt_bytes(core::bytes_of(note), key);
        lic->reset();
        lic->bind_all(core::uuid_v4(), tenant, "Software " + std::to_string(i),
                      *core::encrypt_bytes(core::bytes_of("KEY-" + std::to_string(i)), key), date, sealed);
        check(lic->run(), "licence");
        con->reset();
        con->bind_all(core::uuid_v4(), tenant, "Vertrag " + std::to_string(i), date, sealed);
        check(con->run(), "contract");
      }
    }
    check(conn.exec("COMMIT"), "commit");
    return &bench::app_state_of(std::move(conn), key);
  }();
  return *state;
}

// The seconds of one listing, its answer's release included; the answer is
// checked between the two, untimed.
template <class List>
double timed_listing(List list, AppState& app, const char* tenant, benchmark::State& bs) {
  std::optional<Result<Answer>> r;
  const double call = bench::seconds_of([&] { r = list(app, tenant); });
  if (!*r || answer_value(**r).size() != static_cast<std::size_t>(kRows)) bs.SkipWithError("listing failed");
  return call + bench::seconds_of([&] { r.reset(); });
}

template <class List>
void listing_against_floor(benchmark::State& bs, List list) {
  AppState& app = filled_vault();
  double with = 0;
  double without = 0;
  for (auto _ : bs) {
    const double w = timed_listing(list, app, "noted", bs);
    without += timed_listing(list, app, "plain", bs);
    with += w;
    bs.SetIterationTime(w);
  }
  bench::report_ratio(bs, with, without);
}

void BM_GetLicenses(benchmark::State& bs) { listing_against_floor(bs, commands::get_licenses); }
BENCHMARK(BM_GetLicenses)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetContracts(benchmark::State& bs) { listing_against_floor(bs, commands::get_contracts); }
BENCHMARK(BM_GetContracts)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NextCancellationDate(benchmark::State& bs) {
  const auto today = dates::local_today();
  const std::string recent = dates::add_months(today, -1)->iso_text();
  constexpr int kCalls = 1'000;
  double longest = 0;
  double shortest = 0;
  for (auto _ : bs) {
    const double l = seconds_of([&] {
      for (int i = 0; i < kCalls; ++i)
        benchmark::DoNotOptimize(dates::compute_next_cancellation_date("0001-01-31", 1, 0, today));
    });
    shortest += seconds_of([&] {
      for (int i = 0; i < kCalls; ++i)
        benchmark::DoNotOptimize(dates::compute_next_cancellation_date(recent, 1, 0, today));
    });
    longest += l;
    bs.SetIterationTime(l);
  }
  const double calls = static_cast<double>(bs.iterations()) * kCalls;
  bs.counters["longest_ns"] = longest * 1e9 / calls;
  bs.counters["shortest_ns"] = shortest * 1e9 / calls;
  bs.counters["ratio"] = longest / shortest;
}
// Time per iteration: 1,000 calls of the longest case.
BENCHMARK(BM_NextCancellationDate)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
