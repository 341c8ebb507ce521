// "zabbix 5k resync": the write phase of a second Zabbix run of 5,000 hosts
// into a tenant holding those 5,000 synced items and 5,000 others — the span
// for which a run holds the vault's db lock (savepoint, every upsert,
// release). The floor is the same phase done with one lookup query per
// device, measured in the same iteration. Counters: `held_ms` (the goal is
// under 2,000), `floor_ms`, `ratio` (held / floor), and the peak heap bytes
// allocated during each phase (`peak_mib`, `floor_peak_mib`).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/integrations/integrations.hpp"
#include "db/vault_db.hpp"

namespace fs = std::filesystem;
using namespace brisel;
namespace integ = commands::integrations;

// Heap bytes in use and their peak since the last reset, for the whole process.
namespace {
// Atomic because allocations may come from any thread. Both counters are constant-initialised, so
// they are valid even for allocations made while other static objects are being constructed.
std::atomic<std::int64_t> g_in_use{0};
std::atomic<std::int64_t> g_peak{0};
// Counts the block's usable size rather than the requested one, because note_free can only ask for
// the former: a 10-byte request served by a 24-byte block adds 24 and later subtracts 24.
// fetch_add returns the old total, hence the second addition.
void note_alloc(void* p) {
  if (!p) return;
  const auto now = g_in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has recorded one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p) g_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
// Starts a new measurement with the peak equal to the bytes now in use. The caller subtracts the
// returned base: 40 MiB at the start and a peak of 55 MiB make 15 MiB for the phase.
std::int64_t reset_peak() {
  const auto base = g_in_use.load();
  g_peak.store(base);
  return base;
}
}  // namespace

// Replaces the global operator for the whole program, and the default array form forwards to it.
// Code that calls malloc directly is not counted. A request for zero bytes still has to yield a
// non-null pointer, so it asks for one.
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  // The size must be read before the block is freed.
  note_free(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  note_free(p);
  std::free(p);
}

namespace {

constexpr int kDevices = 5'000;

void check(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    std::abort();
  }
}

