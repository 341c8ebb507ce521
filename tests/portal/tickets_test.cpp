/*
 * Checks what a customer token may do with tickets: list them, read messages, open a ticket and
 * add a message. Access comes from two routes, the token's tenant or a sender address equal to the
 * token's, and a blank address must not open the second route. The fixture supplies five tickets
 * that separate these cases, plus helpers that write sealed messages directly into the database.
 * Later tests force failures by triggers, a deleted tenant, a replaced field key and bad tokens,
 * then count rows to show that nothing was left behind.
 */
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/portal/portal.hpp"
#include "portal/fixture.hpp"

namespace brisel::test {
namespace {

class PortalTickets : public PortalVault {
 protected:
  void SetUp() override {
    PortalVault::SetUp();
    // k1 of the token's tenant; k2 of another tenant, sent from the token's
    // address; k3 of another tenant from another address; k4 and k5 without
    // sender (one without tenant).
    sql("INSERT INTO tickets (id, tenant_id, subject, status, sender_email, updated_at) VALUES "
        "('k1', 't1', 'Drucker', 'open', 'other@example.org', '2026-12-10 08:00:00'),"
        "('k2', 't2', 'VPN', 'closed', 'kunde@example.org', '2026-12-12 08:00:00'),"
        "('k3', 't2', 'Fremd', 'open', 'x@example.org', '2026-12-13 08:00:00'),"
        "('k4', 't2', 'Leer', 'open', '', '2026-12-13 09:00:00'),"
        "('k5', NULL, 'Ohne', 'waiting', NULL, '2026-12-13 10:00:00')");
    // Needs the vault from the base SetUp, as the token is issued by the real command for tenant
    // t1.
    token_ = token_for("t1", "kunde@example.org");
  }

  // Uses the vault's own field key, so the commands can open what the tests insert.
  std::vector<uint8_t> seal(const std::string& text) { return *core::encrypt_bytes(core::bytes_of(text), key_); }
  // Writes the row past the commands, which lets a test choose direction and time. The plain text
  // column is not filled, so the text is available only through the sealed body.
  void message(const std::string& id, const std::string& ticket, const std::string& direction, const std::string& body,
               const std::string& created_at) {
    auto r = conn().execute(
        "INSERT INTO ticket_messages (id, ticket_id, direction, body_encrypted, created_at) VALUES (?1, ?2, ?3, ?4, "
        "?5)",
        id, ticket, direction, seal(body), created_at);
    ASSERT_TRUE(r) << r.error();
  }
  // Keeps the order of the list, so comparisons also check the sorting.
  std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
  }

  std::string token_;
};

TEST_F(PortalTickets, TheTokenSeesItsTenantAndItsAddressNewestFirst) {
  // k1 comes in by tenant, although its sender is someone else, and k2 by address, although its
  // tenant is t2. k2 was updated on the 12th and k1 on the 10th, hence this order.
  EXPECT_EQ(ids(ok("get_customer_tickets", args({{"token", token_}}))), (std::vector<std::string>{"k2", "k1"}));
  // A ticket of another tenant sent from the address is readable and writable.
  EXPECT_TRUE(call("get_customer_ticket_messages", args({{"token", token_}, {"ticketId", "k2"}})));
  EXPECT_TRUE(call("add_customer_message", args({{"token", token_}, {"ticketId", "k2"}, {"body", "b"}})));
  // A ticket that does not exist gets the same answer as a foreign one, so the reply does not
  // reveal which ids exist.
  for (const char* foreign : {"k3", "k4", "k5", "missing"}) {
    EXPECT_EQ(err("get_customer_ticket_messages", args({{"token", token_}, {"ticketId", foreign}})),
              "E_FORBIDDEN: no access to this ticket");
    EXPECT_EQ(err("add_customer_message", args({{"token", token_}, {"ticketId", foreign}, {"body", "b"}})),
              "E_FORBIDDEN: no access to this ticket");
  }
  // Only the permitted message to k2 was written; the four refused calls added none.
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 1);
}

// A token for an empty (or blank) address reaches its tenant's tickets only,
// never the tickets of other tenants without sender address.
TEST_F(PortalTickets, AnEmptyAddressGrantsNothing) {
  // Gives k3 a blank sender, so that together with the empty one of k4 both forms are tried
  // against both blank tokens.
  sql("UPDATE tickets SET sender_email = ' ' WHERE id = 'k3'");
  for (const char* address : {"", " \t"}) {
    const std::string blank = token_for("t1", address);
    // k1 stays visible through the tenant alone. Neither the blank senders nor the NULL sender of
    // k5 match.
    EXPECT_EQ(ids(ok("get_customer_tickets", args({{"token", blank}}))), (std::vector<std::string>{"k1"})) << address;
    for (const char* id : {"k3", "k4"}) {
      EXPECT_EQ(err("get_customer_ticket_messages", args({{"token", blank}, {"ticketId", id}})),
                "E_FORBIDDEN: no access to this ticket");
      EXPECT_EQ(err("add_customer_message", args({{"token", blank}, {"ticketId", id}, {"body", "b"}})),
                "E_FORBIDDEN: no access to this ticket");
    }
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 0);
}

