// get_tenants over 10,000 tenants, each with encrypted notes, contact e-mail
// and phone (three decryptions per row), and its parts: stepping the rows,
// reading them into answer objects, the decryptions alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/tenants/tenant_select.hpp"
#include "commands/tenants/tenants.hpp"
#include "db/vault_db.hpp"
#include "bench_vault.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

using bench::check;

// Builds the vault inside a static initialiser, so only the first call in the process inserts rows
// and its n fixes their number; a later call with another n would get the same vault back. Every
// benchmark here passes 10'000 and shares that one state.
AppState& vault_with_tenants(int n) {
  static AppState* state = [n] {
    auto conn = bench::new_vault_db("tenants");
    // The same key seals the three fields of each row and goes into the app state below, so what
    // is stored can be opened again through that state.
    const core::Key32 key = core::random_key();
    // One transaction around all inserts; without it SQLite would commit each row by itself and
    // the setup would take far longer.
    check(conn.exec("BEGIN"), "begin");
    auto st = conn.prepare(
        "INSERT INTO tenants (id, name, is_favorite, notes_encrypted, contact_email_encrypted, "
        "contact_phone_encrypted, city) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'Berlin')");
    check(st ? Status{} : fail(st.error()), "prepare");
    for (int i = 0; i < n; ++i) {
      const std::string id = core::uuid_v4();
      // The statement is prepared once and reused, and SQLite accepts new bindings only after a
      // reset.
      st->reset();
      st->bind_all(id, "Kunde " + std::to_string(i), i % 10 == 0 ? 1 : 0,
                   *core::encrypt_bytes(core::bytes_of("Notizen zum Kunden " + std::to_string(i)), key),
                   *core::encrypt_bytes(core::bytes_of("kontakt" + std::to_string(i) + "@example.com"), key),
                   *core::encrypt_bytes(core::bytes_of("+49 30 1234567"), key));
      check(st->run(), "insert");
    }
    check(conn.exec("COMMIT"), "commit");
    return &bench::app_state_of(std::move(conn), key);
  }();
  return *state;
}

void BM_GetTenants10k(benchmark::State& bs) {
  AppState& app = vault_with_tenants(10'000);
  for (auto _ : bs) {
    auto r = commands::get_tenants(app);
    if (!r || r->size() != 10'000) bs.SkipWithError("get_tenants failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetTenants10k)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_StepOnly10k(benchmark::State& bs) {
  AppState& app = vault_with_tenants(10'000);
  for (auto _ : bs) {
    // Held for the whole iteration, and declared before the statement so that the statement is
    // destroyed first.
    auto db = app.db.lock();
    // No column is read in the loop, so the figure holds preparing and stepping but no decryption.
    auto st = (**db)->prepare("SELECT id, name, notes_encrypted, contact_email_encrypted FROM tenants");
    int n = 0;
    while (*st->step()) ++n;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StepOnly10k)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
// The field decryptions alone, on the same process (a vault is open).
void BM_Decrypt30k(benchmark::State& bs) {
  // Called only to have the vault open; the blob below is sealed with a separate key.
  vault_with_tenants(10'000);
  const core::Key32 key = core::random_key();
  const auto blob = *core::encrypt_bytes(core::bytes_of("kontakt1@example.com"), key);
  // 30'000 is 10'000 rows times three encrypted fields, here one short blob opened repeatedly.
  for (auto _ : bs)
    for (int i = 0; i < 30'000; ++i) benchmark::DoNotOptimize(core::decrypt_bytes(blob, key));
}
BENCHMARK(BM_Decrypt30k)->Unit(benchmark::kMillisecond);
}  // namespace
namespace {
void BM_StepFull(benchmark::State& bs) {
  AppState& app = vault_with_tenants(10'000);
  for (auto _ : bs) {
    auto db = app.db.lock();
    // The same statement as in BM_StepRead, so the gap between the two is the cost of reading the
    // rows.
    auto st = (**db)->prepare(commands::tenant_select::kSql);
    int n = 0;
    while (*st->step()) ++n;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StepFull)->Unit(benchmark::kMillisecond);
void BM_StepRead(benchmark::State& bs) {
  AppState& app = vault_with_tenants(10'000);
  // Copied out before the loop, so taking this lock is not timed.
  const core::Key32 key = ***app.field_key.lock();
  for (auto _ : bs) {
    auto db = app.db.lock();
    auto st = (**db)->prepare(commands::tenant_select::kSql);
    int n = 0;
    while (*st->step()) n += commands::read_tenant_row(*st, key)->size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StepRead)->Unit(benchmark::kMillisecond);
}  // namespace
