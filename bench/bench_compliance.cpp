// vendor_risk_score_5k: the risk score of one vendor with 5,000 assessments
// in 50 categories (100 each, one second apart, so the latest of each is
// clear), against a floor of counting the vendor's assessments:
//   BM_VendorRiskFloor          SELECT COUNT(*) … WHERE vendor_id = ?1
//   BM_VendorRiskWindow         the latest rows by ROW_NUMBER() OVER (…), and the score
//   BM_VendorRiskCorrelated     the same rows by the correlated subquery, and the score
//   BM_CalculateVendorRiskScore the command (window form, store and audit entry)
// The ratio of each is its time over the floor's in the same run.
//
// ai_summary_100k: the AI governance summary over 500 systems and 100,000
// decisions, against a floor of one count of the decisions:
//   BM_AiSummaryFloor  SELECT COUNT(*) FROM ai_decisions
//   BM_AiSummary100k   get_ai_governance_summary; its counter "ratio" is its
//                      time over the floor's, both timed in this benchmark
//
// compliance_report_large: generate_compliance_report("ISO 27001") over the
// search_large vault sized to 200 tenants, 100,000 credentials (every third
// changed two years ago) and 20,000 infrastructure items, with 20,000
// vulnerabilities (every fourth unpatched) and 5,000 backup solutions, warm,
// against a floor of one SELECT COUNT(*) FROM credentials timed in the same
// run (each report is also stored and audited):
//   BM_ComplianceReportTenant  for one tenant (every check runs)
//   BM_ComplianceReportVault   vault-wide (only the vendor check runs)
//
// vendors_list_10k: get_vendors over 10,000 vendors, against the floor of a
// plain "SELECT id FROM vendors ORDER BY name" stepped to the end, timed in
// the same iterations (`ratio` is listing / floor).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_vault.hpp"
#include "commands/compliance/ai_summary.hpp"
#include "commands/compliance/compliance.hpp"
#include "commands/compliance/vendor_assessments.hpp"
#include "commands/compliance/vendors.hpp"
#include "json/answer_text.hpp"
#include "search_large.hpp"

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

constexpr int kAiSystems = 500;
constexpr int kAiDecisions = 100'000;
constexpr const char* kCountDecisions = "SELECT COUNT(*) FROM ai_decisions";

bench::BenchVault& ai_vault() {
  static bench::BenchVault* v = [] {
    auto* b = new bench::BenchVault("ai-governance");
    check(b->conn().exec("BEGIN"), "begin");
    // Every tenth system high risk, every fifth inactive, every seventh due for
    // review; every twentieth decision overridden, every third without a
    // confidence; one open assessment per system.
    b->exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < " +
            std::to_string(kAiSystems - 1) +
            ") INSERT INTO ai_systems (id, name, purpose, risk_level, is_active, next_review_date) "
            "SELECT 'sys-' || i, 'System ' || i, 'Zweck', CASE WHEN i % 10 = 0 THEN 'high' ELSE 'low' END, "
            "i % 5 <> 0, CASE WHEN i % 7 = 0 THEN '2026-01-01' END FROM k");
    b->exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < " +
            std::to_string(kAiDecisions - 1) +
            ") INSERT INTO ai_decisions (id, ai_system_id, decision_type, confidence_score, was_overridden, "
            "created_at) SELECT 'dec-' || i, 'sys-' || (i % " +
            std::to_string(kAiSystems) +
            "), 'triage', CASE WHEN i % 3 = 0 THEN NULL ELSE (i % 100) / 100.0 END, i % 20 = 0, "
            "datetime('2026-01-01', '+' || i || ' seconds') FROM k");
    b->exec(
        "INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category) "
        "SELECT 'risk-' || id, id, 'bias' FROM ai_systems");
    check(b->conn().exec("COMMIT"), "commit");
    return b;
  }();
  return *v;
}

void count_decisions(benchmark::State& bs, db::Connection& conn) {
  auto count = conn.query_int(kCountDecisions);
  if (!count || **count != kAiDecisions) bs.SkipWithError("count failed");
  benchmark::DoNotOptimize(count);
}

void BM_AiSummaryFloor(benchmark::State& bs) {
  auto& conn = ai_vault().conn();
  for (auto _ : bs) count_decisions(bs, conn);
}
BENCHMARK(BM_AiSummaryFloor)->Unit(benchmark::kMillisecond);

void BM_AiSummary100k(benchmark::State& bs) {
  auto& vault = ai_vault();
  double workload = 0.0;
  for (auto _ : bs) {
    workload += bench::seconds_of([&] {
      auto r = commands::get_ai_governance_summary(vault.app);
      if (!r || (*r)["total_decisions"] != kAiDecisions) bs.SkipWithError("get_ai_governance_summary failed");
      benchmark::DoNotOptimize(r);
    });
  }
  // The floor as many times, in the same run, after the timed loop.
  const double floor = bench::seconds_of([&] {
    for (benchmark::IterationCount i = 0; i < bs.iterations(); ++i) count_decisions(bs, vault.conn());
  });
  if (floor > 0.0) bs.counters["ratio"] = workload / floor;
}
BENCHMARK(BM_AiSummary100k)->Unit(benchmark::kMillisecond);

