// The SLA register over a large vault, each figure against a floor from the
// same run:
// - check_sla_breaches over 100,000 tickets of which 1,000 are overdue,
//   against the bare overdue-ticket SELECT; with how long the call holds
//   the vault database (the breaches are cleared between calls, untimed);
// - calculate_sla_metrics over the same 100,000 tickets with 500,000
//   messages (counted per ticket for the first-contact figure), against the
//   period's bare ticket SELECT.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/sla/sla.hpp"
#include "db/vault_db.hpp"
#include "bench_vault.hpp"

namespace fs = std::filesystem;
using namespace brisel;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kTickets = 100'000;
constexpr int kOverdue = 1'000;
constexpr int kMessages = 500'000;

using bench::check;

// Tickets over January to April 2026 (25,000 a month); the first 1,000 open
// and overdue (deadline in 2026-05, now is June), the rest due in 2027 with
// every second one resolved. Five messages per ticket.
AppState& big_vault() {
  static AppState* state = [] {
    auto conn = bench::new_vault_db("sla");
    check(conn.exec("BEGIN"), "begin");
    check(conn.execute(
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
              "INSERT INTO tickets (id, subject, status, priority, source, sla_deadline, sla_breached, "
              "first_response_at, created_at, updated_at) "
              "SELECT printf('t%06d', i), 'Ticket ' || i, CASE WHEN i >= ?2 AND i % 2 = 1 THEN 'resolved' ELSE 'open' END, "
              "'normal', 'manual', CASE WHEN i < ?2 THEN '2026-05-01T08:00:00+00:00' "
              "ELSE '2027-01-01T08:00:00+00:00' END, 0, "
              "datetime('2026-01-01', '+' || (i % 4) || ' months', '+' || (i % 27) || ' days', '+30 minutes'), "
              "datetime('2026-01-01', '+' || (i % 4) || ' months', '+' || (i % 27) || ' days'), "
              "datetime('2026-01-01', '+' || (i % 4) || ' months', '+' || (i % 27) || ' days', '+3 hours') "
              "FROM n",
              kTickets, kOverdue),
          "tickets");
    check(conn.execute(
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
              "INSERT INTO ticket_messages (id, ticket_id, direction, body_encrypted) "
              "SELECT printf('m%07d', i), printf('t%06d', i % ?2), 'inbound', x'00' FROM n",
              kMessages, kTickets),
          "messages");
    check(conn.exec("COMMIT"), "commit");
    return &bench::app_state_of(std::move(conn), core::random_key());
  }();
  return *state;
}

const commands::SlaClock kJune{[] { return std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}; }, std::nullopt};

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

// Steps every row of `sql` with ?1.. bound; answers the rows.
template <class... Args>
int step_all(AppState& app, const char* sql, const Args&... args) {
  auto db = app.db.lock();
  auto st = (**db)->prepare(sql);
  if (!st) std::abort();
  st->bind_all(args...);
  int n = 0;
  while (*st->step()) ++n;
  return n;
}

void reset_breaches(AppState& app) {
  auto db = app.db.lock();
  check((**db)->exec("DELETE FROM sla_breaches; UPDATE tickets SET sla_breached = 0 WHERE sla_breached = 1"), "reset");
}

void BM_CheckSlaBreaches(benchmark::State& bs) {
  AppState& app = big_vault();
  double call = 0, floor = 0, held = 0;
  for (auto _ : bs) {
    bs.PauseTiming();
    reset_breaches(app);
    auto t0 = Steady::now();
    const int overdue = step_all(app,
                                 "SELECT id, subject, tenant_id, sla_deadline FROM tickets WHERE sla_deadline IS NOT "
                                 "NULL AND julianday(sla_deadline) < julianday(?1) AND status NOT IN ('closed', "
                                 "'resolved') AND sla_breached = 0",
                                 "2026-06-01T00:00:00+00:00");
    floor += seconds_since(t0);
    bs.ResumeTiming();
    commands::SlaCheckTiming timing;
    t0 = Steady::now();
    auto r = commands::check_sla_breaches(app, kJune, &timing);
    call += seconds_since(t0);
    held += std::chrono::duration<double>(timing.db_held).count();
    if (!r || static_cast<int>(r->size()) != kOverdue || overdue != kOverdue)
      bs.SkipWithError("check_sla_breaches failed");
  }
  const double n = static_cast<double>(bs.iterations());
  bs.counters["select_floor_ms"] = floor / n * 1e3;
  bs.counters["db_held_ms"] = held / n * 1e3;
  bs.counters["call_ratio"] = call / floor;
  bs.counters["held_ratio"] = held / floor;
}
BENCHMARK(BM_CheckSlaBreaches)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CalculateSlaMetrics(benchmark::State& bs) {
  AppState& app = big_vault();
  double call = 0, floor = 0;
  for (auto _ : bs) {
    bs.PauseTiming();
    auto t0 = Steady::now();
    const int in_month = step_all(app, "SELECT * FROM tickets WHERE created_at >= ?1 AND created_at < ?2",
                                  "2026-03-01", "2026-04-01");
    floor += seconds_since(t0);
    bs.ResumeTiming();
    t0 = Steady::now();
    auto r = commands::calculate_sla_metrics(app, "2026-03", kJune);
    call += seconds_since(t0);
    if (!r || (*r)["total_tickets"] != in_month) bs.SkipWithError("calculate_sla_metrics failed");
  }
  bs.counters["select_floor_ms"] = floor / static_cast<double>(bs.iterations()) * 1e3;
  bs.counters["call_ratio"] = call / floor;
}
BENCHMARK(BM_CalculateSlaMetrics)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
