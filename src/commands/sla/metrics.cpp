// The monthly SLA figures and the incident figures.
//
// A month runs from the period text + "-01" (inclusive) to the following
// month's text + "-01" (exclusive), compared as text with the tickets'
// datetime('now') times, so a month is a calendar month in UTC.
#include <optional>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/security/security_support.hpp"
#include "commands/sla/sla.hpp"

namespace brisel::commands {
namespace {

// A half-open range: for "2026-12" it runs from "2026-12-01" up to but not including "2027-01-01",
// so the last day needs no calendar arithmetic and adjoining months share no ticket.
struct Bounds {
  std::string start;
  std::string end;
};

// The following month is worked out first, which also rejects a text without a readable year and
// month before any bound is built.
Result<Bounds> month_bounds(const std::string& period) {
  BRISEL_TRY(auto next, parse_sla_period(period));
  return Bounds{period + "-01", next + "-01"};
}

// A count figure: a failed query counts as 0.
template <class... Args>
std::int64_t count_or_zero(db::Connection& conn, std::string_view sql, const Args&... args) {
  // Two layers are tested: whether the query succeeded, and whether it produced a value.
  auto v = conn.query_int(sql, args...);
  return v && *v ? **v : 0;
}

// An average figure: NULL without rows, on a failed query or for a value
// that is not an integer.
template <class... Args>
std::optional<std::int64_t> average_or_null(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto st = conn.prepare(sql);
  if (!st) return std::nullopt;
  st->bind_all(args...);
  auto row = st->step();
  // The type is checked before reading because SQLite's integer read turns NULL into 0, which
  // would pass for a real average of zero minutes.
  if (!row || !*row || st->column_type(0) != db::ColumnType::Integer) return std::nullopt;
  return st->column_int(0);
}

Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// SlaMetrics: the members in byte order of their names.
struct SlaMetrics {
  std::optional<std::int64_t> avg_resolution_minutes;
  std::optional<std::int64_t> avg_response_minutes;
  std::int64_t breaches = 0;
  std::string created_at;
  // Empty when the month has no resolved ticket, so "no figure" stays distinct from 0 percent.
  std::optional<double> first_contact_resolution_percent;
  std::string id;
  std::string period;
  std::int64_t resolved_tickets = 0;
  // Empty when no ticket was created in the month.
  std::optional<double> sla_compliance_percent;
  std::int64_t total_tickets = 0;
};

Json to_json(const SlaMetrics& m) {
  Json j = Json::object();
  j["avg_resolution_minutes"] = opt_json(m.avg_resolution_minutes);
  j["avg_response_minutes"] = opt_json(m.avg_response_minutes);
  j["breaches"] = m.breaches;
  j["created_at"] = m.created_at;
  j["first_contact_resolution_percent"] = opt_json(m.first_contact_resolution_percent);
  j["id"] = m.id;
  j["period"] = m.period;
  j["resolved_tickets"] = m.resolved_tickets;
  j["sla_compliance_percent"] = opt_json(m.sla_compliance_percent);
  j["total_tickets"] = m.total_tickets;
  return j;
}

// The figures use different groups of tickets. Total, response time and compliance go by
// created_at; resolved, resolution time and first contact go by updated_at. A ticket opened in
// April and closed in May thus counts in April's total and May's resolved, and resolved can exceed
// total. No error leaves this function, since the helpers turn a failed query into 0 or null.
SlaMetrics compute(db::Connection& conn, const Bounds& b) {
  SlaMetrics m;
  m.total_tickets =
      count_or_zero(conn, "SELECT COUNT(*) FROM tickets WHERE created_at >= ?1 AND created_at < ?2", b.start, b.end);
  m.resolved_tickets = count_or_zero(
      conn, "SELECT COUNT(*) FROM tickets WHERE status IN ('closed', 'resolved') AND updated_at >= ?1 AND updated_at < ?2",
      b.start, b.end);
  // The julianday difference is in days, so 1440 turns it into minutes. The cut to whole minutes
  // comes after averaging: 10 and 15 minutes give 12.5, stored as 12.
  m.avg_response_minutes = average_or_null(
      conn,
      "SELECT CAST(AVG((julianday(first_response_at) - julianday(created_at)) * 1440) AS INTEGER) FROM tickets "
      "WHERE first_response_at IS NOT NULL AND created_at >= ?1 AND created_at < ?2",
      b.start, b.end);
  // updated_at serves as the time of resolution, so a later change that stamps it, such as an
  // escalation, lengthens the figure and can move the ticket to another month.
  m.avg_resolution_minutes = average_or_null(
      conn,
      "SELECT CAST(AVG((julianday(updated_at) - julianday(created_at)) * 1440) AS INTEGER) FROM tickets "
      "WHERE status IN ('closed', 'resolved') AND updated_at >= ?1 AND updated_at < ?2",
      b.start, b.end);
  // Guards the division below; without resolved tickets the percentage stays null.
  if (m.resolved_tickets > 0) {
    // Every message counts, internal notes included.
    const std::int64_t first_contact = count_or_zero(
        conn,
        "SELECT COUNT(*) FROM tickets t WHERE t.status IN ('closed', 'resolved') AND t.updated_at >= ?1 "
        "AND t.updated_at < ?2 AND (SELECT COUNT(*) FROM ticket_messages m WHERE m.ticket_id = t.id) <= 2",
        b.start, b.end);
    // The counted tickets meet the same status and month conditions as resolved_tickets, which
    // makes them a part of that number. With 3 of 4 resolved tickets at two messages or fewer,
    // this gives 75.0.
    m.first_contact_resolution_percent =
        static_cast<double>(first_contact) / static_cast<double>(m.resolved_tickets) * 100.0;
  }
  // A ticket counts as kept while it is unflagged, so one without a deadline or still in time is
  // included, and an overdue one is too until check_sla_breaches has flagged it. With 7 of 8
  // unflagged the result is 87.5.
  if (m.total_tickets > 0) {
    const std::int64_t kept = count_or_zero(
        conn,
        "SELECT COUNT(*) FROM tickets WHERE created_at >= ?1 AND created_at < ?2 "
        "AND (sla_breached = 0 OR sla_breached IS NULL)",
        b.start, b.end);
    m.sla_compliance_percent = static_cast<double>(kept) / static_cast<double>(m.total_tickets) * 100.0;
  }
  // Goes by the breach's created_at, which is UTC like the month bounds; breached_at is local time
  // and would shift breaches near the month's edge.
  m.breaches = count_or_zero(conn, "SELECT COUNT(*) FROM sla_breaches WHERE created_at >= ?1 AND created_at < ?2",
                             b.start, b.end);
  return m;
}

// NULL is a valid empty figure here; only a value column_i64 rejects is an error.
Result<std::optional<std::int64_t>> column_opt_i64(const db::Statement& st, int col) {
  if (st.column_type(col) == db::ColumnType::Null) return std::optional<std::int64_t>();
  BRISEL_TRY(auto v, column_i64(st, col));
  return std::optional<std::int64_t>(v);
}

// SQLite may hold a whole percentage as an integer, so both number types are accepted; text or
// blob is an error.
Result<std::optional<double>> column_opt_f64(const db::Statement& st, int col) {
  switch (st.column_type(col)) {
    case db::ColumnType::Null: return std::optional<double>();
    case db::ColumnType::Float:
    case db::ColumnType::Integer: return std::optional<double>(st.column_double(col));
    default: return fail(invalid_column(st, col));
  }
}

}  // namespace

// The vault lock is held from before the counting until the audit entry is written, so the figures
// and the replaced row belong to one hold of the database.
Result<Json> calculate_sla_metrics(AppState& state, const std::string& period, const SlaClock& clock) {
  // Checked before the vault is needed, so it also answers while none is open.
  if (period.size() < 7) return fail("Period must be in YYYY-MM format");
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  BRISEL_TRY(auto bounds, month_bounds(period));
  // The period reader rolls any month over; stored figures must name a real one.
  BRISEL_TRY(auto parts, read_sla_period(period));
  // A period such as "2026-13" gets through month_bounds, which rolls it over to "2027-02" or the
  // like only by its own arithmetic; it is stopped here, before anything is computed or stored.
  if (parts.month < 1 || parts.month > 12) return fail("Invalid month");
  SlaMetrics m = compute(conn, bounds);
  m.id = core::uuid_v4();
  m.period = period;
  m.created_at = sla_now(clock).local;
  {
    // A failing insert must not lose the month's stored figures.
    BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "calculate_sla_metrics"));
    // Removing the old row first keeps one row per period text. A recalculation therefore gives
    // the month a new id as well as a new created_at.
    BRISEL_CHECK(conn.execute("DELETE FROM sla_metrics WHERE period = ?1", period));
    BRISEL_CHECK(conn.execute(
        "INSERT INTO sla_metrics (id, period, total_tickets, resolved_tickets, avg_response_minutes, "
        "avg_resolution_minutes, first_contact_resolution_percent, sla_compliance_percent, breaches, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        m.id, m.period, m.total_tickets, m.resolved_tickets, m.avg_response_minutes, m.avg_resolution_minutes,
        m.first_contact_resolution_percent, m.sla_compliance_percent, m.breaches, m.created_at));
    BRISEL_CHECK(sp.commit());
  }
  // Comes after the commit, so a failed replacement leaves no "calculated" entry behind.
  write_audit_entry_conn(conn, "calculated", "sla_metrics", m.id, period, std::nullopt);
  return to_json(m);
}

