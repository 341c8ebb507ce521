// search_large: the global search over a large vault (search_large.hpp).
// For each query: p50 and p95 of 20 whole searches, brisel_fold calls per
// search, and the section statements alone run three ways in the same run:
// with brisel_fold, with SQLite's lower(), and as a plain LIKE scan of the
// same columns. fold_vs_lower is the goal's ratio (at most 3); the single-
// term p50 aims at 30 ms, the eight-term query without hits at under 1.5 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/search.hpp"
#include "commands/search/search.hpp"
#include "db/fold_function.hpp"
#include "db/vault_db.hpp"
#include "bench_vault.hpp"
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

// Steps every section statement of the query to its end; `fold` is what
// stands in place of brisel_fold ("brisel_fold(", "lower(" or "(").
double sql_ms(db::Connection& conn, const core::SearchQuery& q, const std::string& fold) {
  return ms_of([&] {
    for (const auto* s : commands::sections_for_query(q)) {
      auto st = conn.prepare(replaced(commands::section_statement(*s, q), "brisel_fold(", fold));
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
  for (auto _ : bs) {
    std::vector<double> runs;
    const auto calls_before = db::fold_function_calls();
    std::size_t hits = 0;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(ms_of([&] {
        auto r = commands::global_search(state, query);
        if (!r) bs.SkipWithError(r.error().c_str());
        hits = r ? (*r)["hits"].size() : 0;
      }));
    }
    const double calls = static_cast<double>(db::fold_function_calls() - calls_before) / kRuns;
    std::sort(runs.begin(), runs.end());
    double fold = 0, lower = 0, plain = 0;
    {
      auto db = state.db.lock();
      db::Connection& conn = ***db;
      for (int i = 0; i < 3; ++i) {
        fold += sql_ms(conn, q, "brisel_fold(");
        lower += sql_ms(conn, q, "lower(");
        plain += sql_ms(conn, q, "(");
      }
    }
    bs.SetIterationTime(runs[kRuns / 2] / 1e3);
    bs.counters["p50_ms"] = runs[kRuns / 2];
    bs.counters["p95_ms"] = runs[(kRuns * 95 + 99) / 100 - 1];
    bs.counters["hits"] = static_cast<double>(hits);
    bs.counters["fold_calls"] = calls;
    bs.counters["sql_fold_ms"] = fold / 3;
    bs.counters["sql_lower_ms"] = lower / 3;
    bs.counters["sql_plain_ms"] = plain / 3;
    bs.counters["fold_vs_lower"] = lower > 0 ? fold / lower : 0;
    bs.counters["fold_vs_plain"] = plain > 0 ? fold / plain : 0;
  }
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

}  // namespace
