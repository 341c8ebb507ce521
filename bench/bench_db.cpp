// Vault database: open time against size (cipher_integrity_check reads and
// authenticates every page on each open), the post-migration pass on an
// up-to-date vault, creation, and vacuum_database on many versions.
//
// BRISEL_BENCH_DB_LARGE=1 adds the 1 GB fixture (it takes minutes to build).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/core/maintenance.hpp"
#include "db/migrations/migrations.hpp"
#include "db/vault_db.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

// What is needed to reopen a finished vault: the key is random per fixture, so the file is of no
// use without it.
struct Fixture {
  fs::path dir;
  fs::path path;
  core::Key32 key;
};

const fs::path& bench_dir() {
  // Never destroyed: the exit handler that removes the folder still uses it.
  static const fs::path* d = [] {
    auto* p = new fs::path(fs::temp_directory_path() / ("brisel-bench-db-" + core::uuid_v4()));
    fs::create_directories(*p);
    // atexit takes a plain function pointer, so the handler cannot capture p and asks bench_dir()
    // again. By then d is set, and the call just returns it.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_dir(), ec);
    });
    return p;
  }();
  return *d;
}

// Aborts rather than returning, because timings taken on a half-built fixture would mean nothing.
void check(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    std::abort();
  }
}

// A vault of about `mb` megabytes (documents with random content).
const Fixture& vault_of(int mb) {
  // Each size is built once per process. Map nodes do not move, so references handed out earlier
  // stay valid when another size is added. The 10 MB vault is shared by several benchmarks, and
  // the version benchmarks leave their entity_versions rows in it.
  static std::map<int, Fixture> cache;
  if (auto it = cache.find(mb); it != cache.end()) return it->second;
  Fixture f{bench_dir() / std::to_string(mb), {}, core::random_key()};
  fs::create_directories(f.dir);
  f.path = f.dir / "brisel.db";
  {
    auto c = db::create_vault_db(f.path, f.key);
    check(c ? Status{} : fail(c.error().text()), "create");
    check(c->exec("INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')"), "tenant");
    // 16 rows of 64 KiB make 1 MiB, so mb = 10 gives 160 rows and 10,485,760 bytes of content,
    // before any page overhead.
    const int rows = mb * 16;  // 64 KiB each
    check(c->exec("BEGIN"), "begin");
    check(c->execute("WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < ?1) "
                     "INSERT INTO documents (id, tenant_id, title, content_encrypted) "
                     "SELECT 'd' || v, 't', 'Dokument', randomblob(65536) FROM n",
                     rows),
          "fill");
    check(c->exec("COMMIT"), "commit");
    // Moves the pages still in the write-ahead log into the main file and empties the log.
    // Otherwise file_size in BM_OpenVault could miss part of the data, and the per-MB figures
    // would be too high.
    check(c->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  }
  return cache.emplace(mb, std::move(f)).first->second;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Manual timing reports the open alone; the second integrity check goes only into the counters.
// Its share is therefore an estimate from two separate runs: 80 ms of checking against a 100 ms
// open gives 80 percent.
void BM_OpenVault(benchmark::State& state) {
  const int mb = static_cast<int>(state.range(0));
  const auto& f = vault_of(mb);
  // Decimal megabytes of the real file, not the argument: the fixture for 10 holds over 10.48 MB.
  const double size_mb = static_cast<double>(fs::file_size(f.path)) / 1e6;
  double open_seconds = 0, check_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto c = db::open_vault_db(f.path, f.key);
    const double open_s = seconds_since(t0);
    if (!c) state.SkipWithError(c.error().text().c_str());
    // The integrity check alone, once more on the open connection.
    const auto t1 = std::chrono::steady_clock::now();
    auto st = c->prepare("PRAGMA cipher_integrity_check");
    // The rows are not looked at; stepping until none is left is what drives the check through the
    // whole file.
    while (st && st->step().value_or(false)) {
    }
    check_seconds += seconds_since(t1);
    open_seconds += open_s;
    state.SetIterationTime(open_s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_MB"] = size_mb;
  state.counters["open_ms_per_MB"] = open_seconds * 1e3 / n / size_mb;
  state.counters["check_ms"] = check_seconds * 1e3 / n;
  state.counters["check_ms_per_MB"] = check_seconds * 1e3 / n / size_mb;
  state.counters["check_share_pct"] = 100.0 * check_seconds / open_seconds;
}
BENCHMARK(BM_OpenVault)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_OpenVaultLarge(benchmark::State& state) {
  // Tested before vault_of is reached, so a normal run never builds the large fixture. Only the
  // presence of the variable counts: even the value 0 turns it on.
  if (!std::getenv("BRISEL_BENCH_DB_LARGE")) {
    state.SkipWithError("set BRISEL_BENCH_DB_LARGE=1 for the 1 GB fixture");
    return;
  }
  BM_OpenVault(state);
}
BENCHMARK(BM_OpenVaultLarge)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

void BM_PostMigrationPassUpToDate(benchmark::State& state) {
  const auto& f = vault_of(10);
  // Opened outside the loop, so the cost of opening stays out of the result and every pass runs on
  // the same connection.
  auto c = db::open_vault_db(f.path, f.key);
  for (auto _ : state) {
    auto r = db::run_post_migration_pass(*c);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_PostMigrationPassUpToDate)->Unit(benchmark::kMillisecond);

void BM_CreateVault(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // A new folder per iteration, so that each run creates a vault instead of meeting the previous
    // one.
    const auto p = bench_dir() / ("new-" + std::to_string(i++)) / "brisel.db";
    auto c = db::create_vault_db(p, core::random_key());
    if (!c) state.SkipWithError(c.error().text().c_str());
  }
}
BENCHMARK(BM_CreateVault)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10,000 entities with 60 versions each.
void fill_versions(db::Connection& c) {
  // Rows from an earlier run would repeat the same ids, such as 1-1, and change the counts the
  // benchmarks rely on.
  check(c.exec("DELETE FROM entity_versions"), "clear");
  // The join of e and v has no condition, so it yields every pair: 10,000 x 60 = 600,000 rows.
  check(c.exec("WITH RECURSIVE e(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM e WHERE n < 10000),"
               " v(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM v WHERE n < 60)"
               " INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot)"
               " SELECT e.n || '-' || v.n, 'credential', 'c' || e.n, v.n, '{\"name\":\"x\"}' FROM e, v"),
        "fill");
}

// The whole command: every run prunes 10 versions per entity and compacts.
void BM_VacuumDatabase(benchmark::State& state) {
  const auto& f = vault_of(10);
  for (auto _ : state) {
    state.PauseTiming();
    AppState app;
    {
      auto c = db::open_vault_db(f.path, f.key);
      // Each run needs the full 60 versions again, because the previous one pruned them in this
      // same file. Opening and filling happen while the timer is paused.
      fill_versions(*c);
      **app.db.lock() = std::make_unique<db::Connection>(std::move(*c));
    }
    **app.field_key.lock() = core::random_key();
    state.ResumeTiming();
    auto r = commands::vacuum_database(app);
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    auto left = (***app.db.lock()).query_int("SELECT COUNT(*) FROM entity_versions");
    // 10,000 entities keeping 50 of their 60 versions leave 500,000 rows. The check catches a run
    // that was fast because it pruned too little or too much.
    if (!left || !*left || **left != 500000) state.SkipWithError("wrong number of versions left");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VacuumDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

// The version pruning alone: the window form the command uses against the
// correlated count it is equivalent to.
void BM_PruneVersions(benchmark::State& state) {
  const auto& f = vault_of(10);
  auto c = db::open_vault_db(f.path, f.key);
  // The deleting forms agree on the limit: version 10 of 60 has 50 newer ones, so its rank is 51
  // and it goes; version 11 has 49, ranks 50 and stays. RANK gives equal versions the same rank,
  // just as the strict comparison in the count ignores ties.
  const char* forms[] = {
      "DELETE FROM entity_versions WHERE id IN (SELECT id FROM (SELECT id, RANK() OVER "
      "(PARTITION BY entity_type, entity_id ORDER BY version DESC) AS newer FROM entity_versions) WHERE newer > 50)",
      "DELETE FROM entity_versions WHERE id IN (SELECT ev.id FROM entity_versions ev WHERE "
      "(SELECT COUNT(*) FROM entity_versions ev2 WHERE ev2.entity_type = ev.entity_type AND "
      "ev2.entity_id = ev.entity_id AND ev2.version > ev.version) >= 50)",
      "DELETE FROM entity_versions WHERE rowid IN (SELECT ev.rowid FROM entity_versions ev WHERE "
      "(SELECT COUNT(*) FROM entity_versions ev2 WHERE ev2.entity_type = ev.entity_type AND "
      "ev2.entity_id = ev.entity_id AND ev2.version > ev.version) >= 50)",
      "SELECT COUNT(*) FROM entity_versions ev WHERE "
      "(SELECT COUNT(*) FROM entity_versions ev2 WHERE ev2.entity_type = ev.entity_type AND "
      "ev2.entity_id = ev.entity_id AND ev2.version > ev.version) >= 50"};
  // Paired with forms by index, so a new form needs a label here and a wider DenseRange below. The
  // last form only counts, which separates the cost of finding the rows from that of deleting
  // them.
  const char* labels[] = {"rank", "correlated count (as the command runs it)", "correlated count by rowid",
                          "selection only, nothing deleted"};
  const char* sql = forms[state.range(0)];
  for (auto _ : state) {
    state.PauseTiming();
    // Refilled before every run, untimed, since a second delete on the pruned table would find
    // nothing to do.
    fill_versions(*c);
    state.ResumeTiming();
    check(c->exec(sql), "prune");
  }
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_PruneVersions)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
