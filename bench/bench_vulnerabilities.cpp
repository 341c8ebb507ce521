// get_vulnerabilities for one tenant holding 20,000 vulnerabilities, against
// its floor: the same statement stepped to the end without reading the rows.
// The ratio of the two is the cost of reading the rows into answers.
//
// get_crypto_audit_report over 100,000 credentials, warm, against its floor:
// one "SELECT COUNT(*) FROM credentials" on the same vault. The floor counts
// the cells of the smallest b-tree without reading a row; the report reads
// every row once (three conditions on three columns), so the ratio is the
// cost of that pass. The workload reports it as `ratio` (bench::report_ratio).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "commands/vulnerabilities/crypto_audit.hpp"
#include "commands/vulnerabilities/vulnerabilities.hpp"

using namespace brisel;

namespace {

using bench::check;

constexpr int kRows = 20'000;

AppState& vault_with_vulnerabilities() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("vulnerabilities");
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde'), ('t2', 'Andere')"), "tenants");
    check(conn.exec("BEGIN"), "begin");
    auto st = conn.prepare(
        "INSERT INTO vulnerabilities (id, tenant_id, cve_id, software_name, affected_version, severity, cvss_score, "
        "description, discovered_at, patch_status, remediation_notes, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "'1.0.2', ?5, ?6, ?7, ?8, 'unpatched', ?9, ?8, ?8)");
    check(st ? Status{} : fail(st.error()), "prepare");
    for (int i = 0; i < kRows + kRows / 10; ++i) {
      const std::string n = std::to_string(i);
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2026-%02d-%02d 08:%02d:%02d", 1 + i % 12, 10 + i % 18, i / 60 % 60, i % 60);
      st->reset();
      // Every seventh row without a score; the tenth share of rows for t2.
      st->bind_all(core::uuid_v4(), i < kRows ? "t1" : "t2", "CVE-2026-" + n, "Paket " + n,
                   i % 3 == 0 ? "high" : "medium", 0.0, "Beschreibung der Schwachstelle " + n, std::string(stamp),
                   "Hinweise zur Behebung " + n);
      if (i % 7 == 0) st->bind(6, nullptr);
      else st->bind(6, (i % 100) / 10.0);
      check(st->run(), "insert");
    }
    check(conn.exec("COMMIT"), "commit");
    return &bench::app_state_of(std::move(conn), core::random_key());
  }();
  return *state;
}

void BM_VulnerabilitiesList20k(benchmark::State& bs) {
  AppState& app = vault_with_vulnerabilities();
  for (auto _ : bs) {
    auto r = commands::get_vulnerabilities(app, "t1");
    benchmark::DoNotOptimize(r);
    bs.PauseTiming();
    // The answer is the listing's text: counted with the clock stopped.
    if (!r || answer_value(*r).size() != kRows) bs.SkipWithError("get_vulnerabilities failed");
    bs.ResumeTiming();
  }
}
BENCHMARK(BM_VulnerabilitiesList20k)->Name("vulnerabilities_list_20k")->Unit(benchmark::kMillisecond);

// The floor: the listing's own statement, stepped without reading a column.
void BM_VulnerabilitiesStepOnly20k(benchmark::State& bs) {
  AppState& app = vault_with_vulnerabilities();
  for (auto _ : bs) {
    auto db = app.db.lock();
    auto st = (**db)->prepare(commands::kVulnerabilityListSql);
    st->bind(1, std::string("t1"));
    int n = 0;
    while (st->step().value_or(false)) ++n;
    if (n != kRows) bs.SkipWithError("step failed");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_VulnerabilitiesStepOnly20k)->Name("vulnerabilities_step_only_20k")->Unit(benchmark::kMillisecond);

constexpr int kCredentials = 100'000;

AppState& vault_with_credentials() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("crypto_audit");
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde')"), "tenants");
    // A mix of marks, review dates and password ages, so every count reads
    // its column on every row.
    check(conn.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100000) "
                    "INSERT INTO credentials (id, tenant_id, name, username, encryption_algorithm, "
                    "password_changed_at, last_crypto_review) SELECT printf('c%06d', i), 't1', 'Zugang ' || i, "
                    "'user' || i, CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN 'AES-128-CBC' ELSE 'AES-256-GCM' END, "
                    "CASE WHEN i % 7 = 0 THEN NULL ELSE datetime('now', printf('-%d days', i % 900)) END, "
                    "CASE WHEN i % 3 = 0 THEN NULL ELSE datetime('now', printf('-%d days', i % 700)) END FROM k"),
          "credentials");
    return &bench::app_state_of(std::move(conn), core::random_key());
  }();
  return *state;
}

void count_credentials(AppState& app) {
  auto db = app.db.lock();
  auto n = (**db)->query_int("SELECT COUNT(*) FROM credentials");
  if (!n || *n != kCredentials) std::abort();
}

void BM_CryptoAudit100k(benchmark::State& bs) {
  AppState& app = vault_with_credentials();
  double report = 0;
  double floor = 0;
  for (auto _ : bs) {
    const double r = bench::seconds_of([&] {
      auto answer = commands::get_crypto_audit_report(app);
      if (!answer || (*answer)["total_credentials"] != kCredentials) bs.SkipWithError("get_crypto_audit_report failed");
      benchmark::DoNotOptimize(answer);
    });
    // The report's pass pushes the count's pages out of the cache: the first
    // count reads them back, the second is the warm floor.
    count_credentials(app);
    floor += bench::seconds_of([&] { count_credentials(app); });
    report += r;
    bs.SetIterationTime(r);
  }
  bench::report_ratio(bs, report, floor);
}
BENCHMARK(BM_CryptoAudit100k)->Name("crypto_audit_100k")->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: one count of every credential.
void BM_CredentialsCount100k(benchmark::State& bs) {
  AppState& app = vault_with_credentials();
  for (auto _ : bs) count_credentials(app);
}
BENCHMARK(BM_CredentialsCount100k)->Name("credentials_count_100k")->Unit(benchmark::kMillisecond);

}  // namespace
