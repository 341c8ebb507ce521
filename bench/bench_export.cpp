// export_large: the export document of a large vault (search_large.hpp),
// every section chosen, secrets in clear, all tenants.
//   export_data: the build and its JSON text, against a floor of parsing and
//   dumping that same text again (the least any export of it costs), and the
//   peak resident memory the build adds per byte of JSON text.
//   export_data_encrypted: the time beyond one Argon2id derivation and one
//   AES-GCM pass over the same text, both measured here; the figure
//   beyond_vs_export compares it with export_data's own time.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_vault.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/export/export.hpp"
#include "search_large.hpp"

using namespace brisel;
namespace exports = brisel::commands::exports;

namespace {

constexpr std::string_view kPassword = "Export-Passwort-2026";

bench::BenchVault& filled_vault() {
  static bench::BenchVault* vault = [] {
    auto* v = new bench::BenchVault("export", {"exports"});
    bench::fill_search_large(v->conn(), v->key);
    return v;
  }();
  return *vault;
}

exports::ExportOptions everything() {
  exports::ExportOptions o;
  o.include_credentials = o.include_licenses = o.include_contracts = true;
  o.include_infrastructure = o.include_documents = o.include_time_entries = true;
  o.include_tickets = o.include_audit_log = true;
  o.passwords_mode = "cleartext";
  return o;
}

void BM_ExportLarge(benchmark::State& bs) {
  bench::BenchVault& vault = filled_vault();
  const auto options = everything();
  double export_s = 0, floor_s = 0, encrypted_s = 0, kdf_aes_s = 0;
  double json_bytes = 0, peak_kib = 0;
  for (auto _ : bs) {
    std::string text;
    bench::reset_peak_rss();
    const auto rss_before = bench::status_kib("VmRSS:");
    export_s += bench::seconds_of([&] {
      auto doc = exports::export_data(vault.app, options);
      if (!doc) std::abort();
      text = doc->dump();
    });
    peak_kib += static_cast<double>(bench::status_kib("VmHWM:") - rss_before);
    json_bytes = static_cast<double>(text.size());
    floor_s += bench::seconds_of([&] {
      auto again = Json::parse(text).dump();
      benchmark::DoNotOptimize(again);
    });

    std::string written;
    encrypted_s += bench::seconds_of([&] {
      auto path = exports::export_data_encrypted(vault.app, options, kPassword);
      if (!path) std::abort();
      written = path->get<std::string>();
    });
    std::filesystem::remove(written);
    kdf_aes_s += bench::seconds_of([&] {
      std::array<std::uint8_t, core::kSaltLen> salt{};
      core::random_bytes(salt);
      auto key = core::derive_key(core::bytes_of(kPassword), salt);
      if (!key) std::abort();
      auto sealed = core::encrypt_bytes(core::bytes_of(text), *key);
      if (!sealed) std::abort();
      benchmark::DoNotOptimize(sealed->data());
    });
  }
  bench::report_ratio(bs, export_s, floor_s);
  const double n = static_cast<double>(bs.iterations());
  bs.counters["json_mb"] = json_bytes / 1e6;
  bs.counters["peak_rss_mb"] = peak_kib / n / 1024;
  bs.counters["rss_per_json_byte"] = json_bytes > 0 ? peak_kib / n * 1024 / json_bytes : 0;
  const double beyond = encrypted_s - kdf_aes_s;
  bs.counters["encrypted_ms"] = encrypted_s * 1e3 / n;
  bs.counters["kdf_aes_ms"] = kdf_aes_s * 1e3 / n;
  bs.counters["beyond_ms"] = beyond * 1e3 / n;
  bs.counters["beyond_vs_export"] = export_s > 0 ? beyond / export_s : 0;
}

BENCHMARK(BM_ExportLarge)->Name("export_large")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