// Answers the stored rows without recalculating them. Periods sort as text, which puts the newest
// first for zero-padded months.
Result<Json> get_sla_metrics(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(
                          "SELECT avg_resolution_minutes, avg_response_minutes, breaches, created_at, "
                          "first_contact_resolution_percent, id, period, resolved_tickets, sla_compliance_percent, "
                          "total_tickets FROM sla_metrics ORDER BY period DESC"));
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool more, st.step());
    if (!more) break;
    // As a lambda, it confines a read error to its row: that row is left out and the listing goes
    // on.
    auto row = [&]() -> Result<SlaMetrics> {
      SlaMetrics m;
      BRISEL_TRY(m.avg_resolution_minutes, column_opt_i64(st, 0));
      BRISEL_TRY(m.avg_response_minutes, column_opt_i64(st, 1));
      BRISEL_TRY(m.breaches, column_i64(st, 2));
      BRISEL_TRY(m.created_at, column_string(st, 3));
      BRISEL_TRY(m.first_contact_resolution_percent, column_opt_f64(st, 4));
      BRISEL_TRY(m.id, column_string(st, 5));
      BRISEL_TRY(m.period, column_string(st, 6));
      BRISEL_TRY(m.resolved_tickets, column_i64(st, 7));
      BRISEL_TRY(m.sla_compliance_percent, column_opt_f64(st, 8));
      BRISEL_TRY(m.total_tickets, column_i64(st, 9));
      return m;
    }();
    if (row) out.push_back(to_json(*row));
  }
  return out;
}

