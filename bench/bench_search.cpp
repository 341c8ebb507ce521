// search_large: the global search over a large vault (search_large.hpp).
// For each query: p50 and p95 of 20 whole searches (the goals: 30 ms and
// 60 ms for one term, 300 ms for eight terms without a hit), and in the
// same run the floor, a plain LIKE scan of the same columns by the scanning
// statements the search ran before its index (tests/search/scan_search.hpp),
// and one run of that scanning search itself (scan_ms). BM_SearchIndexBuild
// builds the index of the same vault afresh: its time (goal: 2 s for 100k
// records) and its size against the folded plain text it holds (goal: 2 ×).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/search.hpp"
#include "commands/search/search.hpp"
#include "commands/search/search_index.hpp"
#include "db/fold_function.hpp"
#include "db/vault_db.hpp"
#include "search/scan_search.hpp"
#include "search_large.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

constexpr int kRuns = 20;

AppState& filled_state() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("search");
    const core::Key32 key = core::random_key();
    bench::fill_search_large(conn, key);
    return &bench::app_state_of(std::move(conn), key);
  }();
  return *state;
}

// CPU time of the process in ms: on a shared machine the wall time alone
// says little about the search's own work.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <class F>
double ms_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Steps every scanning statement of the query to its end, brisel_fold( replaced by `fold`.
double sql_ms(db::Connection& conn, const core::SearchQuery& q, const std::string& fold) {
  return ms_of([&] {
    for (const auto* s : commands::sections_for_query(q)) {
      auto st = conn.prepare(replaced(test::scan_section_statement(*s, q), "brisel_fold(", fold));
      if (!st) std::abort();
      int param = 0;
      for (const auto& term : q.terms) st->bind(++param, core::like_contains_pattern(term));
      if (q.tenant_filter) st->bind(++param, core::like_contains_pattern(*q.tenant_filter));
      for (;;) {
        auto row = st->step();
        if (!row) std::abort();
        if (!*row) break;
      }
    }
  });
}

void BM_SearchLarge(benchmark::State& bs, const char* query) {
  AppState& state = filled_state();
  const core::SearchQuery q = core::parse_search_query(query);
  double p50 = 0, floor = 0;
  for (auto _ : bs) {
    std::vector<double> runs;
    std::vector<double> cpu;
    std::size_t hits = 0;
    bool same = true;
    if (auto first = commands::global_search(state, query)) {  // the index is built by the first search
      auto scanned = test::scan_global_search(state, query);
      same = scanned && *scanned == *first;
    }
    const double scan = ms_of([&] { (void)test::scan_global_search(state, query); });
    for (int i = 0; i < kRuns; ++i) {
      const double cpu_before = cpu_ms();
      runs.push_back(ms_of([&] {
        auto r = commands::global_search(state, query);
        if (!r) bs.SkipWithError(r.error().c_str());
        hits = r ? (*r)["hits"].size() : 0;
      }));
      cpu.push_back(cpu_ms() - cpu_before);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(cpu.begin(), cpu.end());
    double plain = 0;
    {
      auto db = state.db.lock();
      plain = sql_ms(***db, q, "(");
    }
    bs.SetIterationTime(runs[kRuns / 2] / 1e3);
    p50 = runs[kRuns / 2] / 1e3;
    floor = plain / 1e3;
    bs.counters["p50_ms"] = runs[kRuns / 2];
    bs.counters["p95_ms"] = runs[(kRuns * 95 + 99) / 100 - 1];
    bs.counters["cpu_p50_ms"] = cpu[kRuns / 2];
    bs.counters["hits"] = static_cast<double>(hits);
    bs.counters["same_as_scan"] = same ? 1 : 0;
    bs.counters["scan_ms"] = scan;
    bs.counters["speedup"] = runs[kRuns / 2] > 0 ? scan / runs[kRuns / 2] : 0;
  }
  bench::report_ratio(bs, p50, floor);
}

// The index built afresh; the floor is one plain scan of the vault's searched tables.
void BM_SearchIndexBuild(benchmark::State& bs) {
  AppState& state = filled_state();
  const std::optional<core::Key32> key = *require_field_key(state);
  auto db = state.db.lock();
  db::Connection& conn = ***db;
  double build = 0, floor = 0;
  for (auto _ : bs) {
    build += bench::seconds_of([&] {
      if (!commands::build_search_index(conn, key)) std::abort();
    });
    floor += bench::seconds_of([&] {
      for (const auto& s : commands::search_sections()) {
        auto st = conn.prepare(fmt::format("SELECT count({}) FROM {}", s.title_expr, s.from_clause));
        if (!st || !st->step()) std::abort();
      }
    });
  }
  bench::report_ratio(bs, build, floor);
  const auto size = commands::search_index_size(commands::search_index_of(conn));
  bs.counters["rows"] = static_cast<double>(size.rows);
  bs.counters["index_mib"] = static_cast<double>(size.bytes) / (1 << 20);
  bs.counters["text_mib"] = static_cast<double>(size.text_bytes) / (1 << 20);
  bs.counters["size_vs_text"] = size.text_bytes ? static_cast<double>(size.bytes) / size.text_bytes : 0;
}

BENCHMARK_CAPTURE(BM_SearchLarge, vpn, "vpn")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLarge, vp, "vp")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLarge, mueller_router, "müller router")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLarge, eight_terms_no_match, "alpha bravo charlie delta echo foxtrot golf hotel")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLarge, pw_admin, "#pw admin")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLarge, expired, "!expired")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLarge, tenant_acme, "@acme")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Writes while the index follows them (its update hook marks each row)
// against the same writes on a connection without it: 2,000 single-row
// updates in one transaction, the hook's worst case, then a search that
// takes them in.
void BM_SearchIndexWrites(benchmark::State& bs) {
  auto plain = bench::new_vault_db("search-writes-plain");
  auto followed = bench::new_vault_db("search-writes-index");
  for (db::Connection* conn : {&plain, &followed}) {
    bench::check(conn->exec("BEGIN"), "begin");
    bench::check(conn->execute("INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')"), "tenant");
    for (int i = 0; i < 2'000; ++i)
      bench::check(conn->execute("INSERT INTO credentials (id, tenant_id, name) VALUES (?1, 't', ?2)",
                                 "c" + std::to_string(i), "Zugang " + std::to_string(i)),
                   "credential");
    bench::check(conn->exec("COMMIT"), "commit");
  }
  bench::check(commands::build_search_index(followed, std::nullopt), "index");
  auto updates = [](db::Connection& conn, int round) {
    bench::check(conn.exec("BEGIN"), "begin");
    for (int i = 0; i < 2'000; ++i)
      bench::check(conn.execute("UPDATE credentials SET name = ?1 WHERE id = ?2",
                                "Zugang " + std::to_string(i) + " r" + std::to_string(round), "c" + std::to_string(i)),
                   "update");
    bench::check(conn.exec("COMMIT"), "commit");
  };
  double with_index = 0, floor = 0, refresh = 0;
  int round = 0;
  for (auto _ : bs) {
    ++round;
    floor += bench::seconds_of([&] { updates(plain, round); });
    with_index += bench::seconds_of([&] { updates(followed, round); });
    refresh += bench::seconds_of([&] {
      bench::check(commands::refresh_search_index(followed, commands::search_index_of(followed), std::nullopt),
                   "refresh");
    });
  }
  bench::report_ratio(bs, with_index, floor);
  bs.counters["refresh_ms"] = 1e3 * refresh / static_cast<double>(bs.iterations());
}

BENCHMARK(BM_SearchIndexWrites)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchIndexBuild)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
