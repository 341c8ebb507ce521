// Workload backup_500mb: a vault of about 500 MB. create_backup in its three
// phases (the VACUUM INTO copy, the page check with the table count, the
// SHA-256 stream) and restore_backup end to end, each measured against a
// plain copy of the same bytes in the same run (ratio = phase / copy), with
// the peak memory each adds (the hash streams, so it stays flat).
//
// BM_ReadBesideAutoBackup: the day's automatic backup of a 200 MB vault starts
// with the first screen after an unlock, and the person opens a customer
// 20 ms later. Both go through the host's threads as the page sends them;
// the figure is how long get_credentials (a customer's 500 credentials) waits
// then, against the same call alone in the same iteration: `extra_ms` is what
// the backup adds (goal at most 100 ms), `backup_s` how long the backup took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/backup/backup.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "dispatch/sync_lanes.hpp"
#include "json/answer_text.hpp"

namespace fs = std::filesystem;
using namespace brisel;
namespace backup = brisel::commands::backup;

namespace {

constexpr int kVaultMb = 500;
constexpr const char* kPassword = "Bench-Passwort-fuer-Backups-1!";

void check(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    std::abort();
  }
}

struct Fixture {
  fs::path dir;
  fs::path live;
  core::Key32 key = core::random_key();
};

// The vault, made once: 500 MB of documents, a field-key salt and canary.
const Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->dir = fs::temp_directory_path() / ("brisel-bench-backup-" + core::uuid_v4());
    fs::create_directories(fx->dir / "backups");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fixture().dir, ec);
    });
    fx->live = fx->dir / "brisel.db";
    auto c = db::create_vault_db(fx->live, fx->key);
    check(c ? Status{} : fail(c.error().text()), "create");
    std::array<std::uint8_t, core::kSaltLen> salt{};
    core::random_bytes(salt);
    check(c->execute("INSERT INTO settings (key, value) VALUES ('field_key_salt', ?1)", core::hex_encode(salt)), "salt");
    auto field_key = db::derive_field_key(kPassword, salt);
    check(field_key ? Status{} : fail(field_key.error().text()), "field key");
    check(db::write_field_key_canary(*c, *field_key), "canary");
    check(c->exec("INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')"), "tenant");
    check(c->exec("BEGIN"), "begin");
    check(c->execute("WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < ?1) "
                     "INSERT INTO documents (id, tenant_id, title, content_encrypted) "
                     "SELECT 'd' || v, 't', 'Dokument', randomblob(65536) FROM n",
                     kVaultMb * 16),
          "fill");
    check(c->exec("COMMIT"), "commit");
    check(c->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    return fx;
  }();
  return *f;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The floor: the same bytes copied by the file system.
double plain_copy_seconds(const fs::path& from) {
  const fs::path to = from.parent_path() / "plain-copy.bin";
  fs::remove(to);
  const auto t0 = std::chrono::steady_clock::now();
  fs::copy_file(from, to);
  const double s = seconds_since(t0);
  fs::remove(to);
  return s;
}

using bench::reset_peak_rss;
using bench::status_kib;

