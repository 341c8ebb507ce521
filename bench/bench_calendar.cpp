// The expiry calendar and the insights over a large vault (workload
// calendar_large: 50,000 credentials, 10,000 licences, 5,000 contracts,
// 20,000 infrastructure items, 10,000 tickets, 10,000 trash rows over 200
// tenants). The shell asks both every minute and synchronous commands run
// one after another, so a slow call holds up every command behind it.
//
// Each reports `ms` per call and a ratio against a floor measured in the
// same iteration: the bare scan, the same columns selected and read as text
// without any date work, sorting or answer building, on the connection the
// command reads from (the vault's read connection, whose pages are read and
// decrypted afresh as after any write). `warm_ratio` is the call against the
// same scan on the vault connection, whose large page cache holds the pages
// decrypted from the scan before; `cpu_ratio` the call against the floor in
// processor time.
//
// BM_CommandBesidePolls fires both polls and then an interactive command
// (get_tenants, decrypt_password) through the host's threads, as the shell
// and a click do, and reports the command's wait against the same command
// alone in the same iteration: `extra_ms` is what the polls add (goal at
// most 20 ms). BM_CommandBehindPollsOneThread is the same on one thread for
// every synchronous command, the arrangement before the read thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/calendar/calendar.hpp"
#include "commands/core/vault_reads.hpp"
#include "commands/insights/insights.hpp"
#include "commands/trash/trash.hpp"
#include "dates/clock.hpp"
#include "db/vault_db.hpp"
#include "dispatch/sync_lanes.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

constexpr int kTenants = 200;
constexpr int kCredentials = 50'000;
constexpr int kLicenses = 10'000;
constexpr int kContracts = 5'000;
constexpr int kInfrastructure = 20'000;
constexpr int kTickets = 10'000;
constexpr int kTrash = 10'000;

using bench::check;
using bench::seconds_of;

std::string tenant_of(int i) { return "t" + std::to_string(i % kTenants); }

// A date spread over some four years around today, in the stored forms.
std::string spread_date(int i) {
  const auto day = dates::CivilDate::from_days(dates::local_today().days() + std::chrono::days(i % 1500 - 500));
  return day->iso_text();
}

AppState& large_vault() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("calendar");
    const core::Key32 key = core::random_key();
    check(conn.exec("BEGIN"), "begin");
    {
      auto st = conn.prepare("INSERT INTO tenants (id, name) VALUES (?1, ?2)");
      for (int i = 0; i < kTenants; ++i) {
        st->reset();
        st->bind_all(tenant_of(i), "Kunde " + std::to_string(i));
        check(st->run(), "tenant");
      }
    }
    {
      auto st = conn.prepare(
          "INSERT INTO credentials (id, tenant_id, name, url, username, strength, password_changed_at, rotation_days, "
          "last_used) VALUES (?1, ?2, ?3, ?4, 'admin', ?5, ?6, ?7, ?8)");
      for (int i = 0; i < kCredentials; ++i) {
        st->reset();
        // Every 500th URL repeats, a tenth rotate, a share are weak, old or idle.
        st->bind_all(core::uuid_v4(), tenant_of(i), "Zugang " + std::to_string(i),
                     "https://host" + std::to_string(i % 49'900) + ".example", i % 100, spread_date(i) + " 08:00:00",
                     i % 10 == 0 ? 90 : 0, spread_date(i * 7));
        check(st->run(), "credential");
      }
    }
    {
      auto st = conn.prepare(
          "INSERT INTO licenses (id, tenant_id, software_name, expires_at, cost, cost_interval) VALUES "
          "(?1, ?2, ?3, ?4, 12.5, ?5)");
      for (int i = 0; i < kLicenses; ++i) {
        st->reset();
        st->bind_all(core::uuid_v4(), tenant_of(i), "Software " + std::to_string(i), spread_date(i),
                     i % 2 ? "monthly" : "yearly");
        check(st->run(), "licence");
      }
    }
    {
      auto st = conn.prepare(
          "INSERT INTO contracts (id, tenant_id, title, start_date, duration_months, next_cancellation_date) VALUES "
          "(?1, ?2, ?3, ?4, 12, ?5)");
      for (int i = 0; i < kContracts; ++i) {
        st->reset();
        std::optional<std::string> deadline;
        if (i % 2) deadline = spread_date(i);
        st->bind_all(core::uuid_v4(), tenant_of(i), "Vertrag " + std::to_string(i), spread_date(i * 3), deadline);
        check(st->run(), "contract");
      }
    }
    {
      auto st = conn.prepare("INSERT INTO infrastructure (id, tenant_id, name, type, expires_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      for (int i = 0; i < kInfrastructure; ++i) {
        st->reset();
        const char* type = i % 3 == 0 ? "domain" : i % 3 == 1 ? "ssl" : "server";
        st->bind_all(core::uuid_v4(), tenant_of(i), "Gerät " + std::to_string(i), type, spread_date(i));
        check(st->run(), "infrastructure");
      }
    }
    {
      auto st = conn.prepare(
          "INSERT INTO tickets (id, tenant_id, subject, status, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      for (int i = 0; i < kTickets; ++i) {
        st->reset();
        const char* status = i % 4 == 0 ? "open" : i % 4 == 1 ? "in_progress" : i % 4 == 2 ? "waiting" : "closed";
        st->bind_all(core::uuid_v4(), tenant_of(i), "Ticket " + std::to_string(i), status,
                     spread_date(i) + " 09:00:00");
        check(st->run(), "ticket");
      }
    }
    {
      auto st = conn.prepare(
          "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES (?1, 'credential', ?2, ?3, ?4)");
      for (int i = 0; i < kTrash; ++i) {
        st->reset();
        const std::string id = core::uuid_v4();
        auto payload = commands::encrypt_trash_payload(R"({"id":")" + id + R"(","name":"Alt"})", key);
        st->bind_all(core::uuid_v4(), id, *payload, spread_date(i) + " 10:00:00");
        check(st->run(), "trash");
      }
    }
    check(conn.exec("COMMIT"), "commit");
    return &bench::app_state_of(std::move(conn), key);
  }();
  return *state;
}

