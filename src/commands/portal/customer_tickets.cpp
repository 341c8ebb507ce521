// The customer's side of the tickets: what a valid portal token may list,
// read, open and answer. A ticket is the token's when it belongs to the
// token's tenant, or when it was sent from the token's address (also across
// tenants, on purpose). An address that is empty after trimming matches
// nothing: a token issued for a ticket without sender would otherwise reach
// every ticket without sender address of every tenant.
#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/portal/portal.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"
#include "db/json_rows.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;

constexpr std::string_view kLogTarget = "brisel_lib::commands::portal";

// The address a token matches tickets by: none (bound as NULL, equal to
// nothing) when it is empty after trimming.
std::optional<std::string> match_address(const std::string& customer_email) {
  if (core::trim_white_space(customer_email).empty()) return std::nullopt;
  // The address goes back untrimmed because create_customer_ticket stores portal.customer_email as
  // it stands, and only the same bytes compare equal in SQL.
  return customer_email;
}

// The parentheses matter: AND binds tighter than OR, so without them an address match would count
// every ticket of that sender, whatever its id. With ?3 bound as NULL the second comparison is
// never true and only the tenant decides.
constexpr std::string_view kAccessSql =
    "SELECT COUNT(*) AS cnt FROM tickets WHERE id = ?1 AND (tenant_id = ?2 OR sender_email = ?3)";

// The same rule as kAccessSql without the id, so a change to one belongs in the other. A single
// WHERE with OR lists a ticket once even when both tenant and address match.
constexpr std::string_view kTicketsSql =
    "SELECT tk.id, tk.subject, tk.status, tk.priority, "
    "(SELECT COUNT(*) FROM ticket_messages m WHERE m.ticket_id = tk.id) AS msg_count, tk.created_at, tk.updated_at "
    "FROM tickets tk WHERE tk.tenant_id = ?1 OR tk.sender_email = ?2 ORDER BY tk.updated_at DESC";

// Leaves out internal messages, and a row with a NULL direction too, since a comparison with NULL
// is not true. It selects by ticket id alone, so the caller must check access first.
constexpr std::string_view kMessagesSql =
    "SELECT tm.id, tm.direction, tm.sender_name, tm.body_text, tm.body_encrypted, tm.is_edited, tm.created_at, "
    "(SELECT COUNT(*) FROM attachments WHERE entity_type = 'ticket_message' AND entity_id = tm.id) AS att_count "
    "FROM ticket_messages tm WHERE tm.ticket_id = ?1 AND tm.direction != 'internal' ORDER BY tm.created_at ASC";

// ?3 is used twice: the customer's address is stored as sender address and as sender name. The
// text goes only into body_encrypted; body_text is not written.
constexpr std::string_view kInsertMessageSql =
    "INSERT INTO ticket_messages (id, ticket_id, direction, sender_email, sender_name, body_encrypted) "
    "VALUES (?1, ?2, 'inbound', ?3, ?3, ?4)";

// Turns the current row of kTicketsSql into one list entry. The first column that cannot be read
// ends it with an error instead of a partial object.
Result<Json> read_ticket(const db::Statement& st) {
  ColumnReader row(st);
  Json t = Json::object();
  BRISEL_TRY(t["id"], row.text("id"));
  BRISEL_TRY(t["subject"], row.text("subject"));
  BRISEL_TRY(t["status"], row.text("status"));
  BRISEL_TRY(t["priority"], row.text("priority"));
  BRISEL_TRY(auto count, row.opt_i32("msg_count"));
  // A NULL count is an error that carries the column's name, not a silent zero.
  if (count.is_null()) return fail(std::string("msg_count"));
  t["message_count"] = count;
  BRISEL_TRY(t["created_at"], row.text("created_at"));
  BRISEL_TRY(t["updated_at"], row.text("updated_at"));
  return t;
}

// Turns the current row of kMessagesSql into one message, with its body in plain text under
// body_text whichever of the two body columns held it.
Result<Json> read_message(const db::Statement& st, const core::Key32& key) {
  ColumnReader row(st);
  Json m = Json::object();
  BRISEL_TRY(m["id"], row.text("id"));
  BRISEL_TRY(m["direction"], row.text("direction"));
  BRISEL_TRY(m["sender_name"], row.opt_text("sender_name"));
  BRISEL_TRY(auto legacy, row.opt_text("body_text"));
  BRISEL_TRY(auto sealed, row.opt_blob("body_encrypted"));
  std::optional<std::string> fallback;
  // A NULL body_text leaves the fallback unset, so it stays distinct from a stored empty text.
  if (legacy.is_string()) fallback = legacy.get<std::string>();
  auto body = db::decrypt_text_or_fallback(sealed, std::move(fallback), key);
  // When neither column yields a text the member is still present, as JSON null.
  m["body_text"] = body ? Json(*body) : Json(nullptr);
  BRISEL_TRY(auto edited, row.opt_i32("is_edited"));
  if (edited.is_null()) return fail(std::string("is_edited"));
  // The column is an integer: 0 becomes false, any other value true.
  m["is_edited"] = edited.get<std::int32_t>() != 0;
  BRISEL_TRY(m["created_at"], row.text("created_at"));
  BRISEL_TRY(auto attachments, row.opt_i32("att_count"));
  if (attachments.is_null()) return fail(std::string("att_count"));
  m["attachment_count"] = attachments;
  return m;
}

// A failed query and a count of 0 give the same refusal, so the answer does not tell an unknown
// ticket from another customer's. The db member must be held by the caller.
Status require_access(db::Connection& conn, const std::string& ticket_id, const PortalToken& token) {
  auto count = customer_can_access_ticket(conn, ticket_id, token.tenant_id, token.customer_email);
  if (!count || *count == 0) return fail(std::string(kNoTicketAccess));
  return {};
}

