// calculate_cascade_impact on two workloads, against the floor of the walk
// with one query per service taken from the queue (which scans the edge table
// each time: depends_on_service_id has no index), measured in the same run:
//   cascade_10k_50k  10,000 services and 50,000 random edges, every service
//                    reachable from the failing one (a random tree of
//                    dependents under it, then random further edges)
//   chain_10k        10,000 services, each depending on the one before
// The goal is an in-memory walk under 200 ms on the first.
// Below them, the change-request listing against its floor (see there).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "bench_vault.hpp"
#include "commands/services/cascade.hpp"
#include "commands/services/change_requests.hpp"
#include "services/query_walk.hpp"

using namespace brisel;

namespace {

using bench::check;

constexpr int kServices = 10'000;

AppState& vault_with_graph(std::string_view tag, const std::vector<std::pair<int, int>>& edges) {
  auto conn = bench::new_vault_db(tag);
  check(conn.exec("BEGIN"), "begin");
  for (int i = 0; i < kServices; ++i)
    check(conn.execute("INSERT INTO services (id, name, criticality) VALUES (?1, ?2, ?3)", "s" + std::to_string(i),
                       "Dienst " + std::to_string(i), i % 7 == 0 ? "critical" : "standard"),
          "service");
  auto st =
      conn.prepare("INSERT INTO service_dependencies (id, service_id, depends_on_service_id) VALUES (?1, ?2, ?3)");
  check(st ? Status{} : fail(st.error()), "prepare");
  for (const auto& [dependent, on] : edges) {
    st->reset();
    st->bind_all(core::uuid_v4(), "s" + std::to_string(dependent), "s" + std::to_string(on));
    check(st->run(), "edge");
  }
  check(conn.exec("COMMIT"), "commit");
  return bench::app_state_of(std::move(conn), core::random_key());
}

AppState& workload(const std::string& name) {
  if (name == "chain_10k") {
    static AppState& chain = []() -> AppState& {
      std::vector<std::pair<int, int>> edges;
      for (int i = 1; i < kServices; ++i) edges.emplace_back(i, i - 1);
      return vault_with_graph("services-chain", edges);
    }();
    return chain;
  }
  static AppState& random = []() -> AppState& {
    std::mt19937 rng(50'000);
    std::set<std::pair<int, int>> seen;
    std::vector<std::pair<int, int>> edges;
    for (int i = 1; i < kServices; ++i) {
      const int on = std::uniform_int_distribution<int>(0, i - 1)(rng);
      seen.emplace(i, on);
      edges.emplace_back(i, on);
    }
    std::uniform_int_distribution<int> any(0, kServices - 1);
    while (edges.size() < 50'000) {
      const int a = any(rng), b = any(rng);
      if (a != b && seen.emplace(a, b).second) edges.emplace_back(a, b);
    }
    std::shuffle(edges.begin(), edges.end(), rng);
    return vault_with_graph("services-random", edges);
  }();
  return random;
}

void run_in_memory(benchmark::State& bs, const std::string& name) {
  AppState& app = workload(name);
  for (auto _ : bs) {
    auto r = commands::calculate_cascade_impact(app, "s0");
    if (!r || (*r)["total_affected"] != kServices - 1) bs.SkipWithError("cascade failed");
    benchmark::DoNotOptimize(r);
  }
}

void run_by_queries(benchmark::State& bs, const std::string& name) {
  AppState& app = workload(name);
  for (auto _ : bs) {
    auto db = app.db.lock();
    auto r = test::cascade_by_queries(***db, "s0");
    if (!r || (*r)["total_affected"] != kServices - 1) bs.SkipWithError("walk failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_Cascade_10k_50k(benchmark::State& bs) { run_in_memory(bs, "cascade_10k_50k"); }
void BM_CascadeFloorByQueries_10k_50k(benchmark::State& bs) { run_by_queries(bs, "cascade_10k_50k"); }
void BM_Cascade_Chain10k(benchmark::State& bs) { run_in_memory(bs, "chain_10k"); }
void BM_CascadeFloorByQueries_Chain10k(benchmark::State& bs) { run_by_queries(bs, "chain_10k"); }

BENCHMARK(BM_Cascade_10k_50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeFloorByQueries_10k_50k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Cascade_Chain10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeFloorByQueries_Chain10k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// change_requests_list_10k: get_change_requests over every tenant with 10,000
// requests, against the floor of a plain "SELECT id … ORDER BY created_at
// DESC" stepped to the end, timed in the same iterations (`ratio` is listing /
// floor); the floor is also reported on its own.
namespace {

constexpr int kChangeRequests = 10'000;
constexpr const char* kChangeRequestFloorSql = "SELECT id FROM change_requests ORDER BY created_at DESC";

AppState& vault_with_change_requests() {
  static AppState& app = []() -> AppState& {
    auto conn = bench::new_vault_db("change-requests");
    check(conn.exec("BEGIN"), "begin");
    auto st = conn.prepare(
        "INSERT INTO change_requests (id, tenant_id, title, description, change_type, risk_level, old_values, "
        "new_values, status, requester, rollback_plan, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, 'Team IT', ?10, ?11, ?11)");
    check(st ? Status{} : fail(st.error()), "prepare");
    for (int i = 0; i < kChangeRequests; ++i) {
      const std::string n = std::to_string(i);
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2026-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, i / 3600 % 24,
                    i / 60 % 60, i % 60);
      st->reset();
      // A tenth of the requests belong to no tenant.
      st->bind_all(core::uuid_v4(), i % 10 == 0 ? std::optional<std::string>() : "t" + std::to_string(i % 7),
                   "Aenderung " + n, "Firewall-Regel " + n + " fuer den Mailserver anpassen",
                   i % 5 == 0 ? "emergency" : "standard", i % 3 == 0 ? "high" : "low", "{\"port\":25}",
                   "{\"port\":587}", i % 4 == 0 ? "approved" : "proposed", "Alte Regel wiederherstellen",
                   std::string(stamp));
      check(st->run(), "change request");
    }
    check(conn.exec("COMMIT"), "commit");
    return bench::app_state_of(std::move(conn), core::random_key());
  }();
  return app;
}

void step_floor(benchmark::State& bs, AppState& app) {
  auto db = app.db.lock();
  auto st = (**db)->prepare(kChangeRequestFloorSql);
  int n = 0;
  while (st && st->step().value_or(false)) ++n;
  if (n != kChangeRequests) bs.SkipWithError("floor failed");
  benchmark::DoNotOptimize(n);
}

void BM_ChangeRequestsList10k(benchmark::State& bs) {
  AppState& app = vault_with_change_requests();
  double listing = 0;
  double floor = 0;
  for (auto _ : bs) {
    Result<Answer> r;
    const double l = bench::seconds_of([&] {
      r = commands::get_change_requests(app, std::nullopt);
      benchmark::DoNotOptimize(r);
    });
    // Counted after the clock stopped: the answer is the listing's text.
    if (!r || answer_value(*r).size() != static_cast<std::size_t>(kChangeRequests)) bs.SkipWithError("listing failed");
    floor += bench::seconds_of([&] { step_floor(bs, app); });
    listing += l;
    bs.SetIterationTime(l);
  }
  bench::report_ratio(bs, listing, floor);
}
BENCHMARK(BM_ChangeRequestsList10k)->Name("change_requests_list_10k")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChangeRequestsFloor10k(benchmark::State& bs) {
  AppState& app = vault_with_change_requests();
  for (auto _ : bs) step_floor(bs, app);
}
BENCHMARK(BM_ChangeRequestsFloor10k)->Name("change_requests_floor_10k")->Unit(benchmark::kMillisecond);

}  // namespace
