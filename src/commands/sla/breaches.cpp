// Detecting overdue tickets into the breach register, and listing it.
#include <vector>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/security/security_support.hpp"
#include "commands/sla/sla.hpp"

namespace brisel::commands {
namespace {

// A ticket found overdue, read before any breach is written.
struct OverdueTicket {
  std::string id;
  std::string subject;
  std::optional<std::string> tenant_id;
  std::string sla_deadline;
  // Empty when the minutes could not be read as a 32-bit number; the breach is still recorded,
  // with NULL in that column.
  std::optional<std::int32_t> minutes_late;
};

// A breach as the commands answer it.
struct SlaBreach {
  std::string id;
  std::string ticket_id;
  std::optional<std::string> ticket_subject;
  std::optional<std::string> tenant_id;
  std::string sla_type;
  std::string deadline;
  std::string breached_at;
  std::optional<std::int32_t> breach_duration_minutes;
  // Matches the literal 1 in the INSERT of check_sla_breaches, which answers this default without
  // reading the row back.
  std::int32_t escalation_level = 1;
  std::optional<std::string> notified_to;
  std::optional<std::string> resolved_at;
  std::string created_at;
};

// Absent optionals become null, so the object has the same twelve members for every breach.
Json to_json(const SlaBreach& b) {
  Json j = Json::object();
  j["id"] = b.id;
  j["ticket_id"] = b.ticket_id;
  j["ticket_subject"] = json_or_null(b.ticket_subject);
  j["tenant_id"] = json_or_null(b.tenant_id);
  j["sla_type"] = b.sla_type;
  j["deadline"] = b.deadline;
  j["breached_at"] = b.breached_at;
  j["breach_duration_minutes"] = b.breach_duration_minutes ? Json(*b.breach_duration_minutes) : Json(nullptr);
  j["escalation_level"] = b.escalation_level;
  j["notified_to"] = json_or_null(b.notified_to);
  j["resolved_at"] = json_or_null(b.resolved_at);
  j["created_at"] = b.created_at;
  return j;
}

// Keeps two cases apart: NULL is a success with an empty optional, while a value column_i32
// rejects is an error for the caller to handle.
Result<std::optional<std::int32_t>> column_opt_i32(const db::Statement& st, int col) {
  if (st.column_type(col) == db::ColumnType::Null) return std::optional<std::int32_t>();
  BRISEL_TRY(auto v, column_i32(st, col));
  return std::optional<std::int32_t>(v);
}

// "Read as a point in time, lies before now": julianday reads the RFC 3339
// text with its fraction and offset; a text it cannot read never matches.
// The minutes late are whole minutes cut toward zero, computed with the same now.
constexpr std::string_view kOverdueSql =
    "SELECT id, subject, tenant_id, sla_deadline, "
    "CAST((julianday(?1) - julianday(sla_deadline)) * 1440 AS INTEGER) FROM tickets "
    "WHERE sla_deadline IS NOT NULL AND julianday(sla_deadline) < julianday(?1) "
    "AND status NOT IN ('closed', 'resolved') AND sla_breached = 0";

// Collects all rows before returning, because the caller then changes sla_breached, a column this
// query filters on. For the minutes, a deadline of 10:00:00 checked at 10:02:30 gives 2.5, stored
// as 2; less than a minute late gives 0.
Result<std::vector<OverdueTicket>> read_overdue(db::Connection& conn, const std::string& now) {
  BRISEL_TRY(auto st, conn.prepare(kOverdueSql));
  st.bind(1, now);
  std::vector<OverdueTicket> out;
  for (;;) {
    BRISEL_TRY(bool more, st.step());
    if (!more) break;
    auto id = column_string(st, 0);
    auto subject = column_string(st, 1);
    auto tenant = column_opt_string(st, 2);
    auto deadline = column_string(st, 3);
    // These tests ask whether the column could be read, so a NULL tenant passes. A ticket skipped
    // here stays unflagged and is looked at again by the next check, while the others still get
    // their breach.
    if (!id || !subject || !tenant || !deadline) continue;
    // Minutes that cannot be computed or do not fit 32 bits are stored as NULL.
    auto minutes = column_opt_i32(st, 4);
    out.push_back({std::move(*id), std::move(*subject), std::move(*tenant), std::move(*deadline),
                   minutes ? *minutes : std::optional<std::int32_t>()});
  }
  return out;
}

}  // namespace

Result<Json> check_sla_breaches(AppState& state, const SlaClock& clock, SlaCheckTiming* timing) {
  // Read once, so the overdue test and the stamps of all breaches in this call share the same
  // instant.
  const SlaInstant now = sla_now(clock);
  std::vector<SlaBreach> recorded;
  {
    const auto held_from = std::chrono::steady_clock::now();
    BRISEL_TRY(auto db, lock_vault_db(state));
    auto& conn = db.conn;
    BRISEL_TRY(auto overdue, read_overdue(conn, now.rfc3339));
    recorded.reserve(overdue.size());
    // Every breach of the call and its flag stand or fall together, so a
    // ticket is never flagged without its breach row, nor recorded twice.
    BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "check_sla_breaches"));
    // Both statements are prepared once and reused for every ticket in the loop.
    BRISEL_TRY(auto insert, conn.prepare(
                                "INSERT INTO sla_breaches (id, ticket_id, sla_type, deadline, breached_at, "
                                "breach_duration_minutes, escalation_level, created_at) "
                                "VALUES (?1, ?2, 'response', ?3, ?4, ?5, 1, ?6)"));
    BRISEL_TRY(auto flag, conn.prepare("UPDATE tickets SET sla_breached = 1 WHERE id = ?1"));
    for (auto& t : overdue) {
      SlaBreach b;
      b.id = core::uuid_v4();
      b.breach_duration_minutes = t.minutes_late;
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the bind in each round.
      insert.reset();
      insert.bind_all(b.id, t.id, t.sla_deadline, now.local, b.breach_duration_minutes, now.utc);
      BRISEL_CHECK(insert.run());
      flag.reset();
      flag.bind(1, t.id);
      BRISEL_CHECK(flag.run());
      // The texts are moved out of the ticket only now, after both statements have used them;
      // moving earlier would bind emptied strings.
      b.ticket_id = std::move(t.id);
      b.ticket_subject = std::move(t.subject);
      b.tenant_id = std::move(t.tenant_id);
      b.sla_type = "response";
      b.deadline = std::move(t.sla_deadline);
      recorded.push_back(std::move(b));
    }
    // An error in the loop returns before this point, so neither the breaches nor the flags
    // written so far are committed.
    BRISEL_CHECK(sp.commit());
    if (timing) timing->db_held = std::chrono::steady_clock::now() - held_from;
  }
  // The answer is built after the block has ended and the database handle is gone, so the JSON
  // work does not prolong the hold on the vault.
  Json out = Json::array();
  for (auto& b : recorded) {
    // Answered from memory: both times are the local detection time.
    b.breached_at = now.local;
    b.created_at = now.local;
    out.push_back(to_json(b));
  }
  return out;
}

