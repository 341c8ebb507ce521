// Period texts and the monthly SLA and incident figures.
#include "fixture.hpp"

namespace brisel::test {
namespace {

// parse_sla_period answers the month after the given one, or an error text, and each row compares
// whichever comes back. The month is not range-checked here: 00 leads to 01, and 13 rolls over
// into January just as 12 does. A day suffix and leading plus signs are accepted, a space is not.
// The given year must fit a signed 32-bit integer, but the answer may go beyond it, as
// 2147483647-12 shows.
TEST(SlaPeriod, NextMonthAndErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-05", "2026-06"},
      {"2026-12", "2027-01"},
      {"2026-00", "2026-01"},
      {"2026-13", "2027-01"},
      {"2026-05-17", "2026-06"},
      {"+2026-+05", "2026-06"},
      {"0999-01", "0999-02"},
      {"2147483647-12", "2147483648-01"},
      {"2026_05", "Invalid period format, expected YYYY-MM"},
      {"abcd-05", "Invalid year"},
      {"-05", "Invalid year"},
      {"2147483648-01", "Invalid year"},
      {"2026-xx", "Invalid month"},
      {"2026-", "Invalid month"},
      {"2026- 5", "Invalid month"},
  };
  for (const auto& [in, want] : cases) {
    auto r = commands::parse_sla_period(in);
    EXPECT_EQ(r ? *r : r.error(), want) << in;
  }
}

// Four tickets: A opened in April and closed in May with two messages, B, C
// and D opened in May (B breached, C resolved on the day with three messages).
class Metrics : public SlaTest {
 protected:
  // The commands run first and the raw updates last, so the fixed times replace whatever the
  // commands stored. B belongs to tenant t0, whose deadline is the creation instant, so one minute
  // later it is in breach; the other three are opened without a tenant and stay out of the check.
  void SetUp() override {
    SlaTest::SetUp();
    const auto may3 = std::chrono::sys_days{std::chrono::year{2026} / 5 / 3} + 10h;
    a_ = ticket("A");
    b_ = ticket_at(may3, "B");
    c_ = ticket("C");
    d_ = ticket("D");
    for (int i = 0; i < 2; ++i) message(a_, "Antwort");
    for (int i = 0; i < 3; ++i) message(c_, "Antwort");
    ASSERT_EQ(check(may3 + 1min).size(), 1u);  // B: stored with created_at 2026-05-03 10:01:00
    ok("update_ticket", args({{"id", a_}, {"input", {{"status", "closed"}}}}));
    // Times no command writes: the months of the scenario.
    set(a_, "created_at = '2026-04-20 08:00:00', updated_at = '2026-05-02 08:00:00', first_response_at = NULL");
    set(b_, "created_at = '2026-05-03 10:00:00', first_response_at = '2026-05-03 10:30:00'");
    set(c_, "status = 'resolved', created_at = '2026-05-04 09:00:00', updated_at = '2026-05-04 11:00:00', "
            "first_response_at = '2026-05-04 09:10:00'");
    set(d_, "created_at = '2026-05-05 00:00:00', first_response_at = NULL");
  }
  void message(const std::string& id, const std::string& body) {
    ok("create_ticket_message", args({{"ticketId", id}, {"input", {{"body_text", body}, {"direction", "outbound"}}}}));
  }
  // The assignments are pasted into the statement as they are, so text values bring their own
  // quotes and several columns fit into one call.
  void set(const std::string& id, const std::string& assignments) {
    exec_ok(conn(), "UPDATE tickets SET " + assignments + " WHERE id = '" + id + "'");
  }
  // The clock stands at 10:00 UTC with an offset of two hours, which is why created_at reads
  // 12:00:00 in the results.
  Json calculate(const std::string& period) {
    auto r = commands::calculate_sla_metrics(app_, period, at(base_instant(), 2h));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::string a_, b_, c_, d_;
};

TEST_F(Metrics, MonthFiguresInKeyOrder) {
  // Totals go by creation month (B, C, D), resolved tickets by updated_at (A, C). Response: B took
  // 30 minutes and C 10, average 20; tickets without a first response do not count. Resolution: A
  // took 12 days or 17280 minutes and C 120, average 8700. A with two messages is a first-contact
  // resolution and C with three is not, so 50 percent. One breach among three tickets leaves 66.67
  // percent.
  const Json may = calculate("2026-05");
  EXPECT_EQ(may.dump(),
            R"({"avg_resolution_minutes":8700,"avg_response_minutes":20,"breaches":1,)"
            R"("created_at":"2026-05-10 12:00:00","first_contact_resolution_percent":50.0,"id":")" +
                may["id"].get<std::string>() +
                R"(","period":"2026-05","resolved_tickets":2,"sla_compliance_percent":66.66666666666666,)"
                R"("total_tickets":3})");
  // A counts in April's total only; nothing else of April is resolved.
  const Json april = calculate("2026-04");
  // A was created in April but last updated in May, so it raises the total and not the resolved
  // count. Averages over no resolved tickets are null, while compliance is 100 because one ticket
  // exists and none was breached.
  EXPECT_EQ(april["total_tickets"], 1);
  EXPECT_EQ(april["resolved_tickets"], 0);
  EXPECT_EQ(april["avg_resolution_minutes"], nullptr);
  EXPECT_EQ(april["first_contact_resolution_percent"], nullptr);
  EXPECT_EQ(april["sla_compliance_percent"].dump(), "100.0");
  EXPECT_EQ(rows(conn(), "SELECT entity_type, entity_name FROM audit_log WHERE action = 'calculated' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"sla_metrics", "2026-05"}, {"sla_metrics", "2026-04"}}));
}

TEST_F(Metrics, MonthWithoutTickets) {
  // With no tickets the counts are 0, but averages and percentages are null: compliance must not
  // read as 100 when there is nothing to divide by.
  const Json july = calculate("2026-07");
  for (const char* k : {"total_tickets", "resolved_tickets", "breaches"}) EXPECT_EQ(july[k], 0) << k;
  for (const char* k : {"avg_response_minutes", "avg_resolution_minutes", "first_contact_resolution_percent",
                        "sla_compliance_percent"})
    EXPECT_EQ(july[k], nullptr) << k;
}

TEST_F(Metrics, FirstContactNeedsAtMostTwoMessages) {
  // C gets down to two messages: both resolved tickets are first-contact resolutions.
  exec_ok(conn(), "DELETE FROM ticket_messages WHERE rowid IN (SELECT rowid FROM ticket_messages WHERE ticket_id = '" +
                      c_ + "' LIMIT 1)");
  // Both A and C now have two messages, so 2 of 2 count where the full scenario gives 1 of 2.
  EXPECT_EQ(calculate("2026-05")["first_contact_resolution_percent"].dump(), "100.0");
}

// A month has one stored row, and calculating it again puts a row with a new id in its place.
TEST_F(Metrics, RecalculatingReplacesTheRowAndAFailedInsertKeepsIt) {
  const Json first = calculate("2026-05");
  const Json second = calculate("2026-05");
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(rows(conn(), "SELECT id FROM sla_metrics"),
            (std::vector<std::vector<std::string>>{{second["id"].get<std::string>()}}));

  // The trigger makes the insert fail inside SQLite. RAISE(ABORT) undoes the failing statement but
  // leaves an open transaction open, so the checks below also cover that the command ends its
  // transaction and that the row of the second calculation survives.
  exec_ok(conn(), "CREATE TEMP TRIGGER refuse_metrics BEFORE INSERT ON sla_metrics "
                  "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  auto r = commands::calculate_sla_metrics(app_, "2026-05", at(base_instant()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "insert refused");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(rows(conn(), "SELECT id FROM sla_metrics"),
            (std::vector<std::vector<std::string>>{{second["id"].get<std::string>()}}));
}

TEST_F(Metrics, StoredMonthsHighestFirstUnreadableLeftOut) {
  EXPECT_EQ(ok("get_sla_metrics"), Json::array());
  const Json april = calculate("2026-04");
  const Json may = calculate("2026-05");
  // This row has the highest month and would come first, but its NULL total makes it unreadable;
  // it is dropped without failing the whole query.
  exec_ok(conn(), "INSERT INTO sla_metrics (id, period, total_tickets, created_at) VALUES ('x', '2026-06', NULL, 'y')");
  const Json all = ok("get_sla_metrics");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], may);
  EXPECT_EQ(all[1], april);
}