// Encrypts a message body with the field key for body_encrypted and turns an encryption error into
// the text the commands answer with.
Result<std::vector<std::uint8_t>> seal_body(const std::string& body, const core::Key32& key) {
  auto sealed = core::encrypt_bytes(core::bytes_of(body), key);
  if (!sealed) return fail(sealed.error().text());
  return std::move(*sealed);
}

}  // namespace

Result<std::int32_t> customer_can_access_ticket(db::Connection& conn, const std::string& ticket_id,
                                                const std::string& tenant_id, const std::string& customer_email) {
  BRISEL_TRY(auto st, conn.prepare(kAccessSql));
  st.bind(1, ticket_id).bind(2, tenant_id).bind(3, match_address(customer_email));
  BRISEL_TRY(bool row, st.step());
  // COUNT without GROUP BY yields one row even when nothing matches, so no access shows up as the
  // number 0 and not here.
  if (!row) return fail(std::string(record_support::kNoRows));
  BRISEL_TRY(auto count, ColumnReader(st).opt_i32("cnt"));
  if (!count.is_number_integer()) return fail(std::string(record_support::kNoRows));
  return count.get<std::int32_t>();
}

Result<Json> get_customer_tickets(AppState& state, const std::string& token) {
  // Validation takes and releases the db member itself, so it has to be finished before
  // lock_vault_db below.
  BRISEL_TRY(auto portal, validate_portal_token(state, token));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(kTicketsSql));
  st.bind(1, portal.tenant_id).bind(2, match_address(portal.customer_email));
  return db::rows_as_json_array(st, read_ticket);
}

Result<Json> get_customer_ticket_messages(AppState& state, const std::string& token, const std::string& ticket_id) {
  BRISEL_TRY(auto portal, validate_portal_token(state, token));
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Comes before the query because kMessagesSql knows nothing of the token. A ticket out of reach
  // thus ends in an error, not in an empty array.
  BRISEL_CHECK(require_access(db.conn, ticket_id, portal));
  BRISEL_TRY(auto st, db.conn.prepare(kMessagesSql));
  st.bind(1, ticket_id);
  return db::rows_as_json_array(st, [&](const db::Statement& row) { return read_message(row, key); });
}

Result<Json> create_customer_ticket(AppState& state, const std::string& token, const std::string& subject,
                                    const std::string& body, const AfterKeyFetch& after_key) {
  BRISEL_TRY(auto portal, validate_portal_token(state, token));
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  const std::string ticket_id = core::uuid_v4();
  const std::string message_id = core::uuid_v4();
  // Sealed before the write begins: if encryption fails, neither row has been inserted.
  BRISEL_TRY(auto sealed, seal_body(body, key));
  // The ticket and its first message are one write: no ticket without it.
  RecordWrite write{"portal_ticket", kLogTarget, std::nullopt};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    // The tenant and the sender come from the validated token, not from the caller's arguments.
    BRISEL_CHECK(
        conn.execute("INSERT INTO tickets (id, tenant_id, subject, status, priority, source, sender_email) "
                     "VALUES (?1, ?2, ?3, 'open', 'normal', 'portal', ?4)",
                     ticket_id, portal.tenant_id, subject, portal.customer_email));
    return conn.execute(kInsertMessageSql, message_id, ticket_id, portal.customer_email, sealed);
  }));
  // Built from the values just written, not read back, so "open", "normal" and the count of 1 must
  // stay in step with the two inserts above. The times are taken here.
  Json t = Json::object();
  t["id"] = ticket_id;
  t["subject"] = subject;
  t["status"] = "open";
  t["priority"] = "normal";
  t["message_count"] = 1;
  t["created_at"] = dates::rfc3339_utc_now();
  t["updated_at"] = dates::rfc3339_utc_now();
  return t;
}

Result<Json> add_customer_message(AppState& state, const std::string& token, const std::string& ticket_id,
                                  const std::string& body, const AfterKeyFetch& after_key) {
  BRISEL_TRY(auto portal, validate_portal_token(state, token));
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  const std::string message_id = core::uuid_v4();
  // The message and the ticket's reopening are one write. closed_at stays as
  // the record of the earlier close, as in the mail intake (mail/ingest.cpp);
  // a message added by hand (tickets/messages.cpp) clears it. A change to the
  // rule changes all three.
  RecordWrite write{"portal_message", kLogTarget, std::nullopt};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    // Checked inside the write, on the same connection as the insert, and ahead of it: a refused
    // ticket gets no message and no new status.
    BRISEL_CHECK(require_access(conn, ticket_id, portal));
    BRISEL_TRY(auto sealed, seal_body(body, key));
    BRISEL_CHECK(conn.execute(kInsertMessageSql, message_id, ticket_id, portal.customer_email, sealed));
    // Only 'closed' turns into 'open'; any other status stays as it is. updated_at moves in every
    // case, and kTicketsSql sorts by it.
    return conn.execute(
        "UPDATE tickets SET status = CASE WHEN status = 'closed' THEN 'open' ELSE status END, "
        "updated_at = datetime('now') WHERE id = ?1",
        ticket_id);
  }));
  // Has the same members as read_message, so a client can treat it like a listed message. The body
  // is the caller's text, and a message with a fresh id starts with no attachments.
  Json m = Json::object();
  m["id"] = message_id;
  m["direction"] = "inbound";
  m["sender_name"] = portal.customer_email;
  m["body_text"] = body;
  m["is_edited"] = false;
  m["created_at"] = dates::rfc3339_utc_now();
  m["attachment_count"] = 0;
  return m;
}

}  // namespace brisel::commands
