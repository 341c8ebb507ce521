// Reading tickets. Each reports a ratio against a floor measured in the same
// iteration:
//   BM_TicketThread: get_ticket on a ticket with 2,000 messages of 8 KB sealed
//     bodies in a vault with 100,000 attachment rows (goal: `ms` <= 20),
//     against opening the 2,000 bodies alone (`floor_ms`), the work no read
//     of the thread can leave out. Beside it: `no_attachments_ms`, the same
//     thread in a vault without the attachment rows (their count per message
//     must cost nothing), and `whole_rows_ms`, the thread's statement as it
//     once read whole rows, stepped through without decrypting: SQLite sorts
//     every body into its sorter and gathers each into memory of its own,
//     so that figure measures the old way of reading, not the workload.
//   BM_TicketList: get_tickets over 50,000 tickets with 500,000 messages,
//     against a bare SELECT of the same ticket rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app_state.hpp"
#include "bench_vault.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/tickets/tickets.hpp"
#include "db/vault_db.hpp"
#include "json/answer_text.hpp"

namespace fs = std::filesystem;
using namespace brisel;

namespace {

using bench::seconds_of;

constexpr int kThreadMessages = 2'000;
constexpr std::size_t kBodyBytes = 8 * 1024;
constexpr int kAttachments = 100'000;
constexpr int kTickets = 50'000;
constexpr int kMessagesPerTicket = 10;

void check(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    std::abort();
  }
}

template <class T>
T checked(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

// A new vault in a temporary folder (removed at exit), opened in an AppState
// with its field key; `fill` writes the rows inside one transaction.
template <class Fill>
AppState* vault(const char* name, Fill fill) {
  static std::vector<fs::path> dirs;
  const fs::path dir = fs::temp_directory_path() / (std::string("brisel-bench-") + name + "-" + core::uuid_v4());
  fs::create_directories(dir);
  if (dirs.empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : dirs) fs::remove_all(d, ec);
    });
  }
  dirs.push_back(dir);
  auto conn = db::create_vault_db(dir / "brisel.db", core::random_key());
  if (!conn) std::abort();
  const core::Key32 key = core::random_key();
  check(conn->exec("BEGIN"), "begin");
  fill(*conn, key);
  check(conn->exec("COMMIT"), "commit");
  auto* s = new AppState;
  **s->db.lock() = std::make_unique<db::Connection>(std::move(*conn));
  **s->field_key.lock() = key;
  return s;
}

// The sealed bodies of the thread, as stored.
std::vector<std::vector<std::uint8_t>>& thread_bodies() {
  static std::vector<std::vector<std::uint8_t>> bodies;
  return bodies;
}

// One ticket "thread" with its messages; with `attachments`, attachment rows
// of other records and one per tenth message of the thread.
AppState& thread_vault(bool attachments) {
  auto fill = [attachments](db::Connection& conn, const core::Key32& key) {
    check(conn.exec("INSERT INTO tickets (id, subject) VALUES ('thread', 'Langer Verlauf')"), "ticket");
    auto msg = checked(conn.prepare("INSERT INTO ticket_messages (id, ticket_id, direction, body_encrypted, message_hash, "
                                    "created_at) VALUES (?1, 'thread', 'inbound', ?2, ?3, ?4)"),
                       "prepare messages");
    const std::string body(kBodyBytes, 'b');
    const bool keep = thread_bodies().empty();
    for (int i = 0; i < kThreadMessages; ++i) {
      auto sealed = *core::encrypt_bytes(core::bytes_of(body), key);
      msg.reset();
      msg.bind_all("m" + std::to_string(i), sealed, commands::message_hash(body),
                   "2026-01-01 00:00:" + std::to_string(10 + i % 50));
      check(msg.run(), "message");
      if (keep) thread_bodies().push_back(std::move(sealed));
    }
    if (!attachments) return;
    auto att = checked(conn.prepare("INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path) "
                                    "VALUES (?1, ?2, ?3, 'datei.pdf', '/tmp/datei.pdf')"),
                       "prepare attachments");
    for (int i = 0; i < kAttachments; ++i) {
      const bool ours = i < kThreadMessages / 10;
      att.reset();
      att.bind_all(core::uuid_v4(), ours || i % 2 ? "ticket_message" : "document",
                   ours ? "m" + std::to_string(i * 10) : "other-" + std::to_string(i));
      check(att.run(), "attachment");
    }
  };
  if (attachments) {
    static AppState* state = vault("ticket-thread", fill);
    return *state;
  }
  static AppState* state = vault("ticket-thread-bare", fill);
  return *state;
}