// The same i gives the same device on each call, which lets a later run find the items of the
// first. host(260) has id 10260 and address 10.0.1.10.
integ::RmmDevice host(int i) {
  const std::string id = std::to_string(10'000 + i);
  nlohmann::json meta = {{"hostid", id}, {"host", "host-" + id}, {"name", "Host " + id},
                         {"interfaces", nlohmann::json::array({{{"ip", "10.0." + std::to_string(i / 250) + "." +
                                                                          std::to_string(i % 250)}}})}};
  return integ::map_zabbix_host(meta).value();
}

// Tenant "t" with the synced items of a first run and as many items of its own.
db::Connection& filled_vault() {
  static db::Connection* conn = [] {
    static const fs::path dir = fs::temp_directory_path() / ("brisel-bench-rmm-" + core::uuid_v4());
    fs::create_directories(dir);
    // Registered after dir is constructed, so the handler runs before dir is destroyed and can
    // still use its path.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    auto c = db::create_vault_db(dir / "brisel.db", core::random_key());
    if (!c) std::abort();
    check(c->exec("INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')"), "tenant");
    check(c->exec("BEGIN"), "begin");
    // These items get random sync ids, so they match no Zabbix device and only enlarge the tenant
    // that the lookups search.
    auto own = c->prepare("INSERT INTO infrastructure (id, tenant_id, type, name, details_json, sync_id) "
                          "VALUES (?1, 't', 'server', ?2, '{\"pos_x\":1}', ?3)");
    check(own ? Status{} : fail(own.error()), "prepare");
    for (int i = 0; i < kDevices; ++i) {
      own->reset();
      own->bind_all(core::uuid_v4(), "Eigenes Geraet " + std::to_string(i), core::uuid_v4());
      check(own->run(), "own item");
    }
    std::vector<integ::RmmDevice> first;
    for (int i = 0; i < kDevices; ++i) first.push_back(host(i));
    integ::RmmCounters counters;
    check(integ::upsert_synced_device(*c, "zabbix", "t", first, counters), "first run");
    check(c->exec("COMMIT"), "commit");
    // All devices must have been new here, since the measured phases expect to find every one and
    // only update it.
    if (counters.created != kDevices) std::abort();
    return new db::Connection(std::move(*c));
  }();
  return *conn;
}

// The straightforward form: one lookup query per device.
Status upsert_one_lookup_per_device(db::Connection& conn, const std::vector<integ::RmmDevice>& devices,
                                    integ::RmmCounters& counters) {
  // Prepared once and reset for each device, so the floor pays for 5,000 executions of the lookup
  // but a single preparation.
  BRISEL_TRY(auto find, conn.prepare("SELECT id, details_json FROM infrastructure WHERE tenant_id = ?1 AND "
                                     "sync_id = ?2 LIMIT 1"));
  for (const auto& d : devices) {
    find.reset();
    find.bind_all("t", "rmm:zabbix:" + d.external_id);
    BRISEL_TRY(bool row, find.step());
    // There is no insert path: this form works only on a tenant that already holds all the
    // devices.
    if (!row) return fail("missing item");
    const std::string id = *find.column_text(0);
    BRISEL_TRY(auto details, integ::merge_details_json(find.column_text(1), d, "zabbix"));
    BRISEL_CHECK(conn.execute("UPDATE infrastructure SET details_json = ?1, updated_at = datetime('now') WHERE id = ?2",
                              details, id));
    ++counters.updated;
  }
  return {};
}

// Runs one form of the upsert and returns its seconds and its peak heap growth in bytes. Both
// forms pass through here, so they share the same savepoint, checks and clock. No transaction is
// open at this point, so releasing the savepoint also commits, and that cost falls within the
// measured time.
template <class Upsert>
std::pair<double, std::int64_t> write_phase(db::Connection& conn, const std::vector<integ::RmmDevice>& devices,
                                            Upsert upsert) {
  const auto base = reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  {
    auto sp = db::Savepoint::begin(conn, "rmm_sync");
    check(sp ? Status{} : fail(sp.error()), "savepoint");
    integ::RmmCounters counters;
    check(upsert(conn, devices, counters), "upsert");
    check(sp->commit(), "release");
    // Any device created instead of updated would make the two forms do different work, so the run
    // aborts.
    if (counters.updated != kDevices) std::abort();
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {s, g_peak.load() - base};
}

void BM_ZabbixResync5k(benchmark::State& bs) {
  db::Connection& conn = filled_vault();
  // Built before the loop, so neither the time nor the memory of the device list counts towards a
  // phase.
  std::vector<integ::RmmDevice> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(host(i));
  double held = 0, floor = 0;
  std::int64_t peak = 0, floor_peak = 0;
  for (auto _ : bs) {
    const auto [s, p] = write_phase(conn, devices, [](db::Connection& c, const auto& d, integ::RmmCounters& n) {
      return integ::upsert_synced_device(c, "zabbix", "t", d, n);
    });
    // Runs on the rows the first phase has just updated. Neither phase adds or removes items, so
    // the tenant keeps its 10,000 across iterations.
    const auto [fs_, fp] = write_phase(conn, devices, upsert_one_lookup_per_device);
    held += s;
    floor += fs_;
    // Times are summed for a mean, while memory keeps the highest peak of any iteration.
    peak = std::max(peak, p);
    floor_peak = std::max(floor_peak, fp);
    bs.SetIterationTime(s);
  }
  const double n = static_cast<double>(bs.iterations());
  bs.counters["held_ms"] = held * 1e3 / n;
  bs.counters["floor_ms"] = floor * 1e3 / n;
  bs.counters["ratio"] = held / floor;
  bs.counters["peak_mib"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  bs.counters["floor_peak_mib"] = static_cast<double>(floor_peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ZabbixResync5k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
