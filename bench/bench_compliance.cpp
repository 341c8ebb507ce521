// vendor_risk_score_5k: the risk score of one vendor with 5,000 assessments
// in 50 categories (100 each, one second apart, so the latest of each is
// clear), against a floor of counting the vendor's assessments:
//   BM_VendorRiskFloor          SELECT COUNT(*) … WHERE vendor_id = ?1
//   BM_VendorRiskWindow         the latest rows by ROW_NUMBER() OVER (…), and the score
//   BM_VendorRiskCorrelated     the same rows by the correlated subquery, and the score
//   BM_CalculateVendorRiskScore the command (window form, store and audit entry)
// The ratio of each is its time over the floor's in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_vault.hpp"
#include "commands/compliance/vendor_assessments.hpp"

namespace {

using namespace brisel;
using bench::check;

constexpr int kCategories = 50;
constexpr int kPerCategory = 100;
constexpr const char* kVendor = "vendor-5k";

bench::BenchVault& vault() {
  static bench::BenchVault* v = [] {
    auto* b = new bench::BenchVault("compliance");
    b->exec("INSERT INTO vendors (id, name) VALUES ('vendor-5k', 'Lieferant')");
    b->exec("INSERT INTO vendors (id, name) VALUES ('other', 'Andere')");
    check(b->conn().exec("BEGIN"), "begin");
    auto st = b->conn().prepare(
        "INSERT INTO vendor_assessments (id, vendor_id, category, score, max_score, assessment_date, created_at) "
        "VALUES (?1, ?2, ?3, ?4, 100, datetime('2026-01-01', '+' || ?5 || ' seconds'), datetime('now'))");
    check(st ? Status{} : fail(st.error()), "prepare");
    for (int i = 0; i < kCategories * kPerCategory; ++i) {
      for (const char* vendor : {kVendor, "other"}) {
        st->reset();
        st->bind_all(core::uuid_v4(), vendor, "Kategorie " + std::to_string(i % kCategories), i % 101, i);
        check(st->run(), "insert");
      }
    }
    check(b->conn().exec("COMMIT"), "commit");
    return b;
  }();
  return *v;
}

void BM_VendorRiskFloor(benchmark::State& bs) {
  auto& conn = vault().conn();
  for (auto _ : bs) {
    auto count = conn.query_int("SELECT COUNT(*) FROM vendor_assessments WHERE vendor_id = ?1", kVendor);
    if (!count || **count != kCategories * kPerCategory) bs.SkipWithError("count failed");
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_VendorRiskFloor)->Unit(benchmark::kMillisecond);

void latest_and_score(benchmark::State& bs, std::string_view sql) {
  auto& conn = vault().conn();
  for (auto _ : bs) {
    auto latest = commands::latest_category_scores(conn, kVendor, sql);
    if (!latest || latest->size() != kCategories) {
      bs.SkipWithError("latest rows failed");
      break;
    }
    benchmark::DoNotOptimize(commands::vendor_risk_of(*latest));
  }
}
void BM_VendorRiskWindow(benchmark::State& bs) { latest_and_score(bs, commands::kLatestByWindow); }
BENCHMARK(BM_VendorRiskWindow)->Unit(benchmark::kMillisecond);
void BM_VendorRiskCorrelated(benchmark::State& bs) { latest_and_score(bs, commands::kLatestByCorrelatedSubquery); }
BENCHMARK(BM_VendorRiskCorrelated)->Unit(benchmark::kMillisecond);

void BM_CalculateVendorRiskScore(benchmark::State& bs) {
  auto& app = vault().app;
  for (auto _ : bs) {
    auto r = commands::calculate_vendor_risk_score(app, kVendor);
    if (!r || (*r)["total_categories"] != kCategories) bs.SkipWithError("calculate_vendor_risk_score failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CalculateVendorRiskScore)->Unit(benchmark::kMillisecond);

}  // namespace
