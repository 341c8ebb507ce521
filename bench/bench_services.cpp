// calculate_cascade_impact on two workloads, against the floor of the walk
// with one query per service taken from the queue (which scans the edge table
// each time: depends_on_service_id has no index), measured in the same run:
//   cascade_10k_50k  10,000 services and 50,000 random edges, every service
//                    reachable from the failing one (a random tree of
//                    dependents under it, then random further edges)
//   chain_10k        10,000 services, each depending on the one before
// The goal is an in-memory walk under 200 ms on the first.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>
#include <utility>

#include "bench_vault.hpp"
#include "commands/services/cascade.hpp"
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