void BM_CreateBackupPhases(benchmark::State& state) {
  const auto& f = fixture();
  auto conn = db::open_vault_db(f.live, f.key);
  if (!conn) {
    state.SkipWithError(conn.error().text().c_str());
    return;
  }
  double copy = 0, verify = 0, hash = 0, floor = 0;
  std::int64_t peak_hash = 0, peak_all = 0;
  int i = 0;
  for (auto _ : state) {
    const fs::path target = f.dir / "backups" / ("bench-" + std::to_string(i++) + ".brisel-backup");
    floor += plain_copy_seconds(f.live);

    reset_peak_rss();
    const std::int64_t before = status_kib("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    check(conn->execute("VACUUM INTO ?1", target.string()), "vacuum into");
    copy += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    check(backup::verify_backup_file(*conn, target), "verify");
    verify += seconds_since(t0);
    peak_all = std::max(peak_all, status_kib("VmHWM:") - before);

    reset_peak_rss();
    const std::int64_t before_hash = status_kib("VmRSS:");
    t0 = std::chrono::steady_clock::now();
    auto sum = backup::backup_file_sha256(target);
    hash += seconds_since(t0);
    peak_hash = std::max(peak_hash, status_kib("VmHWM:") - before_hash);
    check(sum ? Status{} : fail(sum.error()), "hash");
    fs::remove(target);
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(f.live)) / 1e6;
  state.counters["plain_copy_s"] = floor / static_cast<double>(state.iterations());
  state.counters["copy_ratio"] = copy / floor;
  state.counters["check_ratio"] = verify / floor;
  state.counters["sha256_ratio"] = hash / floor;
  state.counters["copy_check_peak_rss_growth_kib"] = static_cast<double>(peak_all);
  state.counters["sha256_peak_rss_growth_kib"] = static_cast<double>(peak_hash);
}
BENCHMARK(BM_CreateBackupPhases)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RestoreBackup(benchmark::State& state) {
  const auto& f = fixture();
  const fs::path source = f.dir / "backups" / "restore-source.brisel-backup";
  {
    auto conn = db::open_vault_db(f.live, f.key);
    check(conn ? Status{} : fail(conn.error().text()), "open");
    fs::remove(source);
    check(conn->execute("VACUUM INTO ?1", source.string()), "source");
  }
  double restore = 0, floor = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    floor += plain_copy_seconds(source);
    reset_peak_rss();
    const std::int64_t before = status_kib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    check(backup::restore_backup_body(f.dir, source, f.key, kPassword, false), "restore");
    restore += seconds_since(t0);
    peak = std::max(peak, status_kib("VmHWM:") - before);
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(f.dir / "backups"))
      if (e.path().filename().string().starts_with("pre-restore-")) fs::remove(e.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new pre-restore name
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
  state.counters["plain_copy_s"] = floor / static_cast<double>(state.iterations());
  state.counters["restore_ratio"] = restore / floor;
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak);
}
BENCHMARK(BM_RestoreBackup)->Unit(benchmark::kMillisecond)->Iterations(2);

// A vault of about 200 MB (documents) with one customer of 500 credentials,
// its host threads and dispatcher, as the window has them.
struct UnlockedVault {
  bench::BenchVault v{"backup-wait"};
  TimerState timers;
  SyncServerState sync;
  dispatch::Dispatcher dispatcher{dispatch::Context{v.app, timers, sync}, dispatch::command_registry(), 4};
  dispatch::SyncLanes lanes;

  UnlockedVault() {
    v.exec("INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')");
    v.exec("BEGIN");
    check(v.conn().execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                           "INSERT INTO documents (id, tenant_id, title, content_encrypted) "
                           "SELECT 'd' || i, 't', 'Dokument', randomblob(65536) FROM n",
                           200 * 16),
          "fill");
    v.exec("COMMIT");
    for (int i = 0; i < 500; ++i) {
      Json in = {{"tenant_id", "t"},
                 {"name", "Zugang " + std::to_string(i)},
                 {"username", "admin"},
                 {"password", "Passwort-" + std::to_string(i) + "-Bench!"}};
      if (!ask("create_credential", {{"input", in}}).get()) std::abort();
    }
    v.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // Posts `cmd` to the host's threads; the future holds whether it succeeded.
  std::future<bool> ask(const std::string& cmd, Json args) {
    auto p = std::make_shared<std::promise<bool>>();
    auto f = p->get_future();
    lanes.post(dispatcher, dispatch::Request{cmd, std::move(args), false, [p, cmd](Result<Answer> r) {
                                               auto value = answered_value(std::move(r));
                                               if (!value)
                                                 std::fprintf(stderr, "%s: %s\n", cmd.c_str(), value.error().c_str());
                                               p->set_value(value && *value != Json(false));
                                             }});
    return f;
  }
};

void BM_ReadBesideAutoBackup(benchmark::State& bs) {
  UnlockedVault u;
  const Json open_customer = {{"tenantId", "t"}};
  double alone = 0, beside = 0, backup = 0;
  for (auto _ : bs) {
    alone += bench::seconds_of([&] { u.ask("get_credentials", open_customer).wait(); });
    // The day's backup is due again.
    u.v.exec("DELETE FROM settings WHERE key = 'last_auto_backup'");
    fs::remove_all(u.v.dir / "backups");
    const auto started = std::chrono::steady_clock::now();
    auto made = u.ask("check_auto_backup", Json::object());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double t = bench::seconds_of([&] { u.ask("get_credentials", open_customer).wait(); });
    beside += t;
    bs.SetIterationTime(t);
    if (!made.get()) std::abort();
    backup += seconds_since(started);
  }
  bench::report_ratio(bs, beside, alone);
  const double n = static_cast<double>(bs.iterations());
  bs.counters["extra_ms"] = (beside - alone) * 1e3 / n;
  bs.counters["backup_s"] = backup / n;
  bs.counters["file_MB"] = static_cast<double>(fs::file_size(u.v.dir / "brisel.db")) / 1e6;
}
BENCHMARK(BM_ReadBesideAutoBackup)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
