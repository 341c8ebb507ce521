// Deleting a ticket: the ticket, its thread, the thread's attachment rows and
// its SLA breach rows become one encrypted trash entry.
#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/tickets/tickets.hpp"
#include "commands/trash/trash.hpp"

namespace brisel::commands {
namespace {

// json_object yields one row per ticket, so an unknown id gives no row at all and one_text fails.
// The columns are listed by hand: one added to the tickets table is missing from the trash entry,
// and gone after the delete, until it is added here too.
constexpr std::string_view kTicketSql =
    "SELECT json_object('id', id, 'tenant_id', tenant_id, 'email_account_id', email_account_id, 'subject', subject, "
    "'status', status, 'priority', priority, 'source', source, 'sender_email', sender_email, 'sender_name', "
    "sender_name, 'assigned_to', assigned_to, 'closed_at', closed_at, 'sla_deadline', sla_deadline, 'sla_breached', "
    "sla_breached, 'first_response_at', first_response_at, 'escalation_level', escalation_level, 'escalated_to', "
    "escalated_to, 'escalation_date', escalation_date, 'created_at', created_at, 'updated_at', updated_at) "
    "FROM tickets WHERE id = ?1";

// The aggregate returns one row even for a ticket without messages, so the result is then '[]' and
// not a failure. body_encrypted goes through hex() because SQLite's JSON functions refuse blobs; a
// NULL body becomes an empty string there, not a JSON null.
constexpr std::string_view kMessagesSql =
    "SELECT COALESCE(json_group_array(json_object('id', id, 'ticket_id', ticket_id, 'direction', direction, "
    "'sender_email', sender_email, 'sender_name', sender_name, 'subject', subject, 'body_text', body_text, "
    "'body_html', body_html, 'body_encrypted', hex(body_encrypted), 'message_id', message_id, 'in_reply_to', "
    "in_reply_to, 'is_edited', is_edited, 'edited_at', edited_at, 'message_hash', message_hash, 'created_at', "
    "created_at)), '[]') FROM ticket_messages WHERE ticket_id = ?1";

// Shared by the snapshot query and the DELETE, so the attachment rows removed are chosen by the
// same condition as those saved. It finds them through ticket_messages and therefore matches
// nothing once the messages are gone.
constexpr std::string_view kOfMessages =
    "entity_type = 'ticket_message' AND entity_id IN (SELECT id FROM ticket_messages WHERE ticket_id = ?1)";

constexpr std::string_view kBreachesSql =
    "SELECT COALESCE(json_group_array(json_object('id', id, 'ticket_id', ticket_id, 'sla_type', sla_type, "
    "'deadline', deadline, 'breached_at', breached_at, 'breach_duration_minutes', breach_duration_minutes, "
    "'escalation_level', escalation_level, 'notified_to', notified_to, 'resolved_at', resolved_at, 'created_at', "
    "created_at)), '[]') FROM sla_breaches WHERE ticket_id = ?1";

std::string attachments_sql() {
  return fmt::format(
      "SELECT COALESCE(json_group_array(json_object('id', id, 'entity_type', entity_type, 'entity_id', entity_id, "
      "'file_name', file_name, 'file_path', file_path, 'file_size', file_size, 'mime_type', mime_type, 'checksum', "
      "checksum, 'thumbnail_path', thumbnail_path, 'created_at', created_at)), '[]') FROM attachments WHERE {}",
      kOfMessages);
}

// Runs a query with the id as ?1 and returns the first column of its first row. No row is an
// error, while a NULL value becomes an empty string.
Result<std::string> one_text(db::Connection& conn, std::string_view sql, std::string_view id) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  return st.column_text(0).value_or("");
}

// Stores the sealed payload and then deletes from the dependent rows up to the ticket. It opens no
// savepoint itself: the caller provides one, so that a failure halfway does not leave the thread
// partly deleted.
Status delete_rows(db::Connection& conn, std::string_view ticket_id, const std::string& payload) {
  BRISEL_CHECK(conn.execute(
      "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) "
      "VALUES (?1, 'ticket', ?2, ?3, datetime('now', '+30 days'))",
      core::uuid_v4(), ticket_id, payload));
  // Must come before the messages are deleted, because the condition looks up their ids. Only rows
  // go: the file paths stay in the snapshot, and no file is touched here.
  BRISEL_CHECK(conn.execute(fmt::format("DELETE FROM attachments WHERE {}", kOfMessages), ticket_id));
  BRISEL_CHECK(conn.execute("DELETE FROM ticket_messages WHERE ticket_id = ?1", ticket_id));
  // The breach rows travel with the ticket (they are in the snapshot): left
  // behind, their foreign key would pin the ticket and its tenant for good.
  BRISEL_CHECK(conn.execute("DELETE FROM sla_breaches WHERE ticket_id = ?1", ticket_id));
  return conn.execute("DELETE FROM tickets WHERE id = ?1", ticket_id);
}

}  // namespace

// Reads all four parts and encrypts them before the savepoint opens, so a failure up to that point
// has changed nothing in the database.
Status move_ticket_to_trash(db::Connection& conn, std::string_view ticket_id, const core::Key32& field_key) {
  auto ticket = one_text(conn, kTicketSql, ticket_id);
  if (!ticket) return fail(fmt::format("E_NOT_FOUND: ticket not found: {}", ticket.error()));
  BRISEL_TRY(auto messages, one_text(conn, kMessagesSql, ticket_id));
  BRISEL_TRY(auto attachments, one_text(conn, attachments_sql(), ticket_id));
  BRISEL_TRY(auto breaches, one_text(conn, kBreachesSql, ticket_id));
  // The four parts are JSON texts already and go in unquoted; the doubled braces are fmt's escape
  // for single ones. A ticket with no thread and no breaches ends in
  // "messages":[],"attachments":[],"sla_breaches":[].
  const std::string snapshot = fmt::format(R"({{"ticket":{},"messages":{},"attachments":{},"sla_breaches":{}}})",
                                           *ticket, messages, attachments, breaches);
  BRISEL_TRY(auto payload, encrypt_trash_payload(snapshot, field_key));

  // The trash insert and the four deletes share this savepoint, and commit is reached only when
  // all five succeeded.
  BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "trash_ticket"));
  BRISEL_CHECK(delete_rows(conn, ticket_id, payload));
  return sp.commit();
}

Result<Json> delete_ticket(AppState& state, const std::string& id) {
  // The key is fetched before the database is locked, so it is compared again under the lock.
  // Without that check a key changed in between would leave the trash entry sealed with the old
  // one.
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  BRISEL_CHECK(ensure_not_under_legal_hold(conn, "ticket", id));
  // The subject is only wanted for the audit entry and has to be read while the row still exists.
  // A failure here leaves it empty and does not stop the deletion.
  std::string subject;
  if (auto st = conn.prepare("SELECT subject FROM tickets WHERE id = ?1")) {
    st->bind(1, id);
    if (auto row = st->step(); row && *row) subject = st->column_text(0).value_or("");
  }
  BRISEL_CHECK(move_ticket_to_trash(conn, id, key));
  write_audit_entry_conn(conn, "deleted", "ticket", id, subject, std::nullopt);
  return Json(nullptr);
}

}  // namespace brisel::commands
