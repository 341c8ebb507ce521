// The unlock of a small vault end to end, through the dispatcher, against the
// Argon2 derivations it cannot avoid, measured in the same run.
//
// An unlock derives three times: the hash check of the master password, the
// key-encryption key that unwraps the database key, and the field key. The
// counters: derivations_ms is the mean time of those three run on their own
// with the same inputs, rest_pct the share of everything else (reading
// vault.json and lockout.json, opening SQLCipher, the canary, the login row,
// the session) relative to it; x_derivations the unlock against them (the
// check and the key-encryption key run at once, the field key after them,
// beside the rest of the database's opening and in the memory of one of the
// two), also in processor time; peak_rss_growth_mib the most resident memory an unlock
// added (two Argon2id instances of 64 MiB at once). Derivations per command, for reference:
// set-up 3, unlock 3 (a wrong password 1), generate_recovery_key 4,
// unlock_with_recovery 1, create_vault 3, switch_vault 3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "bench_vault.hpp"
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
  dispatch::Request req{cmd, std::move(args), false,
                        [&p](Result<Answer> r) { p.set_value(answered_value(std::move(r))); }};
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

  double unlock_s = 0, derive_s = 0, unlock_cpu = 0, derive_cpu = 0;
  std::int64_t growth = 0;
  for (auto _ : state) {
    Result<Json> r = fail(std::string());
    double u = 0;
    bench::reset_peak_rss();
    const std::int64_t before = bench::status_kib("VmRSS:");
    unlock_cpu += bench::cpu_seconds_of([&] { u = bench::seconds_of([&] { r = call(d, "unlock", pw); }); });
    growth = std::max(growth, bench::status_kib("VmHWM:") - before);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    (void)commands::close_vault_session(app);

    derive_cpu += bench::cpu_seconds_of([&] {
      derive_s += bench::seconds_of([&] {
        benchmark::DoNotOptimize(core::verify_password(core::bytes_of(kPassword), hash));
        benchmark::DoNotOptimize(core::derive_key(core::bytes_of(kPassword), kek_salt));
        benchmark::DoNotOptimize(db::derive_field_key(kPassword, field_salt));
      });
    });
    unlock_s += u;
    state.SetIterationTime(u);
  }
  if (state.iterations() > 0 && derive_s > 0) {
    state.counters["derivations_ms"] = derive_s * 1000 / static_cast<double>(state.iterations());
    state.counters["rest_pct"] = (unlock_s - derive_s) / derive_s * 100;
    bench::report_ratio(state, "x_derivations", unlock_s, derive_s);
    bench::report_ratio(state, "x_derivations_cpu", unlock_cpu, derive_cpu);
    state.counters["peak_rss_growth_mib"] = static_cast<double>(growth) / 1024.0;
  }
  paths::set_data_dir_override(std::nullopt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
