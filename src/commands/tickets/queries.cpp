// Listing tickets and reading one ticket with its thread.
#include <fmt/format.h>

#include <limits>

#include "app_state.hpp"
#include "brisel/core/decryptor.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/records/support.hpp"
#include "commands/security/security_support.hpp"
#include "commands/tickets/tickets.hpp"
#include "db/blob_reader.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands {
namespace {

// The thread's messages in their order. The sealed body is read apart from
// the row (db::BlobReader by the row id, the last column): the row carries
// only its kind, which typeof() gives without reading the value, so the
// engine gathers no body into memory of its own. The rows come in their order
// along idx_ticket_messages_thread, with nothing to sort; messages of one
// second follow their row ids, as they did when the engine sorted them.
constexpr std::string_view kMessageSql =
    "SELECT tm.id, tm.ticket_id, tm.direction, tm.sender_email, tm.sender_name, tm.subject, tm.body_text, "
    "tm.body_html, typeof(tm.body_encrypted), tm.message_id, tm.in_reply_to, tm.is_edited, tm.edited_at, "
    "tm.created_at, "
    "(SELECT COUNT(*) FROM attachments WHERE entity_type = 'ticket_message' AND entity_id = tm.id) AS att_count, "
    "tm.message_hash, tm.rowid FROM ticket_messages tm WHERE tm.ticket_id = ?1 "
    "ORDER BY tm.created_at ASC, tm.rowid ASC";

// Whether a message row (columns in the order of kMessageSql) is a whole
// TicketMessage: its texts are texts (or NULL where the member may be null),
// its flag and attachment count are integers, the count a 32-bit one. A row
// that is not is left out of the thread.
bool message_row_readable(const db::Statement& st) {
  using db::ColumnType;
  for (const int col : {0, 1, 2, 13}) {
    if (st.column_type(col) != ColumnType::Text) return false;
  }
  for (const int col : {3, 4, 5, 6, 7, 9, 10, 12, 15}) {
    const auto type = st.column_type(col);
    if (type != ColumnType::Null && type != ColumnType::Text) return false;
  }
  if (st.column_type(11) != ColumnType::Integer || st.column_type(14) != ColumnType::Integer) return false;
  const std::int64_t count = st.column_int(14);
  return count >= std::numeric_limits<std::int32_t>::min() && count <= std::numeric_limits<std::int32_t>::max();
}

// Writes one readable message row as a TicketMessage, with the stored bytes
// of its sealed body when it has one. A body that does not open as UTF-8
// text falls back to the legacy plain column.
void write_message_row(AnswerTextWriter& w, AnswerText& text, const db::Statement& st,
                       std::optional<std::span<const std::uint8_t>> sealed, core::Decryptor& key) {
  std::optional<std::string_view> cols[16];
  for (int col = 0; col < 16; ++col) {
    if (col != 8 && col != 11 && col != 14) cols[col] = st.column_text_view(col);
  }
  text.reserve(AnswerTextWriter::room_for({cols[0], cols[1], cols[2], cols[3], cols[4], cols[5], cols[6], cols[7],
                                           cols[9], cols[10], cols[12], cols[13], cols[15]}) +
               6 * (sealed ? sealed->size() : 0));
  w.begin_object();
  w.key("id");
  w.text(*cols[0]);
  w.key("ticket_id");
  w.text(*cols[1]);
  w.key("direction");
  w.text(*cols[2]);
  w.key("sender_email");
  w.optional_text(cols[3]);
  w.key("sender_name");
  w.optional_text(cols[4]);
  w.key("subject");
  w.optional_text(cols[5]);
  w.key("body_text");
  const auto open_body = [&](char* at) {
    return key.decrypt_to(*sealed, {reinterpret_cast<std::uint8_t*>(at), sealed->size() - core::kEncryptedOverhead});
  };
  if (!sealed || sealed->size() < core::kEncryptedOverhead ||
      !w.text_made_in_place(sealed->size() - core::kEncryptedOverhead, open_body))
    w.optional_text(cols[6]);
  w.key("body_html");
  w.optional_text(cols[7]);
  w.key("message_id");
  w.optional_text(cols[9]);
  w.key("in_reply_to");
  w.optional_text(cols[10]);
  w.key("is_edited");
  w.boolean(st.column_int(11) != 0);
  w.key("edited_at");
  w.optional_text(cols[12]);
  w.key("created_at");
  w.text(*cols[13]);
  w.key("attachment_count");
  w.integer(st.column_int(14));
  w.key("message_hash");
  w.optional_text(cols[15]);
  w.end_object();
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

Result<Answer> get_ticket(AppState& state, const std::string& id) {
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
  // Thousands of messages of several KB each: the answer is written as its
  // text while the rows are read, each body opened into one buffer and
  // escaped from there, rather than built as a tree of values first. The
  // text holds the opened bodies: its end zeros it, however the read ends.
  AnswerText text;
  AnswerTextWriter w(text);
  w.begin_object();
  w.key("ticket");
  w.value(ticket);
  w.key("messages");
  w.begin_array();
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    // Only a blob is a sealed body; a body that cannot be read fails the
    // thread, as a failing step does.
    std::optional<std::span<const std::uint8_t>> sealed;
    if (st.column_text_view(8) == "blob") {
      BRISEL_TRY(sealed, bodies.read(st.column_int(16)));
    }
    if (message_row_readable(st)) write_message_row(w, text, st, sealed, decryptor);
  }
  w.end_array();
  w.end_object();
  return Answer(std::move(text));
}

}  // namespace brisel::commands