// The inner join leaves out a breach whose ticket row no longer exists. Subject and tenant come
// from the ticket as it is now, not as it was at detection.
Result<Json> get_sla_breaches(AppState& state, const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The order of the selected columns is the contract with the indexes 0 to 11 read below.
  std::string sql =
      "SELECT b.id, b.ticket_id, t.subject, t.tenant_id, b.sla_type, b.deadline, b.breached_at, "
      "b.breach_duration_minutes, b.escalation_level, b.notified_to, b.resolved_at, b.created_at "
      "FROM sla_breaches b JOIN tickets t ON t.id = b.ticket_id";
  // The placeholder exists only when there is a tenant to bind, hence the same condition again at
  // the bind.
  if (tenant_id) sql += " WHERE t.tenant_id = ?1";
  // The fixed-width form of year, month, day and time makes text order the order of time.
  sql += " ORDER BY b.breached_at DESC";
  BRISEL_TRY(auto st, db.conn.prepare(sql));
  if (tenant_id) st.bind(1, *tenant_id);
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool more, st.step());
    if (!more) break;
    // The lambda gives BRISEL_TRY a function of its own to return from: an unreadable column drops
    // that one row, whereas a failing step above ends the whole command.
    auto row = [&]() -> Result<SlaBreach> {
      SlaBreach b;
      BRISEL_TRY(b.id, column_string(st, 0));
      BRISEL_TRY(b.ticket_id, column_string(st, 1));
      BRISEL_TRY(b.ticket_subject, column_opt_string(st, 2));
      BRISEL_TRY(b.tenant_id, column_opt_string(st, 3));
      BRISEL_TRY(b.sla_type, column_string(st, 4));
      BRISEL_TRY(b.deadline, column_string(st, 5));
      BRISEL_TRY(b.breached_at, column_string(st, 6));
      BRISEL_TRY(b.breach_duration_minutes, column_opt_i32(st, 7));
      BRISEL_TRY(b.escalation_level, column_i32(st, 8));
      BRISEL_TRY(b.notified_to, column_opt_string(st, 9));
      BRISEL_TRY(b.resolved_at, column_opt_string(st, 10));
      BRISEL_TRY(b.created_at, column_string(st, 11));
      return b;
    }();
    if (row) out.push_back(to_json(*row));
  }
  return out;
}

}  // namespace brisel::commands
