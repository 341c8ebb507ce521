// Listing tickets and reading one ticket with its thread.
#include <fmt/format.h>

#include "commands/security/security_support.hpp"
#include "commands/tickets/tickets.hpp"
#include "commands/trash/trash.hpp"
#include "db/field_key.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kMessageSql =
    "SELECT tm.id, tm.ticket_id, tm.direction, tm.sender_email, tm.sender_name, tm.subject, tm.body_text, "
    "tm.body_html, tm.body_encrypted, tm.message_id, tm.in_reply_to, tm.is_edited, tm.edited_at, tm.created_at, "
    "(SELECT COUNT(*) FROM attachments WHERE entity_type = 'ticket_message' AND entity_id = tm.id) AS att_count, "
    "tm.message_hash FROM ticket_messages tm WHERE tm.ticket_id = ?1 ORDER BY tm.created_at ASC";

// One message row (columns in the order of kMessageSql) as a TicketMessage.
Result<Json> read_message_row(const db::Statement& st, const core::Key32& key) {
  Json m = Json::object();
  auto opt = [&](int col) -> Result<Json> {
    BRISEL_TRY(auto v, column_opt_string(st, col));
    return json_or_null(v);
  };
  BRISEL_TRY(m["id"], column_string(st, 0));
  BRISEL_TRY(m["ticket_id"], column_string(st, 1));
  BRISEL_TRY(m["direction"], column_string(st, 2));
  BRISEL_TRY(m["sender_email"], opt(3));
  BRISEL_TRY(m["sender_name"], opt(4));
  BRISEL_TRY(m["subject"], opt(5));
  BRISEL_TRY(auto legacy, column_opt_string(st, 6));
  std::optional<std::vector<std::uint8_t>> sealed;
  if (st.column_type(8) == db::ColumnType::Blob) sealed = st.column_blob(8);
  m["body_text"] = json_or_null(db::decrypt_text_or_fallback(sealed, std::move(legacy), key));
  BRISEL_TRY(m["body_html"], opt(7));
  BRISEL_TRY(m["message_id"], opt(9));
  BRISEL_TRY(m["in_reply_to"], opt(10));
  BRISEL_TRY(m["is_edited"], column_flag(st, 11));
  BRISEL_TRY(m["edited_at"], opt(12));
  BRISEL_TRY(m["created_at"], column_string(st, 13));
  BRISEL_TRY(m["attachment_count"], column_i32(st, 14));
  BRISEL_TRY(m["message_hash"], opt(15));
  return m;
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
  Json messages = Json::array();
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    if (auto m = read_message_row(st, key)) messages.push_back(std::move(*m));
  }
  Json out = Json::object();
  out["ticket"] = std::move(ticket);
  out["messages"] = std::move(messages);
  return out;
}

}  // namespace brisel::commands
