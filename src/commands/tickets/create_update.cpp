// Opening a ticket by hand and changing its fields.
#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/records/record_write.hpp"
#include "commands/security/security_support.hpp"
#include "commands/tenants/tenants.hpp"
#include "commands/tickets/tickets.hpp"
#include "dates/rfc3339.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kTicketsCreateUpdateLog = "brisel_lib::commands::tickets";
// The accepted words in the order the error message lists them. create_ticket writes "open" itself
// and does not consult this list.
constexpr std::string_view kStatuses[] = {"open", "in_progress", "waiting", "closed"};
constexpr std::string_view kPriorities[] = {"low", "normal", "high", "urgent"};

// The array size is deduced, so one function serves both lists. The list of allowed words is built
// during the search and used only if nothing matches: the status "done" gives E_VALIDATION:
// invalid status: 'done'. Allowed: ["open", "in_progress", "waiting", "closed"].
template <std::size_t N>
Status check_vocabulary(std::string_view what, const std::string& value, const std::string_view (&allowed)[N]) {
  std::string list;
  for (auto a : allowed) {
    if (a == value) return {};
    list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", a);
  }
  return fail(fmt::format("E_VALIDATION: invalid {}: '{}'. Allowed: [{}]", what, value, list));
}

// The first response due: now + the tenant's response hours; none without hours.
std::optional<std::string> sla_deadline(db::Connection& conn, const std::string& tenant_id,
                                        std::chrono::system_clock::time_point now) {
  auto st = conn.prepare("SELECT sla_response_hours FROM tenants WHERE id = ?1 AND sla_response_hours IS NOT NULL");
  if (!st) return std::nullopt;
  st->bind(1, tenant_id);
  auto row = st->step();
  // A missing tenant, a failed read and a value that is no integer all mean no deadline; none of
  // them stops the ticket from being opened.
  if (!row || !*row || st->column_type(0) != db::ColumnType::Integer) return std::nullopt;
  const std::int64_t hours = st->column_int(0);
  if (hours < INT32_MIN || hours > INT32_MAX) return std::nullopt;
  // These are plain clock hours without regard to nights or weekends: 4 hours from 10:00 UTC is
  // 14:00 UTC.
  return dates::rfc3339_utc(now + std::chrono::hours(hours));
}

}  // namespace