using Statements = std::initializer_list<const char*>;

// Every column of the statements read as text, nothing else done with them.
std::size_t scan_on(db::Connection& conn, Statements statements) {
  std::size_t bytes = 0;
  for (const char* sql : statements) {
    auto st = conn.prepare(sql);
    if (!st) std::abort();
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      for (int c = 0; c < st->column_count(); ++c) bytes += st->column_text(c).value_or("").size();
    }
  }
  return bytes;
}

// The scan where the commands read: the vault's read connection.
std::size_t bare_scan(AppState& app, Statements statements) {
  std::size_t bytes = 0;
  const Status read = commands::read_open_vault(app, [&](db::Connection& conn) -> Status {
    bytes = scan_on(conn, statements);
    return {};
  });
  if (!read) std::abort();
  return bytes;
}

// The scan on the vault connection and its warm page cache.
std::size_t warm_scan(AppState& app, Statements statements) {
  auto db = lock_vault_db(app);
  if (!db) std::abort();
  return scan_on(db->conn, statements);
}

bool answer_is_empty(const Json& answer) { return answer.empty(); }
bool answer_is_empty(const Answer& answer) { return answer.is_text() ? answer.text().empty() : answer.value().empty(); }

template <class Call>
void against_floor(benchmark::State& bs, Call call, Statements floor) {
  AppState& app = large_vault();
  double timed = 0;
  double bare = 0;
  double warm = 0;
  double call_cpu = 0;
  double bare_cpu = 0;
  for (auto _ : bs) {
    double t = 0;
    call_cpu += bench::cpu_seconds_of([&] {
      t = seconds_of([&] {
        auto r = call(app);
        if (!r || answer_is_empty(*r)) bs.SkipWithError("the call failed");
        benchmark::DoNotOptimize(r);
      });
    });
    bare_cpu +=
        bench::cpu_seconds_of([&] { bare += seconds_of([&] { benchmark::DoNotOptimize(bare_scan(app, floor)); }); });
    warm += seconds_of([&] { benchmark::DoNotOptimize(warm_scan(app, floor)); });
    timed += t;
    bs.SetIterationTime(t);
  }
  bench::report_ratio(bs, timed, bare);
  bs.counters["warm_ratio"] = warm > 0 ? timed / warm : 0;
  // The same in processor time: on a loaded machine the steadier figure.
  bs.counters["cpu_ratio"] = bare_cpu > 0 ? call_cpu / bare_cpu : 0;
}

