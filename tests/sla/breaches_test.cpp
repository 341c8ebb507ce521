// Detecting overdue tickets, listing the register and escalating.
#include "fixture.hpp"

namespace brisel::test {
namespace {

using Breaches = SlaTest;

// Neither a ticket without a deadline nor one whose deadline is still to come may leave a breach
// row or a flag.
TEST_F(Breaches, NothingOverdueAnswersEmptyAndStoresNothing) {
  ticket("Ohne Frist", "none");
  ticket("Frist in der Zukunft", "ahead");
  EXPECT_EQ(ok("check_sla_breaches"), Json::array());
  EXPECT_EQ(n("SELECT COUNT(*) FROM sla_breaches"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets WHERE sla_breached <> 0"), 0);
}

TEST_F(Breaches, RecordsOnceWithDetectionTimeAndFlag) {
  const auto t = base_instant();
  // The ticket's deadline is exactly t, as the expected value further down shows, so the offsets
  // passed to check are the lateness itself.
  const std::string id = ticket_at(t, "Drucker");
  // Equal to now is not yet overdue.
  EXPECT_EQ(check(t), Json::array());

  // Five seconds later: one breach of 0 minutes, detection time in the local zone (UTC+2 here).
  const Json got = check(t + 5s, 2h);
  ASSERT_EQ(got.size(), 1u);
  const Json& b = got[0];
  // The id is generated, so it is taken from the answer. Comparing the dumped text also pins the
  // number types, since 0 and 0.0 print differently.
  EXPECT_EQ(b.dump(),
            Json({{"id", b["id"]},
                  {"ticket_id", id},
                  {"ticket_subject", "Drucker"},
                  {"tenant_id", "t0"},
                  {"sla_type", "response"},
                  {"deadline", "2026-05-10T10:00:00+00:00"},
                  {"breached_at", "2026-05-10 12:00:05"},
                  {"breach_duration_minutes", 0},
                  {"escalation_level", 1},
                  {"notified_to", nullptr},
                  {"resolved_at", nullptr},
                  {"created_at", "2026-05-10 12:00:05"}})
                .dump());
  EXPECT_EQ(one("SELECT sla_breached FROM tickets WHERE id = '" + id + "'"), "1");
  // The stored row keeps the UTC insert time, which the listing shows.
  const Json listed = ok("get_sla_breaches");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], b["id"]);
  EXPECT_EQ(listed[0]["breached_at"], "2026-05-10 12:00:05");
  // The check answered 12:00:05 for created_at, the listing says 10:00:05: the same moment, once
  // local and once UTC.
  EXPECT_EQ(listed[0]["created_at"], "2026-05-10 10:00:05");

  // Recorded once: a second check right after finds nothing new.
  EXPECT_EQ(check(t + 6s), Json::array());
  EXPECT_EQ(n("SELECT COUNT(*) FROM sla_breaches"), 1);
}

// Three tickets that must stay out for different reasons: closed, resolved, and without a
// deadline. The check runs 48 hours after t, so lateness alone would have been enough to record
// the first two.
TEST_F(Breaches, FinishedAndDeadlineFreeTicketsAreNeverRecorded) {
  const auto t = base_instant();
  const std::string closed = ticket_at(t, "Geschlossen");
  ok("update_ticket", args({{"id", closed}, {"input", {{"status", "closed"}}}}));
  // "resolved" comes from older versions and the portal; no command here writes it.
  const std::string resolved = ticket_at(t, "Geloest");
  // Written straight into the table to get a status that the commands do not set.
  exec_ok(conn(), "UPDATE tickets SET status = 'resolved' WHERE id = '" + resolved + "'");
  ticket_at(t, "Ohne Frist", "none");
  EXPECT_EQ(check(t + 48h), Json::array());
  EXPECT_EQ(n("SELECT COUNT(*) FROM sla_breaches"), 0);
}

TEST_F(Breaches, NanosecondDeadlineGivesWholeMinutes) {
  // A deadline with all nine fractional digits, to show that they are stored and read back without
  // loss.
  const auto t = base_instant() + 123456789ns;
  const std::string id = ticket_at(t, "Fein");
  EXPECT_EQ(one("SELECT sla_deadline FROM tickets WHERE id = '" + id + "'"), "2026-05-10T10:00:00.123456789+00:00");
  // 150 minutes and 59.9 seconds late: cut toward zero.
  const Json got = check(t + 150min + 59s + 900ms);
  ASSERT_EQ(got.size(), 1u);
  // The delay is 9059.9 seconds, or 150.998 minutes, and rounding would give 151. So would a
  // deadline read without its fraction, because the delay would then be just over 9060 seconds.
  EXPECT_EQ(got[0]["breach_duration_minutes"], 150);
  EXPECT_EQ(got[0]["deadline"], "2026-05-10T10:00:00.123456789+00:00");
}

// One check covers both overdue tickets, and a failure at one must undo the other too.
TEST_F(Breaches, FailedFlagLeavesNeitherBreachNorFlag) {
  const auto t = base_instant();
  ticket_at(t, "Erster");
  const std::string second = ticket_at(t, "Zweiter");
  // The trigger refuses the flag of the second ticket alone. Recording the first would work, so a
  // count of zero for both means that the whole check is rolled back.
  exec_ok(conn(), "CREATE TEMP TRIGGER refuse_flag BEFORE UPDATE OF sla_breached ON tickets WHEN NEW.id = '" +
                      second + "' BEGIN SELECT RAISE(ABORT, 'flag refused'); END");
  // Called directly instead of through the dispatcher, so that the test can set the clock to an
  // hour past the deadline.
  auto r = commands::check_sla_breaches(app_, at(t + 1h));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "flag refused");
  EXPECT_EQ(n("SELECT COUNT(*) FROM sla_breaches"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets WHERE sla_breached <> 0"), 0);
  // A transaction left open would still hold the connection when the check is repeated below.
  EXPECT_FALSE(conn().in_transaction());
  // Once the cause is gone, both are recorded.
  exec_ok(conn(), "DROP TRIGGER refuse_flag");
  EXPECT_EQ(check(t + 1h).size(), 2u);
}

// The two checks run a minute apart, which gives the breaches different detection times to sort
// by. The second check does not record the first ticket again.
TEST_F(Breaches, ListingIsNewestFirstAndFiltersByTenantExactly) {
  const auto t = base_instant();
  const std::string a = ticket_at(t, "Kunde A");
  check(t + 1min);
  const std::string b = ticket_at(t, "Ohne Mandant");
  // The tenant is removed before the second check, so the breach itself is recorded without one.
  exec_ok(conn(), "UPDATE tickets SET tenant_id = NULL WHERE id = '" + b + "'");
  check(t + 2min);
  const Json all = ok("get_sla_breaches");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["ticket_id"], b);
  EXPECT_EQ(all[0]["tenant_id"], nullptr);
  EXPECT_EQ(all[1]["ticket_id"], a);
  // The breach without a tenant appears in the full listing but not under a tenant's filter.
  const Json mine = ok("get_sla_breaches", args({{"tenantId", "t0"}}));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["ticket_id"], a);
  // Another case, a mere prefix and an unknown name: a filter that ignored case or matched parts
  // would find t0's breach here.
  for (const char* other : {"T0", "t", "unbekannt"})
    EXPECT_EQ(ok("get_sla_breaches", args({{"tenantId", other}})), Json::array()) << other;
}

TEST_F(Breaches, EscalationReplacesLevelAndCarriesItIntoOpenBreaches) {
  const auto t = base_instant();
  const std::string id = ticket_at(t, "Server down");
  check(t + 1min);
  // Escalates at t + 1h; the offset shifts the local time only. The ASSERT inside leaves just this
  // lambda, so a failure is recorded but the test goes on.
  auto esc = [&](std::int32_t level, std::optional<std::string> to, std::chrono::seconds offset = 0s) {
    auto r = commands::escalate_ticket(app_, id, level, to, at(t + 1h, offset));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
  };
  esc(3, "Teamleitung", 2h);
  // At 11:00 UTC with two hours' offset, escalation_date is the local 13:00 while updated_at stays
  // in UTC.
  EXPECT_EQ(rows(conn(), "SELECT escalation_level, escalated_to, escalation_date, updated_at FROM tickets"),
            (std::vector<std::vector<std::string>>{{"3", "Teamleitung", "2026-05-10 13:00:00", "2026-05-10 11:00:00"}}));
  EXPECT_EQ(one("SELECT escalation_level FROM sla_breaches"), "3");
  // Lower again, without a target: the level is replaced and the target cleared.
  esc(1, std::nullopt);
  EXPECT_EQ(rows(conn(), "SELECT escalation_level, escalated_to FROM tickets"),
            (std::vector<std::vector<std::string>>{{"1", "<NULL>"}}));
  EXPECT_EQ(one("SELECT escalation_level FROM sla_breaches"), "1");
  // A resolved breach keeps its level; a negative level is stored as given.
  exec_ok(conn(), "UPDATE sla_breaches SET resolved_at = '2026-05-11 08:00:00'");
  // The ticket takes any level, even -2, but its breach is resolved by now and keeps the 1 from
  // the call before.
  esc(-2, std::nullopt);
  EXPECT_EQ(one("SELECT escalation_level FROM tickets"), "-2");
  EXPECT_EQ(one("SELECT escalation_level FROM sla_breaches"), "1");
  // Three calls give three entries, with the level as it was passed; the target is not part of the
  // details.
  EXPECT_EQ(rows(conn(), "SELECT details FROM audit_log WHERE action = 'escalated' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"level=3"}, {"level=1"}, {"level=-2"}}));
}

// An unknown ticket is no error here: the answer is the same null as for a successful escalation,
// and the audit entry is written with an empty name.
TEST_F(Breaches, EscalatingAnUnknownTicketAnswersNullAndIsAudited) {
  EXPECT_EQ(ok("escalate_ticket", args({{"ticketId", "gibt-es-nicht"}, {"level", 1}})), nullptr);
  EXPECT_EQ(rows(conn(), "SELECT entity_type, entity_name, details FROM audit_log WHERE action = 'escalated' "
                         "AND entity_id = 'gibt-es-nicht'"),
            (std::vector<std::vector<std::string>>{{"ticket", "", "level=1"}}));
}

TEST_F(Breaches, EscalationWithALevelThatIsNoIntegerWritesNothing) {
  const std::string id = ticket("Drucker", "t0");
  // Text, a fraction and null are refused, not converted: "2" does not become 2 and 2.5 is not
  // cut. The message has to name the argument.
  for (const Json& level : {Json("2"), Json(2.5), Json(nullptr)}) {
    const std::string e = err("escalate_ticket", args({{"ticketId", id}, {"level", level}}));
    EXPECT_NE(e.find("level"), std::string::npos) << e;
  }
  EXPECT_EQ(one("SELECT escalation_level FROM tickets"), "0");
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'escalated'"), 0);
}

// This one runs on the real clock. The deadline lies an hour before the ticket's creation, so the
// ticket is overdue at once.
TEST_F(Breaches, ThroughTheDispatcherWithANegativeResponseTime) {
  const std::string id = ticket("Dringend", "late");
  const Json got = ok("check_sla_breaches");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["ticket_id"], id);
  // Sixty whole minutes hold as long as less than a minute passes between creating the ticket and
  // checking it.
  EXPECT_EQ(got[0]["breach_duration_minutes"], 60);
  EXPECT_EQ(ok("check_sla_breaches"), Json::array());
}

TEST_F(Breaches, NoVaultOpen) {
  close_vault();
  EXPECT_EQ(err("check_sla_breaches"), "E_AUTH: database not open");
  EXPECT_EQ(err("get_sla_breaches"), "E_AUTH: database not open");
  // The arguments are valid, so the refusal comes from the closed vault and not from the parsing.
  EXPECT_EQ(err("escalate_ticket", args({{"ticketId", "x"}, {"level", 1}})), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