TEST_F(PortalTickets, MessagesLeaveOutInternalCommentsAndUnreadableRows) {
  message("m1", "k1", "inbound", "Hallo <b>x</b>\nZeile 2", "2026-12-10 08:00:00");
  message("m2", "k1", "internal", "intern", "2026-12-10 09:00:00");
  message("m3", "k1", "internal", "intern 2", "2026-12-10 10:00:00");
  message("m4", "k1", "outbound", "Antwort", "2026-12-10 11:00:00");
  message("m5", "k1", "outbound", "ignored", "2026-12-10 12:00:00");
  // A body sealed under another key falls back to the plain column; a row
  // with is_edited NULL is left out.
  auto other = core::random_key();
  ASSERT_TRUE(conn().execute("UPDATE ticket_messages SET body_encrypted = ?1, body_text = 'alt' WHERE id = 'm4'",
                             *core::encrypt_bytes(core::bytes_of("x"), other)));
  sql("UPDATE ticket_messages SET is_edited = NULL WHERE id = 'm5'");
  sql("INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path) VALUES "
      "('a1', 'ticket_message', 'm1', 'f.txt', 'p'), ('a2', 'ticket_message', 'm1', 'g.txt', 'p')");

  Json tickets = ok("get_customer_tickets", args({{"token", token_}}));
  EXPECT_EQ(tickets[1]["id"], "k1");
  // The count covers all five rows, including internal and unreadable ones, so it can exceed the
  // number of messages the customer gets, here 2.
  EXPECT_EQ(tickets[1]["message_count"], 5);

  Json messages = ok("get_customer_ticket_messages", args({{"token", token_}, {"ticketId", "k1"}}));
  // Of five rows, m2 and m3 drop out as internal and m5 for its NULL flag, which leaves m1 and m4.
  ASSERT_EQ(messages.size(), 2u);
  // Markup and line breaks pass through unchanged; the command does not escape them, so that is
  // left to whoever displays the text.
  EXPECT_EQ(messages[0].dump(), Json({{"id", "m1"},
                                      {"direction", "inbound"},
                                      {"sender_name", nullptr},
                                      {"body_text", "Hallo <b>x</b>\nZeile 2"},
                                      {"is_edited", false},
                                      {"created_at", "2026-12-10 08:00:00"},
                                      {"attachment_count", 2}})
                                    .dump());
  EXPECT_EQ(messages[1]["body_text"], "alt");

  // Without a field key the list still works; the messages do not.
  drop_field_key();
  EXPECT_TRUE(call("get_customer_tickets", args({{"token", token_}})));
  EXPECT_EQ(err("get_customer_ticket_messages", args({{"token", token_}, {"ticketId", "k1"}})), "E_AUTH: vault locked");
}

TEST_F(PortalTickets, OpeningATicketWritesTheTicketAndOneSealedInboundMessage) {
  Json t = ok("create_customer_ticket", args({{"token", token_}, {"subject", "Neu"}, {"body", "Text"}}));
  // The id is generated, so it is copied from the reply; the remaining members are compared with
  // fixed values.
  EXPECT_EQ(t.dump(), Json({{"id", t["id"]},
                            {"subject", "Neu"},
                            {"status", "open"},
                            {"priority", "normal"},
                            {"message_count", 1},
                            {"created_at", kNow},
                            {"updated_at", kNow}})
                          .dump());
  const std::string id = t["id"];
  EXPECT_EQ(q("SELECT tenant_id, status, priority, source, sender_email FROM tickets WHERE id = '" + id + "'"),
            (std::vector<std::vector<std::string>>{{"t1", "open", "normal", "portal", "kunde@example.org"}}));
  // Both plain body columns must be NULL, as the text belongs only in the sealed column. The
  // sender name is filled with the address.
  EXPECT_EQ(
      q("SELECT id, direction, sender_email, sender_name, quote(body_text), quote(body_html) FROM ticket_messages "
        "WHERE ticket_id = '" +
        id + "'")[0],
      (std::vector<std::string>{q("SELECT id FROM ticket_messages WHERE ticket_id = '" + id + "'")[0][0], "inbound",
                                "kunde@example.org", "kunde@example.org", "NULL", "NULL"}));
  const std::string mid = q("SELECT id FROM ticket_messages WHERE ticket_id = '" + id + "'")[0][0];
  // Opens the stored body to show that it holds the text that was sent.
  EXPECT_EQ(opened("ticket_messages", "body_encrypted", mid), "Text");

  // The list shows the database's own time texts.
  Json listed = ok("get_customer_tickets", args({{"token", token_}}));
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["message_count"], 1);
  // 19 characters is the form "2026-12-13 23:30:00", whereas the creation reply used the
  // 25-character form with "T" and offset.
  EXPECT_EQ(listed[0]["created_at"].get<std::string>().size(), 19u);

  // Empty texts are accepted.
  EXPECT_TRUE(call("create_customer_ticket", args({{"token", token_}, {"subject", ""}, {"body", ""}})));
}

