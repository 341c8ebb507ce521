// The unlock of a small vault end to end, through the dispatcher, against the
// Argon2 derivations it cannot avoid, measured in the same run.
//
// An unlock derives three times: the hash check of the master password, the
// key-encryption key that unwraps the database key, and the field key. The
// counters: derivations_ms is the mean time of those three run on their own
// with the same inputs, rest_pct the share of everything else (reading
// vault.json and lockout.json, opening SQLCipher, the canary, the login row,
// the session) relative to it. Derivations per command, for reference:
// set-up 3, unlock 3 (a wrong password 1), generate_recovery_key 4,
// unlock_with_recovery 1, create_vault 3, switch_vault 3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "dispatch/dispatcher.hpp"
#include "paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brisel;

constexpr const char* kPassword = "Korrekt-Pferd-Batterie-42!";

Result<Json> call(dispatch::Dispatcher& d, const std::string& cmd, Json args) {
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  dispatch::Request req{cmd, std::move(args), false, [&p](Result<Json> r) { p.set_value(std::move(r)); }};
  if (!d.invoke_handler(std::move(req))) return fail(dispatch::not_found_text(cmd));
  return f.get();
}

void BM_Unlock(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("brisel-bench-unlock-" + core::uuid_v4());
  fs::create_directories(dir);
  paths::set_data_dir_override(dir);
  AppState app;
  TimerState timers;
  SyncServerState sync;
  dispatch::Dispatcher d(dispatch::Context{app, timers, sync}, dispatch::command_registry(), 1);
  Json pw = Json::object();
  pw["password"] = kPassword;
  if (auto r = call(d, "setup_master_password", pw); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  // A small vault: a few settings beside the seeds.
  for (int i = 0; i < 20; ++i) {
    Json a = Json::object();
    a["key"] = "bench_" + std::to_string(i);
    a["value"] = std::string(64, 'x');
    (void)call(d, "set_setting", a);
  }
  (void)commands::close_vault_session(app);

  // The inputs of the three derivations, read once.
  const auto meta = *commands::auth::read_vault_json(dir);
  const std::string hash = meta["master_password_hash"];
  const auto kek_salt = *commands::auth::decode_salt(meta["key_derivation_salt"].get<std::string>(), "", "");
  std::string field_salt_hex;
  {
    auto key = commands::auth::verify_master_password(kPassword);
    auto conn = db::open_vault_db(dir / "brisel.db", *key);
    field_salt_hex = *db::get_or_create_field_key_salt(*conn);
  }
  const auto field_salt = *commands::auth::decode_salt(field_salt_hex, "", "");

  double unlock_s = 0, derive_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = call(d, "unlock", pw);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    (void)commands::close_vault_session(app);

    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(core::verify_password(core::bytes_of(kPassword), hash));
    benchmark::DoNotOptimize(core::derive_key(core::bytes_of(kPassword), kek_salt));
    benchmark::DoNotOptimize(db::derive_field_key(kPassword, field_salt));
    const auto t3 = std::chrono::steady_clock::now();

    const double u = std::chrono::duration<double>(t1 - t0).count();
    unlock_s += u;
    derive_s += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(u);
  }
  if (state.iterations() > 0 && derive_s > 0) {
    state.counters["derivations_ms"] = derive_s * 1000 / static_cast<double>(state.iterations());
    state.counters["rest_pct"] = (unlock_s - derive_s) / derive_s * 100;
  }
  paths::set_data_dir_override(std::nullopt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
