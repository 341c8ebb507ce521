// Messages written by hand: replies, notes and recorded customer messages.
#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/security/security_support.hpp"
#include "commands/tickets/tickets.hpp"
#include "dates/rfc3339.hpp"

namespace brisel::commands {
namespace {

Result<std::vector<std::uint8_t>> seal(const std::string& text, const core::Key32& key) {
  auto enc = core::encrypt_bytes(core::bytes_of(text), key);
  if (!enc) return fail(enc.error().text());
  return std::move(*enc);
}

}  // namespace

Result<Json> create_ticket_message(AppState& state, const std::string& ticket_id, const Json& input,
                                   const TicketClock& clock, const std::function<void()>& before_write) {
  const std::string body = input_text(input, "body_text").value_or("");
  const auto sender_email = input_text(input, "sender_email");
  const auto sender_name = input_text(input, "sender_name");
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto sealed, seal(body, key));
  const std::string direction = input_text(input, "direction").value_or("internal");
  const std::string hash = message_hash(body);
  const std::string id = core::uuid_v4();
  if (before_write) before_write();

  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  // One statement each, as the thread's bookkeeping has always been written:
  // a later failure leaves the message in place.
  BRISEL_CHECK(conn.execute(
      "INSERT INTO ticket_messages (id, ticket_id, direction, body_encrypted, sender_name, sender_email, "
      "message_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      id, ticket_id, direction, sealed, sender_name, sender_email, hash));
  BRISEL_CHECK(conn.execute("UPDATE tickets SET updated_at = datetime('now') WHERE id = ?1", ticket_id));
  if (direction == "outbound")
    BRISEL_CHECK(conn.execute(
        "UPDATE tickets SET first_response_at = datetime('now') WHERE id = ?1 AND first_response_at IS NULL",
        ticket_id));
  std::optional<std::string> status;
  if (auto st = conn.prepare("SELECT status FROM tickets WHERE id = ?1")) {
    st->bind(1, ticket_id);
    if (auto row = st->step(); row && *row) status = st->column_text(0);
  }
  // A new inbound message reopens a closed ticket. The rule is written three
  // times: here, where the close is undone (closed_at cleared), and in the
  // mail intake (mail/ingest.cpp) and the customer portal
  // (portal/customer_tickets.cpp), which keep closed_at as the record of the
  // earlier close. A change to the rule changes all three.
  if (status == "closed" && direction == "inbound")
    BRISEL_CHECK(conn.execute("UPDATE tickets SET status = 'open', closed_at = NULL WHERE id = ?1", ticket_id));

  Json m = Json::object();
  m["id"] = id;
  m["ticket_id"] = ticket_id;
  m["direction"] = direction;
  m["sender_email"] = json_or_null(sender_email);
  m["sender_name"] = json_or_null(sender_name);
  m["subject"] = nullptr;
  m["body_text"] = body;
  m["body_html"] = nullptr;
  m["message_id"] = nullptr;
  m["in_reply_to"] = nullptr;
  m["is_edited"] = false;
  m["edited_at"] = nullptr;
  m["created_at"] = dates::rfc3339_utc(ticket_now(clock));
  m["attachment_count"] = 0;
  m["message_hash"] = hash;
  return m;
}

Result<Json> update_ticket_message(AppState& state, const std::string& id, const std::string& body_text) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto sealed, seal(body_text, key));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  BRISEL_CHECK(db.conn.execute(
      "UPDATE ticket_messages SET body_encrypted = ?1, body_text = NULL, is_edited = 1, edited_at = datetime('now') "
      "WHERE id = ?2",
      sealed, id));
  return Json(nullptr);
}

}  // namespace brisel::commands
