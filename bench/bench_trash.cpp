// Listing a trash of 10,000 encrypted entries and restoring a tenant with
// 5,000 trashed children, on a real vault; peak resident memory is reported
// as the counter peak_rss_mib.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>

#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/trash/restore.hpp"
#include "commands/trash/trash.hpp"
#include "db/vault_db.hpp"
#include "paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;

// Fills the trash table directly with encrypted JSON snapshots and times the commands that read
// them back. The listing fills its vault once and reads the same rows in each iteration. A restore
// changes the vault, so that benchmark rebuilds the rows each time with the clock paused. Memory
// is read after the loop as the peak of the whole process, set-up included.
double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

struct TrashVault : bench::BenchVault {
  TrashVault() : BenchVault("trash", {"attachments"}) {}
  // The trash row gets a fresh id of its own, apart from the entity's id. The payload is encrypted
  // with the key held in the app state.
  void add_trash(const std::string& type, const std::string& id, const std::string& snapshot) {
    auto payload = commands::encrypt_trash_payload(snapshot, key);
    if (!conn().execute("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES (?1, ?2, ?3, "
                        "?4, datetime('now', '+30 days'))",
                        core::uuid_v4(), type, id, *payload))
      std::abort();
  }
  // The id is pasted into the JSON unescaped, so it must hold no quotes or backslashes; "c42" is
  // fine. The password is encrypted here and again as part of the whole snapshot.
  std::string credential_snapshot(const std::string& id) {
    const std::string pw = core::hex_encode(*core::encrypt_bytes(core::bytes_of("password-1234"), key));
    return R"({"id":")" + id + R"(","tenant_id":"t1","name":"Credential )" + id +
           R"(","username":"admin","url":"https://example.test","password_encrypted":")" + pw +
           R"(","notes_encrypted":"","created_at":"2024-01-01 00:00:00","updated_at":"2024-01-01 00:00:00"})";
  }
};

void BM_GetTrash10k(benchmark::State& state) {
  TrashVault v;
  (void)v.conn().exec("BEGIN");
  for (int i = 0; i < 10'000; ++i) v.add_trash("credential", "c" + std::to_string(i), v.credential_snapshot("c" + std::to_string(i)));
  (void)v.conn().exec("COMMIT");
  for (auto _ : state) {
    auto listed = commands::get_trash(v.app);
    if (!listed || listed->size() != 10'000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_GetTrash10k)->Unit(benchmark::kMillisecond);

void BM_RestoreTenantWith5kChildren(benchmark::State& state) {
  TrashVault v;
  for (auto _ : state) {
    state.PauseTiming();
    (void)v.conn().exec("BEGIN");
    (void)v.conn().exec("DELETE FROM credentials; DELETE FROM tenants; DELETE FROM trash;");
    // The children carry tenant_id "t1", the id of the tenant trashed after them.
    for (int i = 0; i < 5'000; ++i) v.add_trash("credential", "c" + std::to_string(i), v.credential_snapshot("c" + std::to_string(i)));
    v.add_trash("tenant", "t1",
                R"({"id":"t1","name":"Acme","created_at":"2024-01-01 00:00:00","updated_at":"2024-01-01 00:00:00"})");
    (void)v.conn().exec("COMMIT");
    // The restore takes the trash row's random id, so it is looked up; the table was emptied
    // above, which leaves one tenant row to find.
    auto id = v.conn().prepare("SELECT id FROM trash WHERE entity_type = 'tenant'");
    (void)id->step();
    const std::string trash_id = *id->column_text(0);
    state.ResumeTiming();
    auto answer = commands::restore_from_trash(v.app, trash_id);
    if (!answer || *answer != "OK") state.SkipWithError("restore failed");
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_RestoreTenantWith5kChildren)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