// The command is stricter than parse_sla_period: months 00 and 13 are refused here. Texts that are
// not seven characters long get the format message before any parsing, while 2026_05 has the right
// length and fails on the missing hyphen.
TEST_F(Metrics, BadPeriodsWriteNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-13", "Invalid month"},
      {"2026-00", "Invalid month"},
      {"", "Period must be in YYYY-MM format"},
      {"2026-5", "Period must be in YYYY-MM format"},
      {"2026_05", "Invalid period format, expected YYYY-MM"},
      {"abcd-05", "Invalid year"},
      {"2026-xx", "Invalid month"},
  };
  for (const auto& [period, want] : cases) EXPECT_EQ(err("calculate_sla_metrics", args({{"period", period}})), want);
  EXPECT_EQ(n("SELECT COUNT(*) FROM sla_metrics"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'calculated'"), 0);
  // The length test needs no vault.
  close_vault();
  EXPECT_EQ(err("calculate_sla_metrics", args({{"period", "2026-5"}})), "Period must be in YYYY-MM format");
  EXPECT_EQ(err("calculate_sla_metrics", args({{"period", "2026-05"}})), "E_AUTH: database not open");
}

// Incident figures select tickets by creation month throughout. May's mttr is therefore C's 120
// minutes alone, whereas calculate_sla_metrics also counts A there.
TEST_F(Metrics, IncidentFigures) {
  // May: B and C by creation time; A (opened in April) counts in neither figure.
  EXPECT_EQ(ok("get_incident_metrics", args({{"period", "2026-05"}})).dump(),
            R"({"mtta_minutes":20,"mttd_minutes":20,"mttr_minutes":120,"period":"2026-05","total_incidents":3})");
  // Without a period, A's 17280 minutes join C's 120, giving 8700. A missing argument and an
  // explicit null must give the same text.
  const char* all_time = R"({"mtta_minutes":20,"mttd_minutes":20,"mttr_minutes":8700,"period":"all","total_incidents":4})";
  EXPECT_EQ(ok("get_incident_metrics").dump(), all_time);
  EXPECT_EQ(ok("get_incident_metrics", args({{"period", nullptr}})).dump(), all_time);
  // Too short to name a month: all-time figures under the text as given.
  EXPECT_EQ(ok("get_incident_metrics", args({{"period", "2026-5"}})).dump(),
            R"({"mtta_minutes":20,"mttd_minutes":20,"mttr_minutes":8700,"period":"2026-5","total_incidents":4})");
  EXPECT_EQ(ok("get_incident_metrics", args({{"period", "2026-07"}})).dump(),
            R"({"mtta_minutes":null,"mttd_minutes":null,"mttr_minutes":null,"period":"2026-07","total_incidents":0})");
  EXPECT_EQ(err("get_incident_metrics", args({{"period", "2026_05"}})), "Invalid period format, expected YYYY-MM");
  // Incident figures are computed on request and never stored.
  EXPECT_EQ(n("SELECT COUNT(*) FROM sla_metrics"), 0);
}

}  // namespace
}  // namespace brisel::test
