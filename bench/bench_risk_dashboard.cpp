// The risk dashboard, workload "dashboard 5k": one tenant with 5,000
// infrastructure items, 5,000 backup solutions (4,000 of them protecting an
// item, so 1,000 items stay unprotected), 5,000 credentials with passwords
// (half without a one-time secret, a third changed over a year ago) and 2,000
// licences expiring around today.
//   BM_RiskDashboard: the command (protection looked up in one set of the
//     named ids) against the same computation counting the solutions of each
//     item (one scan of backup_solutions per item), the floor, measured in the
//     same iteration; `ms` is the command.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "commands/risk/dashboard.hpp"
#include "dates/civil_date.hpp"
#include "dates/clock.hpp"

using namespace brisel;

namespace {

constexpr int kItems = 5'000;
constexpr int kSolutions = 5'000;
constexpr int kProtected = 4'000;
constexpr int kCredentials = 5'000;
constexpr int kLicences = 2'000;

using bench::check;
using bench::seconds_of;

std::string day(int offset) {
  return dates::CivilDate::from_days(dates::local_today().days() + std::chrono::days(offset))->iso_text();
}

AppState& filled_vault() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("risk");
    check(conn.exec("BEGIN"), "begin");
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')"), "tenant");
    auto item = conn.prepare(
        "INSERT INTO infrastructure (id, tenant_id, name, type, expires_at) VALUES "
        "(?1, 't', ?2, 'server', ?3)");
    auto solution =
        conn.prepare("INSERT INTO backup_solutions (id, tenant_id, infra_id, name) VALUES (?1, 't', ?2, ?3)");
    auto credential = conn.prepare(
        "INSERT INTO credentials (id, tenant_id, name, password_encrypted, otp_secret_encrypted, password_changed_at) "
        "VALUES (?1, 't', ?2, x'00', ?3, ?4)");
    auto licence =
        conn.prepare("INSERT INTO licenses (id, tenant_id, software_name, expires_at) VALUES (?1, 't', ?2, ?3)");
    check(item && solution && credential && licence ? Status{} : fail("prepare"), "prepare");
    for (int i = 0; i < kItems; ++i) {
      item->reset();
      item->bind_all("i" + std::to_string(i), "Host " + std::to_string(i), day(i % 400 - 200));
      check(item->run(), "item");
    }
    for (int i = 0; i < kSolutions; ++i) {
      solution->reset();
      std::optional<std::string> target;
      if (i < kProtected) target = "i" + std::to_string(i);
      solution->bind_all("b" + std::to_string(i), target, "Backup " + std::to_string(i));
      check(solution->run(), "solution");
    }
    for (int i = 0; i < kCredentials; ++i) {
      credential->reset();
      std::optional<std::vector<std::uint8_t>> otp;
      if (i % 2 == 0) otp = std::vector<std::uint8_t>{1};
      credential->bind_all("c" + std::to_string(i), "Login " + std::to_string(i), otp, day(-(i % 1100)));
      check(credential->run(), "credential");
    }
    for (int i = 0; i < kLicences; ++i) {
      licence->reset();
      licence->bind_all("l" + std::to_string(i), "Software " + std::to_string(i), day(i % 120 - 60));
      check(licence->run(), "licence");
    }
    check(conn.exec("COMMIT"), "commit");
    return &bench::app_state_of(std::move(conn), core::random_key());
  }();
  return *state;
}

void BM_RiskDashboard(benchmark::State& bs) {
  AppState& app = filled_vault();
  double command = 0;
  double per_item = 0;
  for (auto _ : bs) {
    const double c = seconds_of([&] {
      auto r = commands::get_risk_dashboard(app, "t");
      if (!r || (*r)["unprotected_infra"].size() != kItems - kProtected) bs.SkipWithError("dashboard failed");
      benchmark::DoNotOptimize(r);
    });
    per_item += seconds_of([&] {
      auto db = lock_vault_db(app);
      auto r = db ? commands::compute_risk_dashboard(db->conn, "t", commands::CoverageLookup::CountPerItem)
                  : Result<commands::RiskDashboard>(fail(db.error()));
      if (!r || r->unprotected_infra.size() != kItems - kProtected) bs.SkipWithError("per-item form failed");
      benchmark::DoNotOptimize(r);
    });
    command += c;
    bs.SetIterationTime(c);
  }
  bench::report_ratio(bs, command, per_item);
}
BENCHMARK(BM_RiskDashboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
