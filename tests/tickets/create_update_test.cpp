// Opening tickets by hand (tenant from the sender, SLA deadline from a fixed
// clock, the first note sealed) and changing their fields.
#include <regex>

#include "commands/records/support.hpp"
#include "commands/tenants/tenants.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using namespace std::chrono;
using TicketCreate = TicketsTest;

// 2026-03-02T08:15:30.250+00:00
const system_clock::time_point kNow = sys_days{2026y / 3 / 2} + 8h + 15min + 30s + 250ms;
// Calls that get this clock see the same instant each time, so the expected deadlines can be
// written out as literals. Tickets opened through ok("create_ticket", ...) do not receive it.
const commands::TicketClock kClock = [] { return kNow; };

TEST_F(TicketCreate, TenantFromSenderAndDeadlineFromItsHours) {
  // The tenant's contact address is stored encrypted, so the test seals it with the app's own
  // field key before writing it to t1. A plain-text address in that column would not be the form
  // the sender lookup has to deal with.
  auto key = require_field_key(app_);
  ASSERT_TRUE(key);
  auto sealed = commands::record_support::encrypt_contact_field(std::string("it@muster.de"), *key);
  // Two layers are checked, the result of the call and the optional value inside it, because the
  // bind below dereferences both.
  ASSERT_TRUE(sealed && *sealed);
  auto st = conn().prepare("UPDATE tenants SET contact_email_encrypted = ?1 WHERE id = 't1'");
  st->bind(1, **sealed);
  ASSERT_TRUE(st->run());

  // Tenant and deadline are Json rather than strings so that a case can expect null.
  struct Case {
    Json input;
    Json tenant;
    Json deadline;
  };
  // For t1 the deadline is 08:15:30.250 plus four hours, 12:15:30.250. The first sender matches
  // despite its capitals and surrounding spaces, the second by its domain alone, while a freemail
  // sender gets no tenant. In the fourth case the sender would lead to t1, but the given tenant_id
  // wins, and t2 yields no deadline here.
  const Case cases[] = {
      {{{"subject", "exakt"}, {"sender_email", " IT@muster.de "}}, "t1", "2026-03-02T12:15:30.250+00:00"},
      {{{"subject", "domain"}, {"sender_email", "chef@muster.de"}}, "t1", "2026-03-02T12:15:30.250+00:00"},
      {{{"subject", "freemail"}, {"sender_email", "jemand@gmail.com"}}, nullptr, nullptr},
      {{{"subject", "gegeben"}, {"sender_email", "it@muster.de"}, {"tenant_id", "t2"}}, "t2", nullptr},
      {{{"subject", "nichts"}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto t = commands::create_ticket(app_, c.input, kClock);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ((*t)["tenant_id"], c.tenant) << c.input;
    EXPECT_EQ((*t)["sla_deadline"], c.deadline) << c.input;
    EXPECT_EQ((*t)["created_at"], "2026-03-02T08:15:30.250+00:00");
    EXPECT_EQ((*t)["updated_at"], (*t)["created_at"]);
    // Reading back shows two time formats side by side: the deadline keeps its full text with
    // milliseconds and offset, while created_at comes back as date, space and time to the second.
    // regex_match must cover the whole string, so a trailing fraction or offset would fail.
    const Json read = ok("get_ticket", args({{"id", (*t)["id"]}}))["ticket"];
    EXPECT_EQ(read["sla_deadline"], c.deadline);
    EXPECT_TRUE(std::regex_match(read["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  }
}

// The hours are added as they stand. Zero is a real value that puts the deadline at the creation
// time, not a sign for "no deadline", and -2 puts it at 06:15:30.250, two hours before creation.
TEST_F(TicketCreate, ZeroAndNegativeHours) {
  exec_ok(conn(), "UPDATE tenants SET sla_response_hours = 0 WHERE id = 't1'");
  exec_ok(conn(), "UPDATE tenants SET sla_response_hours = -2 WHERE id = 't2'");
  auto zero = commands::create_ticket(app_, {{"subject", "s"}, {"tenant_id", "t1"}}, kClock);
  auto negative = commands::create_ticket(app_, {{"subject", "s"}, {"tenant_id", "t2"}}, kClock);
  ASSERT_TRUE(zero && negative);
  EXPECT_EQ((*zero)["sla_deadline"], "2026-03-02T08:15:30.250+00:00");
  EXPECT_EQ((*negative)["sla_deadline"], "2026-03-02T06:15:30.250+00:00");
}

TEST_F(TicketCreate, BodyBecomesOneSealedInternalNote) {
  // Creation stores a priority outside the known list unchanged, whereas update_ticket refuses
  // one, as StatusAndPriorityAreChecked shows.
  const Json t = ok("create_ticket", args({{"input", {{"subject", "Drucker"}, {"body", "Er druckt nicht."},
                                                      {"priority", "whatever"}, {"sender_name", "Eva"}}}}));
  EXPECT_EQ(t["message_count"], 1);
  EXPECT_EQ(t["priority"], "whatever");
  EXPECT_EQ(t["tenant_name"], nullptr);
  const std::string id = t["id"];
  EXPECT_EQ(one("SELECT priority FROM tickets WHERE id = '" + id + "'"), "whatever");
  // The note exists only in sealed form: body_text and message_hash stay NULL. The text is 16
  // bytes long and its sealed form 44, so another body may need another number here.
  EXPECT_EQ(rows(conn(), "SELECT direction, body_text, sender_name, message_hash, length(body_encrypted) FROM "
                         "ticket_messages WHERE ticket_id = '" + id + "'"),
            (std::vector<std::vector<std::string>>{{"internal", "<NULL>", "Eva", "<NULL>", "44"}}));
  // get_ticket hands the sealed note back as readable body_text, so callers do not decrypt it
  // themselves.
  const Json thread = ok("get_ticket", args({{"id", id}}));
  EXPECT_EQ(thread["messages"][0]["body_text"], "Er druckt nicht.");
  EXPECT_EQ(one("SELECT COUNT(*) FROM audit_log WHERE action = 'created' AND entity_type = 'ticket' AND "
                "entity_id = '" + id + "' AND entity_name = 'Drucker'"),
            "1");
  // With tenant: its name in the answer.
  EXPECT_EQ(ok("create_ticket", args({{"input", {{"subject", "s"}, {"tenant_id", "t1"}}}}))["tenant_name"],
            "Muster GmbH");
}

TEST_F(TicketCreate, FailuresLeaveNoTicket) {
  EXPECT_EQ(err("create_ticket", args({{"input", {{"subject", "s"}, {"tenant_id", "nobody"}}}})),
            "FOREIGN KEY constraint failed");
  // The trigger lets the ticket insert pass and makes only the note insert fail. The count of zero
  // below therefore shows that ticket and note are written together or not at all, and also covers
  // the foreign key failure above.
  exec_ok(conn(), "CREATE TRIGGER no_notes BEFORE INSERT ON ticket_messages BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  EXPECT_EQ(err("create_ticket", args({{"input", {{"subject", "s"}, {"body", "x"}}}})), "kaputt");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM tickets"), 0);
  // A transaction left open would swallow the later statements on this connection.
  EXPECT_FALSE(conn().in_transaction());
  // For a missing or non-text subject only the presence of an error matters; its wording is left
  // free.
  EXPECT_NE(err("create_ticket", args({{"input", {{"body", "ohne Betreff"}}}})), "");
  EXPECT_NE(err("create_ticket", args({{"input", {{"subject", 5}}}})), "");
}

using TicketUpdate = TicketsTest;

TEST_F(TicketUpdate, StatusAndPriorityAreChecked) {
  const std::string id = ticket("s");
  // Status values are compared with their case, so "Closed" is refused although "closed" is
  // allowed.
  EXPECT_EQ(err("update_ticket", args({{"id", id}, {"input", {{"status", "Closed"}}}})),
            R"(E_VALIDATION: invalid status: 'Closed'. Allowed: ["open", "in_progress", "waiting", "closed"])");
  EXPECT_EQ(one("SELECT status FROM tickets WHERE id = '" + id + "'"), "open");
  // Fields are applied in turn, not as a unit: "waiting" is already stored when "critical" is
  // refused, which is why the row reads "waiting/normal" after a call that failed.
  EXPECT_EQ(err("update_ticket", args({{"id", id}, {"input", {{"status", "waiting"}, {"priority", "critical"}}}})),
            R"(E_VALIDATION: invalid priority: 'critical'. Allowed: ["low", "normal", "high", "urgent"])");
  EXPECT_EQ(one("SELECT status || '/' || priority FROM tickets WHERE id = '" + id + "'"), "waiting/normal");

  ok("update_ticket", args({{"id", id}, {"input", {{"tenant_id", "t1"}, {"assigned_to", "Max"}, {"subject", ""}}}}));
  EXPECT_EQ(rows(conn(), "SELECT tenant_id, assigned_to, subject FROM tickets WHERE id = '" + id + "'"),
            (std::vector<std::vector<std::string>>{{"t1", "Max", ""}}));
  EXPECT_EQ(err("update_ticket", args({{"id", id}, {"input", {{"tenant_id", "nobody"}}}})),
            "FOREIGN KEY constraint failed");
  // An empty input and an unknown id both succeed with null, so the answer does not tell a caller
  // whether a row was changed.
  EXPECT_EQ(ok("update_ticket", args({{"id", id}, {"input", Json::object()}})), nullptr);
  EXPECT_EQ(ok("update_ticket", args({{"id", "nope"}, {"input", {{"status", "open"}}}})), nullptr);
}

TEST_F(TicketUpdate, ClosingMovesClosedAtReopeningKeepsIt) {
  const std::string id = ticket("s");
  const std::string where = " FROM tickets WHERE id = '" + id + "'";
  ok("update_ticket", args({{"id", id}, {"input", {{"status", "closed"}}}}));
  EXPECT_NE(one("SELECT closed_at" + where), "<NULL>");
  // An old date is planted because two closings within one second could produce the same text.
  // With the year 2000 in place, any new stamp is visible: closing again replaces it, reopening
  // leaves it alone.
  exec_ok(conn(), "UPDATE tickets SET closed_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
  ok("update_ticket", args({{"id", id}, {"input", {{"status", "closed"}}}}));
  EXPECT_NE(one("SELECT closed_at" + where), "2000-01-01 00:00:00");
  exec_ok(conn(), "UPDATE tickets SET closed_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
  ok("update_ticket", args({{"id", id}, {"input", {{"status", "open"}}}}));
  EXPECT_EQ(one("SELECT closed_at" + where), "2000-01-01 00:00:00");
  // Creating and deleting tickets leave audit entries, but the updates above add none under
  // 'updated'.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'updated'"), 0);
}

}  // namespace
}  // namespace brisel::test