constexpr int kVendors = 10'000;

bench::BenchVault& vendors_vault() {
  static bench::BenchVault* v = [] {
    auto* b = new bench::BenchVault("vendors");
    check(b->conn().exec("BEGIN"), "begin");
    // The window benchmark's vendors, with notes on every third.
    b->exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(kVendors - 1) +
            ") INSERT INTO vendors (id, name, contact_name, contact_email, risk_score, certifications, notes, "
            "created_at, updated_at) SELECT 'vendor-' || i, printf('Lieferant %05d', (i * 7919) % " +
            std::to_string(kVendors) +
            "), 'Kontakt ' || i, 'kontakt' || i || '@example.org', i % 100, 'ISO 27001, SOC2', "
            "CASE WHEN i % 3 = 0 THEN 'Jährliche Prüfung, Vertrag bis 2027' END, '2026-01-01 08:00:00', "
            "'2026-01-01 08:00:00' FROM k");
    check(b->conn().exec("COMMIT"), "commit");
    return b;
  }();
  return *v;
}

void step_vendors_floor(benchmark::State& bs, db::Connection& conn) {
  auto st = conn.prepare("SELECT id FROM vendors ORDER BY name");
  int n = 0;
  while (st && st->step().value_or(false)) ++n;
  if (n != kVendors) bs.SkipWithError("floor failed");
  benchmark::DoNotOptimize(n);
}

void BM_VendorsList10k(benchmark::State& bs) {
  auto& vault = vendors_vault();
  double listing = 0;
  double floor = 0;
  for (auto _ : bs) {
    decltype(commands::get_vendors(vault.app)) r;
    const double l = bench::seconds_of([&] {
      r = commands::get_vendors(vault.app);
      benchmark::DoNotOptimize(r);
    });
    // Counted after the clock stopped: the answer may be the listing's text.
    if (!r || answer_value(*r).size() != static_cast<std::size_t>(kVendors)) bs.SkipWithError("listing failed");
    floor += bench::seconds_of([&] { step_vendors_floor(bs, vault.conn()); });
    listing += l;
    bs.SetIterationTime(l);
  }
  bench::report_ratio(bs, listing, floor);
}
BENCHMARK(BM_VendorsList10k)->Name("vendors_list_10k")->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kReportTenants = 200;
constexpr int kReportCredentials = 100'000;

bench::BenchVault& report_vault() {
  static bench::BenchVault* v = [] {
    auto* b = new bench::BenchVault("compliance-report");
    bench::SearchLargeSizes sizes;
    sizes.tenants = kReportTenants;
    sizes.credentials = kReportCredentials;
    sizes.infrastructure = 20'000;
    sizes.licenses = sizes.contracts = sizes.documents = sizes.articles = sizes.tickets = 0;
    bench::fill_search_large(b->conn(), b->key, sizes);
    check(b->conn().exec("BEGIN"), "begin");
    b->exec("UPDATE credentials SET password_changed_at = datetime('now', '-730 days') WHERE rowid % 3 = 0");
    b->exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 19999) "
        "INSERT INTO vulnerabilities (id, tenant_id, software_name, patch_status) "
        "SELECT 'vuln-' || i, 'tenant-' || (i % " +
        std::to_string(kReportTenants) +
        "), 'Software', CASE WHEN i % 4 = 0 THEN 'unpatched' ELSE 'patched' END FROM k");
    b->exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 4999) "
        "INSERT INTO backup_solutions (id, tenant_id, name) SELECT 'backup-' || i, 'tenant-' || (i % " +
        std::to_string(kReportTenants) + "), 'NAS' FROM k");
    check(b->conn().exec("COMMIT"), "commit");
    return b;
  }();
  return *v;
}

void count_credentials(benchmark::State& bs, db::Connection& conn) {
  auto count = conn.query_int("SELECT COUNT(*) FROM credentials");
  if (!count || **count != kReportCredentials) bs.SkipWithError("count failed");
  benchmark::DoNotOptimize(count);
}

void compliance_report(benchmark::State& bs, const std::optional<std::string>& tenant) {
  auto& vault = report_vault();
  // Warm: one report before timing.
  if (!commands::build_compliance_report(vault.app, tenant, "ISO 27001")) bs.SkipWithError("warm-up failed");
  double workload = 0.0, floor = 0.0;
  for (auto _ : bs) {
    workload += bench::seconds_of([&] {
      auto r = commands::build_compliance_report(vault.app, tenant, "ISO 27001");
      if (!r || (*r)["total_controls"] != 8) bs.SkipWithError("generate_compliance_report failed");
      benchmark::DoNotOptimize(r);
    });
    floor += bench::seconds_of([&] { count_credentials(bs, vault.conn()); });
  }
  bench::report_ratio(bs, workload, floor);
}

void BM_ComplianceReportTenant(benchmark::State& bs) { compliance_report(bs, std::string("tenant-7")); }
BENCHMARK(BM_ComplianceReportTenant)->Unit(benchmark::kMillisecond);
void BM_ComplianceReportVault(benchmark::State& bs) { compliance_report(bs, std::nullopt); }
BENCHMARK(BM_ComplianceReportVault)->Unit(benchmark::kMillisecond);

}  // namespace
