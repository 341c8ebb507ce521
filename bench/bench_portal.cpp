// The customer portal. Each reports a ratio against a floor measured in the
// same run:
//   BM_PortalTokens ("tokens 10k"): validate_customer_token (the last entry)
//     and list_customer_portal_tokens over 10,000 stored entries, against
//     parsing the stored array alone (goal: under 20 ms each).
//   BM_CustomerTickets ("customer tickets 5k×10"): get_customer_tickets over
//     5,000 tickets of 10 messages each, against the bare ticket query (the
//     message count through idx_ticket_messages_ticket).
#include <benchmark/benchmark.h>

#include "bench_vault.hpp"
#include "commands/portal/portal.hpp"
#include "json/json.hpp"

using namespace brisel;

namespace {

// Sets both the size of the stored array and the count the listing must return, so the fixture and
// its check change together.
constexpr int kTokens = 10'000;
constexpr int kTickets = 5'000;
constexpr int kMessagesPerTicket = 10;

// Entries hold the hex SHA-256 digest of a token, not the token itself. The fixture has to hash as
// validate_customer_token does, otherwise the lookup finds nothing and the run aborts.
std::string hash_of(const std::string& token) { return core::hex_encode(core::sha256(core::bytes_of(token))); }

// Returns the raw JSON text of the settings row. The row must already have been inserted, as a
// missing one aborts the process.
std::string stored_tokens(bench::BenchVault& v) {
  auto st = v.conn().prepare("SELECT value FROM settings WHERE key = 'customer_portal_tokens'");
  if (!st || !*st->step()) std::abort();
  return *st->column_text(0);
}

void BM_PortalTokens(benchmark::State& bs) {
  bench::BenchVault v("portal-tokens");
  v.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde')");
  Json items = Json::array();
  for (int i = 0; i < kTokens; ++i) {
    Json e = Json::object();
    e["created_at"] = "2026-12-13T23:30:00+00:00";
    e["customer_email"] = "kunde" + std::to_string(i) + "@example.org";
    // An expiry this far ahead keeps the entries unexpired whenever the benchmark is run.
    e["expires_at"] = "2999-01-01T00:00:00+00:00";
    e["tenant_id"] = "t1";
    e["tenant_name"] = "Kunde";
    e["token_hash"] = hash_of("token-" + std::to_string(i));
    items.push_back(std::move(e));
  }
  bench::check(
      v.conn().execute("INSERT INTO settings (key, value) VALUES ('customer_portal_tokens', ?1)", items.dump()),
      "store tokens");
  // This is "token-9999", whose hash was appended last, so a search from the front passes 9,999
  // other entries before it matches.
  const std::string last = "token-" + std::to_string(kTokens - 1);
  double validate = 0, list = 0, floor = 0;
  for (auto _ : bs) {
    validate += bench::seconds_of([&] {
      auto r = commands::validate_customer_token(v.app, last);
      if (!r) std::abort();
    });
    list += bench::seconds_of([&] {
      auto r = commands::list_customer_portal_tokens(v.app);
      // The count is checked so that a listing that dropped entries cannot pass for a fast one.
      if (!r || r->size() != static_cast<std::size_t>(kTokens)) std::abort();
    });
    // The settings query runs inside the clock too, so the floor is reading the text plus parsing
    // it. DoNotOptimize keeps the otherwise unused result from being optimised away.
    floor += bench::seconds_of([&] {
      Json parsed = Json::parse(stored_tokens(v));
      benchmark::DoNotOptimize(parsed);
    });
  }
  bench::report_ratio(bs, "validate", validate, floor);
  bench::report_ratio(bs, "list", list, floor);
  // The sums are in seconds over all iterations: 0.2 s over 20 iterations gives 10 ms.
  bs.counters["validate_ms"] = validate * 1e3 / static_cast<double>(bs.iterations());
  bs.counters["list_ms"] = list * 1e3 / static_cast<double>(bs.iterations());
}
BENCHMARK(BM_PortalTokens)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CustomerTickets(benchmark::State& bs) {
  bench::BenchVault v("portal-tickets");
  v.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde')");
  // One transaction spans all 55,000 inserts, which spares a commit for each row.
  v.exec("BEGIN");
  {
    // The inner block ends the lifetime of both insert statements before COMMIT runs.
    auto ticket = v.conn().prepare(
        "INSERT INTO tickets (id, tenant_id, subject, sender_email, updated_at) VALUES (?1, 't1', ?2, "
        "'kunde@example.org', datetime('2026-01-01', ?3))");
    auto message = v.conn().prepare(
        "INSERT INTO ticket_messages (id, ticket_id, direction, body_encrypted) VALUES (?1, ?2, 'inbound', ?3)");
    // Encrypted once and bound to all 50,000 messages, since the floor query only counts messages
    // and never reads a body.
    const auto body = *core::encrypt_bytes(core::bytes_of(std::string(512, 'x')), v.key);
    for (int i = 0; i < kTickets; ++i) {
      const std::string id = "k" + std::to_string(i);
      ticket->reset();
      // The minute offset gives each ticket its own updated_at, so the descending sort has no
      // ties: ticket 90 gets 2026-01-01 01:30:00.
      ticket->bind(1, id).bind(2, "Ticket " + std::to_string(i)).bind(3, "+" + std::to_string(i) + " minutes");
      bench::check(ticket->run(), "ticket");
      for (int m = 0; m < kMessagesPerTicket; ++m) {
        message->reset();
        message->bind(1, id + "-m" + std::to_string(m)).bind(2, id).bind(3, body);
        bench::check(message->run(), "message");
      }
    }
  }
  v.exec("COMMIT");
  // Tenant and address both match the inserted tickets, so the token's listing can be held to
  // exactly kTickets rows.
  auto issued = commands::create_customer_portal_token(v.app, "t1", "kunde@example.org", std::nullopt);
  if (!issued) std::abort();
  const std::string token = (*issued)["token"];
  double workload = 0, floor = 0;
  for (auto _ : bs) {
    workload += bench::seconds_of([&] {
      auto r = commands::get_customer_tickets(v.app, token);
      if (!r || r->size() != static_cast<std::size_t>(kTickets)) std::abort();
    });
    // Preparing the statement is timed as well, but the rows are only stepped and no column is
    // read. Each ticket meets both sides of the OR and still comes back once, so n must end at
    // 5,000.
    floor += bench::seconds_of([&] {
      auto st = v.conn().prepare(
          "SELECT tk.id, tk.subject, tk.status, tk.priority, (SELECT COUNT(*) FROM ticket_messages m WHERE "
          "m.ticket_id = tk.id), tk.created_at, tk.updated_at FROM tickets tk WHERE tk.tenant_id = ?1 OR "
          "tk.sender_email = ?2 ORDER BY tk.updated_at DESC");
      st->bind(1, "t1").bind(2, "kunde@example.org");
      int n = 0;
      while (*st->step()) ++n;
      if (n != kTickets) std::abort();
    });
  }
  bench::report_ratio(bs, workload, floor);
}
BENCHMARK(BM_CustomerTickets)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
