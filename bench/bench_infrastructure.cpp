// Infrastructure: the item delete with many connections, and the listing of a
// large tenant with sealed notes. Each reports a ratio against a floor
// measured in the same iteration:
//   BM_DeleteInfrastructure: an item with 1,000 connections (half of them in
//     each direction) against an item with 1 connection; `ms` is the big one,
//     `pages_written` the pages its commit writes (WAL frames; the checkpoint,
//     which runs after the answer, not counted).
//   BM_GetInfrastructure: one tenant with 5,000 items carrying notes against
//     a tenant with 5,000 items without (goal: under 100 ms for the first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sqlite3.h>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/infrastructure/infrastructure.hpp"
#include "db/vault_db.hpp"
#include "dispatch/dispatcher.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

constexpr int kItems = 5'000;
constexpr int kConnections = 1'000;

using bench::check;
using bench::seconds_of;

// Tenants "noted" and "plain" with kItems items each, and tenant "links" with
// one hub item that the deleted items connect to.
AppState& filled_vault() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("infra");
    const core::Key32 key = core::random_key();
    check(conn.exec("BEGIN"), "begin");
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('noted', 'Mit Notizen'), ('plain', 'Ohne Notizen'), "
                     "('links', 'Verbindungen')"),
          "tenants");
    check(conn.exec("INSERT INTO infrastructure (id, tenant_id, type, name) VALUES ('hub', 'links', 'switch', 'Hub')"),
          "hub");
    auto ins = conn.prepare(
        "INSERT INTO infrastructure (id, tenant_id, type, name, provider, details_json, technologies, expires_at, "
        "notes_encrypted) VALUES (?1, ?2, 'server', ?3, 'Hetzner', '{\"ip_address\":\"10.0.0.1\"}', 'nginx, PHP', "
        "?4, ?5)");
    check(ins ? Status{} : fail("prepare"), "prepare");
    const std::string note = "Rack A3, Wartungsfenster Dienstag 22 Uhr, Ansprechpartner Herr Meier.";
    for (const char* tenant : {"noted", "plain"}) {
      const bool noted = std::string_view(tenant) == "noted";
      for (int i = 0; i < kItems; ++i) {
        std::optional<std::vector<std::uint8_t>> sealed;
        if (noted) sealed = *core::encrypt_bytes(core::bytes_of(note), key);
        ins->reset();
        ins->bind_all(core::uuid_v4(), tenant, "Server " + std::to_string(i),
                      "2027-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28), sealed);
        check(ins->run(), "item");
      }
    }
    check(conn.exec("COMMIT"), "commit");
    return &bench::app_state_of(std::move(conn), key);
  }();
  return *state;
}

// A new item of tenant "links" with `n` connections to and from the hub.
std::string item_with_connections(AppState& app, int n) {
  const std::string id = core::uuid_v4();
  auto guard = app.db.lock();
  db::Connection& conn = ***guard;
  check(conn.exec("BEGIN"), "begin");
  auto item = conn.prepare("INSERT INTO infrastructure (id, tenant_id, type, name) VALUES (?1, 'links', 'server', ?2)");
  auto link = conn.prepare(
      "INSERT INTO infra_connections (id, tenant_id, from_id, to_id, connection_type, label) "
      "VALUES (?1, 'links', ?2, ?3, 'ethernet', ?4)");
  check(item && link ? Status{} : fail("prepare"), "prepare");
  item->bind_all(id, "Item " + id.substr(0, 8));
  check(item->run(), "item");
  for (int i = 0; i < n; ++i) {
    link->reset();
    const bool out = i % 2 == 0;
    link->bind_all(core::uuid_v4(), out ? id : std::string("hub"), out ? std::string("hub") : id,
                   "Port " + std::to_string(i));
    check(link->run(), "connection");
  }
  check(conn.exec("COMMIT"), "commit");
  return id;
}

// The pages the connection's cache wrote out since the last call.
double pages_written_since(AppState& app) {
  auto guard = app.db.lock();
  int now = 0, high = 0;
  sqlite3_db_status((***guard).handle(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, /*reset=*/1);
  return now;
}

void BM_DeleteInfrastructure(benchmark::State& bs) {
  AppState& app = filled_vault();
  double big = 0;
  double small = 0;
  double pages = 0;
  for (auto _ : bs) {
    const std::string many = item_with_connections(app, kConnections);
    const std::string one = item_with_connections(app, 1);
    dispatch::upkeep_after_answer(app);
    pages_written_since(app);
    const double b = seconds_of([&] {
      if (!commands::delete_infrastructure(app, many)) bs.SkipWithError("delete failed");
    });
    pages += pages_written_since(app);
    dispatch::upkeep_after_answer(app);
    small += seconds_of([&] {
      if (!commands::delete_infrastructure(app, one)) bs.SkipWithError("delete failed");
    });
    dispatch::upkeep_after_answer(app);
    big += b;
    bs.SetIterationTime(b);
  }
  bench::report_ratio(bs, big, small);
  bs.counters["pages_written"] = pages / static_cast<double>(bs.iterations());
}
BENCHMARK(BM_DeleteInfrastructure)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GetInfrastructure(benchmark::State& bs) {
  AppState& app = filled_vault();
  double with = 0;
  double without = 0;
  for (auto _ : bs) {
    const double w = seconds_of([&] {
      auto r = commands::get_infrastructure(app, "noted");
      if (!r || r->size() != static_cast<std::size_t>(kItems)) bs.SkipWithError("listing failed");
      benchmark::DoNotOptimize(r);
    });
    without += seconds_of([&] {
      auto r = commands::get_infrastructure(app, "plain");
      if (!r || r->size() != static_cast<std::size_t>(kItems)) bs.SkipWithError("listing failed");
      benchmark::DoNotOptimize(r);
    });
    with += w;
    bs.SetIterationTime(w);
  }
  bench::report_ratio(bs, with, without);
}
BENCHMARK(BM_GetInfrastructure)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