void BM_ExpiryCalendar(benchmark::State& bs) {
  against_floor(bs, [](AppState& app) { return commands::get_expiry_calendar(app, true); },
                {"SELECT l.id, l.software_name, l.expires_at, t.name, t.id FROM licenses l JOIN tenants t ON "
                 "l.tenant_id = t.id WHERE l.expires_at IS NOT NULL",
                 "SELECT c.id, c.title, c.next_cancellation_date, t.name, t.id, c.start_date, c.duration_months FROM "
                 "contracts c JOIN tenants t ON c.tenant_id = t.id",
                 "SELECT i.id, i.name, i.expires_at, t.name, t.id, i.type FROM infrastructure i JOIN tenants t ON "
                 "i.tenant_id = t.id WHERE i.expires_at IS NOT NULL",
                 "SELECT c.id, c.name, c.password_changed_at, c.rotation_days, t.name, t.id FROM credentials c JOIN "
                 "tenants t ON c.tenant_id = t.id WHERE c.rotation_days > 0 AND c.password_changed_at IS NOT NULL",
                 "SELECT id, entity_type, entity_data, expires_at FROM trash",
                 "SELECT tk.id, tk.subject, tk.updated_at, t.name, tk.tenant_id, tk.status FROM tickets tk LEFT JOIN "
                 "tenants t ON tk.tenant_id = t.id WHERE tk.status IN ('open', 'in_progress', 'waiting')"});
}
BENCHMARK(BM_ExpiryCalendar)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Insights(benchmark::State& bs) {
  against_floor(bs, [](AppState& app) { return commands::get_insights(app); },
                {"SELECT c.id, c.name, c.strength, c.password_changed_at, c.last_used, c.url, c.username, "
                 "c.rotation_days, t.name, t.id FROM credentials c JOIN tenants t ON c.tenant_id = t.id",
                 "SELECT l.id, l.software_name, l.expires_at, l.cost, l.cost_interval, t.name, t.id FROM licenses l "
                 "JOIN tenants t ON l.tenant_id = t.id",
                 "SELECT c.id, c.title, c.next_cancellation_date, c.cost, t.name, t.id FROM contracts c JOIN tenants t "
                 "ON c.tenant_id = t.id"});
}
BENCHMARK(BM_Insights)->UseManualTime()->Unit(benchmark::kMillisecond);

// The commands of the product over the large vault, as the host runs them.
struct Host {
  AppState& app = large_vault();
  TimerState timers;
  SyncServerState sync;
  dispatch::Context ctx{app, timers, sync};
  dispatch::Dispatcher dispatcher{ctx, dispatch::command_registry(), 2};
  std::string credential_id;

  Host() {
    Json in = Json::object();
    in["tenant_id"] = tenant_of(0);
    in["name"] = "VPN Zentrale";
    in["password"] = "Benchmark-Passwort-1!";
    auto created = call_now("create_credential", {{"input", in}});
    credential_id = created["id"].get<std::string>();
  }
  Json call_now(const std::string& cmd, Json args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    if (!dispatcher.invoke_handler(dispatch::Request{
            cmd, std::move(args), false, [&p](Result<Answer> r) { p.set_value(answered_value(std::move(r))); }}))
      std::abort();
    auto r = f.get();
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", cmd.c_str(), r.error().c_str());
      std::abort();
    }
    return *r;
  }
  // Posts `cmd` through `post`; the future is ready when it has answered.
  template <class Post>
  std::future<void> fire(Post&& post, const std::string& cmd, Json args) {
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    post(dispatch::Request{cmd, std::move(args), false, [p, cmd](Result<Answer> r) {
                             if (!r) std::fprintf(stderr, "%s: %s\n", cmd.c_str(), r.error().c_str());
                             p->set_value();
                           }});
    return f;
  }
};

Host& shared_host() {
  static Host* host = new Host;
  return *host;
}

template <class Post>
void command_beside_polls(benchmark::State& bs, Post post) {
  Host& host = shared_host();
  const Json interactive_args = bs.range(0) == 0 ? Json::object() : Json{{"id", host.credential_id}};
  const std::string interactive = bs.range(0) == 0 ? "get_tenants" : "decrypt_password";
  bs.SetLabel(interactive);
  double alone = 0;
  double beside = 0;
  for (auto _ : bs) {
    alone += seconds_of([&] { host.fire(post, interactive, interactive_args).wait(); });
    // The shell's two polls, and the click that comes right after them.
    auto insights = host.fire(post, "get_insights", Json::object());
    auto calendar = host.fire(post, "get_expiry_calendar", Json{{"includeTrash", false}});
    const double t = seconds_of([&] { host.fire(post, interactive, interactive_args).wait(); });
    beside += t;
    bs.SetIterationTime(t);
    insights.wait();
    calendar.wait();
  }
  bench::report_ratio(bs, beside, alone);
  bs.counters["extra_ms"] = (beside - alone) * 1e3 / static_cast<double>(bs.iterations());
}

void BM_CommandBesidePolls(benchmark::State& bs) {
  static dispatch::SyncLanes lanes;
  command_beside_polls(bs, [](dispatch::Request&& r) { lanes.post(shared_host().dispatcher, std::move(r)); });
}
BENCHMARK(BM_CommandBesidePolls)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CommandBehindPollsOneThread(benchmark::State& bs) {
  static dispatch::CommandThread thread;
  command_beside_polls(bs, [](dispatch::Request&& r) {
    thread.post([req = std::make_shared<dispatch::Request>(std::move(r))] {
      if (!shared_host().dispatcher.invoke_handler(std::move(*req))) std::abort();
    });
  });
}
BENCHMARK(BM_CommandBehindPollsOneThread)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
