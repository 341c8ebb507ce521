// Messages written by hand and what they do to their ticket.
#include <regex>

#include "fixture.hpp"

namespace brisel::test {
namespace {

using TicketMessages = TicketsTest;

// Sends messages through the commands and reads the ticket and message rows back by SQL, because
// the effects under test are on the stored columns as much as in the answers. A new message can
// set the ticket's first response, reopen it and move its updated_at; an edit replaces the body
// but not the fingerprint. Stored times are set back to the year 2000 first, so that a fresh write
// shows even within the same second.
TEST_F(TicketMessages, DirectionRulesOnTheTicket) {
  const std::string id = ticket("s");
  const std::string where = " FROM tickets WHERE id = '" + id + "'";
  const Json m = message(id, "Notiz");
  EXPECT_EQ(m["direction"], "internal");
  EXPECT_EQ(m["message_hash"], commands::message_hash("Notiz"));
  // The answer carries a 'T', a +00:00 offset and perhaps a fraction of 3, 6 or 9 digits, while
  // the stored column has a space and whole seconds.
  EXPECT_TRUE(std::regex_match(m["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  EXPECT_TRUE(std::regex_match(one("SELECT created_at FROM ticket_messages WHERE id = '" + m["id"].get<std::string>() + "'"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(one("SELECT body_text FROM ticket_messages WHERE id = '" + m["id"].get<std::string>() + "'"), "<NULL>");

  message(id, "Antwort 1", "outbound");
  const std::string first = one("SELECT first_response_at" + where);
  EXPECT_NE(first, "<NULL>");
  exec_ok(conn(), "UPDATE tickets SET first_response_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
  message(id, "Antwort 2", "outbound");
  // Only the first outbound message sets the time; the second must leave the changed value alone.
  EXPECT_EQ(one("SELECT first_response_at" + where), "2000-01-01 00:00:00");

  struct Case {
    const char* before;
    const char* direction;
    const char* status_after;
    bool closed_at_cleared;
  };
  // Only an exact "inbound" on a closed ticket reopens it and clears closed_at. A waiting ticket
  // keeps its status, and "Inbound" with a capital is stored as given but reopens nothing.
  const Case cases[] = {{"closed", "inbound", "open", true},
                        {"waiting", "inbound", "waiting", false},
                        {"closed", "Inbound", "closed", false},
                        {"closed", "internal", "closed", false},
                        {"closed", "outbound", "closed", false}};
  for (const auto& c : cases) {
    exec_ok(conn(), std::string("UPDATE tickets SET status = '") + c.before +
                        "', closed_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00' WHERE id = '" +
                        id + "'");
    message(id, "x", c.direction);
    EXPECT_EQ(one("SELECT status" + where), c.status_after) << c.direction;
    EXPECT_EQ(one("SELECT closed_at" + where), c.closed_at_cleared ? "<NULL>" : "2000-01-01 00:00:00")
        << c.direction;
    EXPECT_NE(one("SELECT updated_at" + where), "2000-01-01 00:00:00");
  }
  EXPECT_EQ(one("SELECT direction FROM ticket_messages WHERE direction = 'Inbound'"), "Inbound");
}

TEST_F(TicketMessages, RefusalsWriteNothing) {
  EXPECT_EQ(err("create_ticket_message", args({{"ticketId", "nope"}, {"input", {{"body_text", "x"}}}})),
            "FOREIGN KEY constraint failed");
  EXPECT_NE(err("create_ticket_message", args({{"ticketId", "nope"}, {"input", {{"direction", "inbound"}}}})), "");
  const std::string id = ticket("s");
  // The callback swaps the field key while the message is being made, so a body sealed under the
  // old key must not be written.
  auto r = commands::create_ticket_message(app_, id, {{"body_text", "x"}}, {},
                                           [&] { **app_.field_key.lock() = core::random_key(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "E_CONFLICT: master password changed while this operation was pending \u2014 please retry");
  // Covers all three refusals above, so none of them left a row behind.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM ticket_messages"), 0);
  drop_field_key();
  EXPECT_EQ(err("create_ticket_message", args({{"ticketId", id}, {"input", {{"body_text", "x"}}}})),
            "E_AUTH: vault locked");
}

TEST_F(TicketMessages, EditsKeepTheFirstFingerprint) {
  const std::string id = ticket("s");
  const std::string mid = message(id, "erste Fassung")["id"];
  // Imitates a row that still has a plain copy; the edit must set that column to NULL, as checked
  // below.
  exec_ok(conn(), "UPDATE ticket_messages SET body_text = 'alt' WHERE id = '" + mid + "'");
  ok("update_ticket_message", args({{"id", mid}, {"bodyText", "zweite"}}));
  ok("update_ticket_message", args({{"id", mid}, {"bodyText", "dritte"}}));
  const Json m = ok("get_ticket", args({{"id", id}}))["messages"][0];
  EXPECT_EQ(m["body_text"], "dritte");
  EXPECT_EQ(m["is_edited"], true);
  EXPECT_NE(m["edited_at"], nullptr);
  EXPECT_EQ(m["message_hash"], commands::message_hash("erste Fassung"));
  EXPECT_EQ(one("SELECT body_text FROM ticket_messages WHERE id = '" + mid + "'"), "<NULL>");
  // An unknown id answers null here, not an error as in get_ticket.
  EXPECT_EQ(ok("update_ticket_message", args({{"id", "nope"}, {"bodyText", "x"}})), nullptr);
}

}  // namespace
}  // namespace brisel::test