AppState& list_vault() {
  static AppState* state = vault("ticket-list", [](db::Connection& conn, const core::Key32&) {
    check(conn.exec("INSERT INTO tenants (id, name) VALUES ('t1', 'Meier AG'), ('t2', 'Huber KG')"), "tenants");
    auto ticket = checked(conn.prepare("INSERT INTO tickets (id, tenant_id, subject, status, sender_email, updated_at) "
                                       "VALUES (?1, ?2, ?3, ?4, 'it@meier.de', ?5)"),
                          "prepare tickets");
    auto msg = checked(conn.prepare("INSERT INTO ticket_messages (id, ticket_id, direction) VALUES (?1, ?2, 'internal')"),
                       "prepare messages");
    constexpr const char* kStatuses[] = {"open", "in_progress", "waiting", "closed"};
    for (int i = 0; i < kTickets; ++i) {
      const std::string id = "k" + std::to_string(i);
      ticket.reset();
      ticket.bind_all(id, i % 3 ? "t1" : "t2", "Ticket " + std::to_string(i), kStatuses[i % 4],
                      "2026-01-" + std::to_string(10 + i % 20) + " 10:00:00");
      check(ticket.run(), "ticket");
      for (int m = 0; m < kMessagesPerTicket; ++m) {
        msg.reset();
        msg.bind_all(id + "-" + std::to_string(m), id);
        check(msg.run(), "message");
      }
    }
  });
  return *state;
}

// Steps through every row of `sql` reading each column as stored, without
// decrypting or building an answer.
void step_rows(AppState& app, const std::string& sql, const char* bound, std::size_t expected, benchmark::State& bs) {
  auto db = checked(lock_vault_db(app), "lock");
  auto st = checked(db.conn.prepare(sql), "prepare floor");
  if (bound) st.bind(1, std::string_view(bound));
  std::size_t rows = 0;
  std::size_t bytes = 0;
  const int columns = st.column_count();
  for (;;) {
    auto row = st.step();
    if (!row) return bs.SkipWithError("floor query failed");
    if (!*row) break;
    ++rows;
    for (int c = 0; c < columns; ++c) {
      if (st.column_type(c) == db::ColumnType::Blob) bytes += st.column_blob(c).size();
      else bytes += st.column_text(c).value_or("").size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  if (rows != expected) bs.SkipWithError("floor query saw other rows");
}

// The thread's statement as it once was: whole rows, bodies included, sorted
// by SQLite.
constexpr const char* kWholeRowsSql =
    "SELECT tm.id, tm.ticket_id, tm.direction, tm.sender_email, tm.sender_name, tm.subject, tm.body_text, "
    "tm.body_html, tm.body_encrypted, tm.message_id, tm.in_reply_to, tm.is_edited, tm.edited_at, tm.created_at, "
    "(SELECT COUNT(*) FROM attachments WHERE entity_type = 'ticket_message' AND entity_id = tm.id) AS att_count, "
    "tm.message_hash FROM ticket_messages tm WHERE tm.ticket_id = ?1 ORDER BY tm.created_at ASC";

// The seconds of get_ticket on the thread, its answer's release included;
// the answer is checked between the two, untimed.
double read_thread(AppState& app, benchmark::State& bs) {
  std::optional<Result<Answer>> r;
  const double call = seconds_of([&] { r = commands::get_ticket(app, "thread"); });
  if (!*r || answer_value(**r)["messages"].size() != static_cast<std::size_t>(kThreadMessages))
    bs.SkipWithError("get_ticket failed");
  return call + seconds_of([&] { r.reset(); });
}

void BM_TicketThread(benchmark::State& bs) {
  AppState& app = thread_vault(true);
  AppState& bare = thread_vault(false);
  const core::Key32 key = *require_field_key(app);
  double call = 0;
  double floor = 0;
  double no_attachments = 0;
  double whole_rows = 0;
  for (auto _ : bs) {
    const double w = read_thread(app, bs);
    floor += seconds_of([&] {
      for (const auto& sealed : thread_bodies()) benchmark::DoNotOptimize(core::decrypt_bytes(sealed, key));
    });
    no_attachments += read_thread(bare, bs);
    whole_rows += seconds_of([&] { step_rows(app, kWholeRowsSql, "thread", kThreadMessages, bs); });
    call += w;
    bs.SetIterationTime(w);
  }
  bench::report_ratio(bs, call, floor);
  const double n = static_cast<double>(bs.iterations());
  bs.counters["no_attachments_ms"] = no_attachments * 1e3 / n;
  bs.counters["whole_rows_ms"] = whole_rows * 1e3 / n;
}
BENCHMARK(BM_TicketThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TicketList(benchmark::State& bs) {
  AppState& app = list_vault();
  double with = 0;
  double bare = 0;
  for (auto _ : bs) {
    const double w = seconds_of([&] {
      auto r = commands::get_tickets(app, std::nullopt, std::nullopt);
      if (!r || r->size() != static_cast<std::size_t>(kTickets)) bs.SkipWithError("get_tickets failed");
      benchmark::DoNotOptimize(r);
    });
    bare += seconds_of([&] {
      step_rows(app,
                "SELECT id, tenant_id, email_account_id, subject, status, priority, source, sender_email, sender_name, "
                "assigned_to, closed_at, created_at, updated_at, sla_deadline, sla_breached, first_response_at "
                "FROM tickets ORDER BY updated_at DESC",
                nullptr, kTickets, bs);
    });
    with += w;
    bs.SetIterationTime(w);
  }
  bench::report_ratio(bs, with, bare);
}
BENCHMARK(BM_TicketList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