// Computes from the tickets on each call and stores nothing.
Result<Json> get_incident_metrics(AppState& state, const std::optional<std::string>& period) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  // A period too short to name a month is no error: the figures cover all time.
  std::optional<Bounds> bounds;
  if (period && period->size() >= 7) {
    BRISEL_TRY(auto b, month_bounds(*period));
    bounds = std::move(b);
  }
  // Every figure is restricted by creation time, the resolution average too.
  const std::string in_month = bounds ? " AND created_at >= ?1 AND created_at < ?2" : "";
  // The number of bound values has to follow in_month: two with a month, none without, as the SQL
  // then has no placeholders.
  auto average = [&](const std::string& sql) {
    return bounds ? average_or_null(conn, sql, bounds->start, bounds->end) : average_or_null(conn, sql);
  };
  const auto response = average(
      "SELECT CAST(AVG((julianday(first_response_at) - julianday(created_at)) * 1440) AS INTEGER) "
      "FROM tickets WHERE first_response_at IS NOT NULL" + in_month);
  // Selected by created_at, unlike the average in compute: a ticket opened in April and closed in
  // May counts for April here.
  const auto resolution = average(
      "SELECT CAST(AVG((julianday(updated_at) - julianday(created_at)) * 1440) AS INTEGER) "
      "FROM tickets WHERE status IN ('closed', 'resolved')" + in_month);
  // The condition that is true for every row gives in_month, which starts with AND, a WHERE to
  // attach to.
  const std::string count_sql = "SELECT COUNT(*) FROM tickets WHERE 1 = 1" + in_month;
  const std::int64_t total =
      bounds ? count_or_zero(conn, count_sql, bounds->start, bounds->end) : count_or_zero(conn, count_sql);
  Json j = Json::object();
  j["mtta_minutes"] = opt_json(response);
  j["mttd_minutes"] = opt_json(response);
  j["mttr_minutes"] = opt_json(resolution);
  j["period"] = period ? *period : std::string("all");
  j["total_incidents"] = total;
  return j;
}

}  // namespace brisel::commands