// Only "closed" changes to "open"; "waiting" and "open" stay as they are. The statuses are set by
// SQL before each call, so k1 can serve twice.
TEST_F(PortalTickets, AddingAMessageReopensClosedTicketsOnly) {
  for (const auto& [id, before, after] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"k1", "waiting", "waiting"}, {"k2", "closed", "open"}, {"k1", "open", "open"}}) {
    sql("UPDATE tickets SET status = '" + before + "', updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
    Json m = ok("add_customer_message", args({{"token", token_}, {"ticketId", id}, {"body", "  mit Leerzeichen"}}));
    // Leading spaces are kept, so the body is not trimmed on its way in.
    EXPECT_EQ(m["body_text"], "  mit Leerzeichen");
    EXPECT_EQ(m["sender_name"], "kunde@example.org");
    EXPECT_EQ(m["created_at"], kNow);
    EXPECT_EQ(m["attachment_count"], 0);
    EXPECT_EQ(q("SELECT status, updated_at > '2000' FROM tickets WHERE id = '" + id + "'")[0],
              (std::vector<std::string>{after, "1"}))
        << before;
  }
}

// A TEMP trigger is visible only to the connection that made it, which works here because the
// commands use the same one. RAISE(ABORT) undoes just the failing statement and leaves the
// transaction open, so earlier writes vanish only if the command rolls back.
TEST_F(PortalTickets, FailedWritesLeaveNothingHalfDone) {
  // The message insert fails: no ticket without its message.
  sql("CREATE TEMP TRIGGER no_messages BEFORE INSERT ON ticket_messages BEGIN SELECT RAISE(ABORT, 'no messages'); "
      "END");
  EXPECT_EQ(err("create_customer_ticket", args({{"token", token_}, {"subject", "s"}, {"body", "b"}})), "no messages");
  EXPECT_EQ(err("add_customer_message", args({{"token", token_}, {"ticketId", "k2"}, {"body", "b"}})), "no messages");
  // Still the five tickets from SetUp. k2 must also stay closed with its old time, since its
  // message was never stored.
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 5);
  EXPECT_EQ(q("SELECT status, updated_at FROM tickets WHERE id = 'k2'")[0],
            (std::vector<std::string>{"closed", "2026-12-12 08:00:00"}));
  sql("DROP TRIGGER no_messages");
  // The ticket update fails: the message is not kept beside it.
  sql("CREATE TEMP TRIGGER no_update BEFORE UPDATE ON tickets BEGIN SELECT RAISE(ABORT, 'no update'); END");
  EXPECT_EQ(err("add_customer_message", args({{"token", token_}, {"ticketId", "k2"}, {"body", "b"}})), "no update");
  // Here the message insert is allowed and the later ticket update fails, so a count of 0 shows
  // that both writes share one transaction.
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 0);
  sql("DROP TRIGGER no_update");

  // A token whose tenant is gone.
  const std::string orphan = token_for("t2", "z@example.org");
  sql("DELETE FROM tickets WHERE tenant_id = 't2'");
  sql("DELETE FROM tenants WHERE id = 't2'");
  EXPECT_EQ(err("create_customer_ticket", args({{"token", orphan}, {"subject", "s"}, {"body", "b"}})),
            "FOREIGN KEY constraint failed");
  // Of the five tickets k2, k3 and k4 belonged to t2, so k1 and k5 remain.
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 2);

  // The field key replaced between fetch and write.
  auto replace_key = [this] { **app_.field_key.lock() = core::random_key(); };
  EXPECT_EQ(commands::create_customer_ticket(app_, token_, "s", "b", replace_key).error(), std::string(kKeyChanged));
  **app_.field_key.lock() = key_;
  EXPECT_EQ(commands::add_customer_message(app_, token_, "k1", "b", replace_key).error(), std::string(kKeyChanged));
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 2);
}

TEST_F(PortalTickets, RefusedTokensTouchNothing) {
  std::string upper = token_;
  // The cast to unsigned char is required, as std::toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string expired = token_for("t1", "kunde@example.org", -1);
  // Unknown, wrongly cased and expired tokens get one and the same message, so the caller cannot
  // tell which case applied.
  for (const std::string& bad : {std::string("unknown"), upper, expired}) {
    const std::vector<std::pair<std::string, Json>> calls = {
        {"get_customer_tickets", args({{"token", bad}})},
        {"get_customer_ticket_messages", args({{"token", bad}, {"ticketId", "k1"}})},
        {"create_customer_ticket", args({{"token", bad}, {"subject", "s"}, {"body", "b"}})},
        {"add_customer_message", args({{"token", bad}, {"ticketId", "k1"}, {"body", "b"}})}};
    for (const auto& [cmd, payload] : calls) EXPECT_EQ(err(cmd, payload), "E_AUTH: token invalid or expired") << cmd;
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 5);
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 0);
}

}  // namespace
}  // namespace brisel::test
