// kb_list_10k: the knowledge-base listing of one tenant with 10,000 articles,
// one decryption each for its preview. Reported as a ratio against a floor
// measured in the same iteration: 10,000 bare AES-GCM decryptions of the same
// sealed contents. `ms` is the time per listing (goal: under 300 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/kb/kb.hpp"
#include "db/vault_db.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

constexpr int kArticles = 10'000;

using bench::check;
using bench::seconds_of;

struct Filled {
  AppState* state;
  core::Key32 key;
  std::vector<std::vector<std::uint8_t>> sealed;  // the stored contents, for the floor
};

// One tenant with kArticles articles of about 1 KB of content each.
Filled& filled_vault() {
  static Filled* filled = [] {
    auto conn = bench::new_vault_db("kb");
    auto* f = new Filled{nullptr, core::random_key(), {}};
    check(conn.exec("BEGIN"), "begin");
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde')"), "tenant");
    auto ins = conn.prepare(
        "INSERT INTO kb_articles (id, tenant_id, title, content_encrypted, tags, version, sync_id) "
        "VALUES (?1, 't1', ?2, ?3, 'netz, vpn', 1, ?4)");
    check(ins ? Status{} : fail("prepare"), "prepare");
    for (int i = 0; i < kArticles; ++i) {
      std::string content = "Anleitung " + std::to_string(i) + ": ";
      while (content.size() < 1'024) content += "Schritt für Schritt einrichten, prüfen und dokumentieren. ";
      auto sealed = core::encrypt_bytes(core::bytes_of(content), f->key);
      if (!sealed) std::abort();
      ins->reset();
      ins->bind_all(core::uuid_v4(), "Artikel " + std::to_string(i), *sealed, core::uuid_v4());
      check(ins->run(), "article");
      f->sealed.push_back(std::move(*sealed));
    }
    check(conn.exec("COMMIT"), "commit");
    f->state = &bench::app_state_of(std::move(conn), f->key);
    return f;
  }();
  return *filled;
}

void BM_KbList10k(benchmark::State& bs) {
  Filled& f = filled_vault();
  const std::optional<std::string> tenant = "t1";
  double listing = 0;
  double floor = 0;
  for (auto _ : bs) {
    const double l = seconds_of([&] {
      auto r = commands::get_kb_articles(*f.state, tenant);
      if (!r || r->size() != static_cast<std::size_t>(kArticles)) bs.SkipWithError("listing failed");
      benchmark::DoNotOptimize(r);
    });
    floor += seconds_of([&] {
      for (const auto& blob : f.sealed) benchmark::DoNotOptimize(core::decrypt_bytes(blob, f.key));
    });
    listing += l;
    bs.SetIterationTime(l);
  }
  bench::report_ratio(bs, listing, floor);
}
BENCHMARK(BM_KbList10k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