// An empty clock means the system time; passing one lets the caller fix the time.
std::chrono::system_clock::time_point ticket_now(const TicketClock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

Result<Json> create_ticket(AppState& state, const Json& input, const TicketClock& clock) {
  const auto subject = input_text(input, "subject").value_or("");
  const auto body = input_text(input, "body");
  const auto sender_email = input_text(input, "sender_email");
  const auto sender_name = input_text(input, "sender_name");
  const std::string priority = input_text(input, "priority").value_or("normal");
  std::optional<std::string> tenant_id = input_text(input, "tenant_id");
  // A tenant named in the input wins, and the sender is looked up only without one. The lookup
  // takes the vault lock itself, so it runs before the block below takes it.
  if (!tenant_id && sender_email) tenant_id = lookup_sender_tenant(state, *sender_email);

  const std::string id = core::uuid_v4();
  std::optional<std::string> deadline;
  {
    // The lock is held for this block only and is released before the write, which is given the
    // state and not this connection.
    BRISEL_TRY(auto db, lock_vault_db(state));
    if (tenant_id) deadline = sla_deadline(db.conn, *tenant_id, ticket_now(clock));
  }
  std::optional<core::Key32> key;
  std::optional<std::vector<std::uint8_t>> sealed;
  if (body) {
    // The key is required only when there is a body. Sealing happens before the first insert, so a
    // missing key or a failed encryption leaves no ticket behind.
    BRISEL_TRY(key, require_field_key(state));
    auto enc = core::encrypt_bytes(core::bytes_of(*body), *key);
    if (!enc) return fail(enc.error().text());
    sealed = std::move(*enc);
  }
  // The ticket and its first note stand or fall together: a retry after a
  // failed note must not leave a second, empty ticket behind.
  RecordWrite write{"create_ticket", kTicketsCreateUpdateLog, RecordAudit{"created", "ticket", id, subject, {}}};
  auto insert = [&](db::Connection& conn) -> Status {
    BRISEL_CHECK(conn.execute(
        "INSERT INTO tickets (id, tenant_id, subject, status, priority, source, sender_email, sender_name, "
        "sla_deadline) VALUES (?1, ?2, ?3, 'open', ?4, 'manual', ?5, ?6, ?7)",
        id, tenant_id, subject, priority, sender_email, sender_name, deadline));
    // Without a body the ticket row is the whole write and no message is added.
    if (!sealed) return {};
    return conn.execute(
        "INSERT INTO ticket_messages (id, ticket_id, direction, body_encrypted, sender_name) "
        "VALUES (?1, ?2, 'internal', ?3, ?4)",
        core::uuid_v4(), id, *sealed, sender_name);
  };
  // The key is set exactly when a body was sealed, and it then goes to the write as well.
  BRISEL_CHECK(key ? write_record(state, *key, write, insert) : write_record(state, write, insert));

  std::optional<std::string> tenant_name;
  if (tenant_id) {
    // The ticket is already stored at this point, so a failed name lookup only leaves tenant_name
    // null. Returning an error would invite a retry and with it a second ticket.
    if (auto db = lock_vault_db(state)) {
      if (auto st = db->conn.prepare("SELECT name FROM tenants WHERE id = ?1")) {
        st->bind(1, *tenant_id);
        if (auto row = st->step(); row && *row) tenant_name = st->column_text(0);
      }
    }
  }
  // The answer is put together here, not read back from the table. The clock is asked a second
  // time, so this time can be slightly later than the one the deadline was counted from.
  const std::string now = dates::rfc3339_utc(ticket_now(clock));
  Json t = Json::object();
  t["id"] = id;
  t["tenant_id"] = json_or_null(tenant_id);
  t["tenant_name"] = json_or_null(tenant_name);
  t["email_account_id"] = nullptr;
  t["subject"] = subject;
  t["status"] = "open";
  t["priority"] = priority;
  t["source"] = "manual";
  t["sender_email"] = json_or_null(sender_email);
  t["sender_name"] = json_or_null(sender_name);
  t["assigned_to"] = nullptr;
  // Matches the insert above: a body gives one internal message, no body gives none.
  t["message_count"] = body ? 1 : 0;
  t["closed_at"] = nullptr;
  t["created_at"] = now;
  t["updated_at"] = now;
  t["sla_deadline"] = json_or_null(deadline);
  t["sla_breached"] = false;
  t["first_response_at"] = nullptr;
  return t;
}

// Changes only the fields for which input_text finds a value and leaves the others as they are.
// The lock is held across all the updates.
Result<Json> update_ticket(AppState& state, const std::string& id, const Json& input) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  if (auto status = input_text(input, "status")) {
    // The word is checked before its UPDATE, so an unknown status never reaches the table.
    BRISEL_CHECK(check_vocabulary("status", *status, kStatuses));
    BRISEL_CHECK(conn.execute("UPDATE tickets SET status = ?1, updated_at = datetime('now') WHERE id = ?2", *status, id));
    // Closing a ticket that is already closed sets closed_at to the new time.
    if (*status == "closed")
      BRISEL_CHECK(conn.execute("UPDATE tickets SET closed_at = datetime('now') WHERE id = ?1", id));
  }
  if (auto priority = input_text(input, "priority")) {
    BRISEL_CHECK(check_vocabulary("priority", *priority, kPriorities));
    BRISEL_CHECK(
        conn.execute("UPDATE tickets SET priority = ?1, updated_at = datetime('now') WHERE id = ?2", *priority, id));
  }
  // A column name cannot be bound as a parameter, so it is formatted into the statement. It must
  // come from this fixed list and never from the input; the value itself is bound.
  for (const char* column : {"tenant_id", "assigned_to", "subject"}) {
    if (auto v = input_text(input, column))
      BRISEL_CHECK(conn.execute(
          fmt::format("UPDATE tickets SET {} = ?1, updated_at = datetime('now') WHERE id = ?2", column), *v, id));
  }
  return Json(nullptr);
}

}  // namespace brisel::commands
