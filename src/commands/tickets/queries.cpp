// Listing tickets and reading one ticket with its thread.
#include <fmt/format.h>

#include "brisel/core/decryptor.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "commands/tickets/tickets.hpp"
#include "commands/trash/trash.hpp"
#include "db/blob_reader.hpp"

namespace brisel::commands {
namespace {

// The thread's messages in their order. The sealed body is read apart from
// the row (db::BlobReader by the row id, the last column): the row carries
// only its kind, which typeof() gives without reading the value, so the
// sorter copies no bodies and the engine gathers none into memory of its own.
constexpr std::string_view kMessageSql =
    "SELECT tm.id, tm.ticket_id, tm.direction, tm.sender_email, tm.sender_name, tm.subject, tm.body_text, "
    "tm.body_html, typeof(tm.body_encrypted), tm.message_id, tm.in_reply_to, tm.is_edited, tm.edited_at, "
    "tm.created_at, "
    "(SELECT COUNT(*) FROM attachments WHERE entity_type = 'ticket_message' AND entity_id = tm.id) AS att_count, "
    "tm.message_hash, tm.rowid FROM ticket_messages tm WHERE tm.ticket_id = ?1 ORDER BY tm.created_at ASC";

// One message row (columns in the order of kMessageSql) as a TicketMessage,
// with the stored bytes of its sealed body when it has one. A body that does
// not open as UTF-8 text falls back to the legacy plain column.
Result<Json> read_message_row(const db::Statement& st, std::optional<std::span<const std::uint8_t>> sealed,
                              core::Decryptor& key) {
  auto opt = [&](int col) -> Result<Json> {
    BRISEL_TRY(auto v, column_opt_string(st, col));
    return json_or_null(v);
  };
  BRISEL_TRY(auto id, column_string(st, 0));
  BRISEL_TRY(auto ticket_id, column_string(st, 1));
  BRISEL_TRY(auto direction, column_string(st, 2));
  BRISEL_TRY(Json sender_email, opt(3));
  BRISEL_TRY(Json sender_name, opt(4));
  BRISEL_TRY(Json subject, opt(5));
  BRISEL_TRY(auto body, column_opt_string(st, 6));
  if (sealed) {
    if (auto opened = record_support::open_text(*sealed, key)) body = std::move(opened);
  }
  BRISEL_TRY(Json body_html, opt(7));
  BRISEL_TRY(Json message_id, opt(9));
  BRISEL_TRY(Json in_reply_to, opt(10));
  BRISEL_TRY(bool is_edited, column_flag(st, 11));
  BRISEL_TRY(Json edited_at, opt(12));
  BRISEL_TRY(auto created_at, column_string(st, 13));
  BRISEL_TRY(auto attachment_count, column_i32(st, 14));
  BRISEL_TRY(Json message_hash, opt(15));
  record_support::AnswerMembers m(15);
  m.put("id", std::move(id));
  m.put("ticket_id", std::move(ticket_id));
  m.put("direction", std::move(direction));
  m.put("sender_email", std::move(sender_email));
  m.put("sender_name", std::move(sender_name));
  m.put("subject", std::move(subject));
  m.put("body_text", body ? Json(std::move(*body)) : Json(nullptr));
  m.put("body_html", std::move(body_html));
  m.put("message_id", std::move(message_id));
  m.put("in_reply_to", std::move(in_reply_to));
  m.put("is_edited", is_edited);
  m.put("edited_at", std::move(edited_at));
  m.put("created_at", std::move(created_at));
  m.put("attachment_count", attachment_count);
  m.put("message_hash", std::move(message_hash));
  return m.take();
}

// The single-ticket form: "WHERE 1=1" becomes "WHERE tk.id = ?1".
std::string ticket_one_sql() {
  std::string sql = ticket_list_sql();
  return sql.replace(sql.size() - 3, 3, "tk.id = ?1");
}

}  // namespace

std::string ticket_list_query(bool with_tenant, bool with_status) {
  std::string sql = ticket_list_sql();
  int n = 0;
  if (with_tenant) sql += fmt::format(" AND tk.tenant_id = ?{}", ++n);
  if (with_status) sql += fmt::format(" AND tk.status = ?{}", ++n);
  return sql + " ORDER BY tk.updated_at DESC";
}

Result<Json> get_tickets(AppState& state, const std::optional<std::string>& tenant_id,
                         const std::optional<std::string>& status) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(ticket_list_query(tenant_id.has_value(), status.has_value())));
  int n = 0;
  if (tenant_id) st.bind(++n, *tenant_id);
  if (status) st.bind(++n, *status);
  Json out = Json::array();
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    if (auto t = read_ticket_row(st)) out.push_back(std::move(*t));
  }
  return out;
}

Result<Json> get_ticket(AppState& state, const std::string& id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  Json ticket;
  {
    BRISEL_TRY(auto st, db.conn.prepare(ticket_one_sql()));
    st.bind(1, id);
    BRISEL_TRY(bool row, st.step());
    if (!row) return fail(std::string("Query returned no rows"));
    BRISEL_TRY(ticket, read_ticket_row(st));
  }
  BRISEL_TRY(auto st, db.conn.prepare(kMessageSql));
  st.bind(1, id);
  db::BlobReader bodies(db.conn, "ticket_messages", "body_encrypted");
  core::Decryptor decryptor(key);
  Json messages = Json::array();
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    // Only a blob is a sealed body; a body that cannot be read fails the
    // thread, as a failing step does.
    std::optional<std::span<const std::uint8_t>> sealed;
    if (st.column_text_view(8) == "blob") {
      BRISEL_TRY(sealed, bodies.read(st.column_int(16)));
    }
    if (auto m = read_message_row(st, sealed, decryptor)) messages.push_back(std::move(*m));
  }
  Json out = Json::object();
  out["ticket"] = std::move(ticket);
  out["messages"] = std::move(messages);
  return out;
}

}  // namespace brisel::commands
