// The AI governance summary through the dispatcher, and the refusals every
// AI command shares.
#include <algorithm>

#include "ai_vault.hpp"

namespace brisel::test {
namespace {

class AiSummary : public AiVault {
 protected:
  // `total` decisions of system `s`, the first `overridden` of them overridden.
  void decisions(int total, int overridden) {
    // Each call replaces the previous set. The ids d1, d2 and so on start over every time and
    // would otherwise collide.
    sql("DELETE FROM ai_decisions");
    // The recursive query counts i from 1 to `total`, and the comparison i <= `overridden` yields
    // the stored 1 or 0. With total 3 and overridden 1 the rows are d1 = 1, d2 = 0 and d3 = 0. The
    // first row of k exists even for a total of 0, so the closing WHERE is what keeps the table
    // empty then.
    sql("INSERT INTO ai_decisions (id, ai_system_id, decision_type, was_overridden) "
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
        std::to_string(total) + ") SELECT 'd' || i, 's', 't', i <= " + std::to_string(overridden) + " FROM k WHERE " +
        std::to_string(total) + " > 0");
  }
};

TEST_F(AiSummary, AnEmptyRegisterCountsNothingAndAveragesNothing) {
  const Json s = summary();
  EXPECT_EQ(keys(s), (std::vector<std::string>{"active_systems", "average_confidence", "high_risk_systems",
                                               "open_risks", "overridden_decisions", "override_rate_percent",
                                               "systems_needing_review", "total_decisions", "total_systems"}));
  const auto k = keys(s);
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
  // The text is compared because it separates 0.0 from 0, which are equal as JSON numbers. Without
  // decisions the rate is 0.0 instead of a division by zero, while the average is null, as there
  // is no confidence to average.
  EXPECT_EQ(s.dump(),
            R"({"active_systems":0,"average_confidence":null,"high_risk_systems":0,"open_risks":0,)"
            R"("overridden_decisions":0,"override_rate_percent":0.0,"systems_needing_review":0,"total_decisions":0,)"
            R"("total_systems":0})");
}

TEST_F(AiSummary, TheOverrideRateHasOneDecimalRoundedHalfAway) {
  // Inserted by SQL because decisions() ties its rows to the fixed id 's'.
  sql("INSERT INTO ai_systems (id, name, purpose) VALUES ('s', 'S', 'p')");
  struct Case {
    int overridden, total;
    const char* rate;
  };
  // 1 of 16 is 6.25 % and becomes 6.3, where rounding half to even would give 6.2. 1 of 2000 is
  // 0.05 % and becomes 0.1. 0 of 0 checks the empty table again, now with a system registered.
  const Case cases[] = {{0, 0, "0.0"},   {1, 3, "33.3"},   {2, 3, "66.7"},  {1, 16, "6.3"},
                        {3, 16, "18.8"}, {1, 2000, "0.1"}, {5, 5, "100.0"}, {0, 4, "0.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.overridden) + " of " + std::to_string(c.total));
    decisions(c.total, c.overridden);
    const Json s = summary();
    EXPECT_EQ(s["override_rate_percent"].dump(), c.rate);
    EXPECT_EQ(s["overridden_decisions"], c.overridden);
    EXPECT_EQ(s["total_decisions"], c.total);
  }
}

TEST_F(AiSummary, EachFigureCountsExactlyItsRows) {
  const std::string high = system("H", {{"riskLevel", "high"}});
  system("C", {{"riskLevel", "critical"}});
  // The level is compared with its case: "High" is stored but doesn't count as high risk, which
  // leaves H and C.
  system("Cap", {{"riskLevel", "High"}});
  const std::string medium = system("M", {{"riskLevel", "medium"}});
  // Today, tomorrow and three days ago by SQLite's own clock, in UTC. A review is due on its date
  // and after it, so tomorrow's is not counted.
  const auto today = q("SELECT date('now'), date('now', '+1 day'), date('now', '-3 days')")[0];
  // H becomes inactive but still counts as high risk and as needing review; only active_systems
  // drops from 5 to 4.
  ok("update_ai_system", args({{"id", high}, {"input", {{"next_review_date", today[0]}, {"is_active", false}}}}));
  ok("update_ai_system", args({{"id", medium}, {"input", {{"next_review_date", today[1]}}}}));
  sql("INSERT INTO ai_systems (id, name, purpose, next_review_date) VALUES ('past', 'P', 'p', '" + today[2] + "')");

  decide(high, {{"confidenceScore", 0.5}});
  decide(high, {{"confidenceScore", 1}});
  // No confidence is given here. The average skips this decision: (0.5 + 1) / 2 = 0.75, where
  // counting it as 0 would give 0.5.
  decide(medium);
  assess(high);
  assess(medium);
  // None of these three is an open risk: the status must be exactly "open", so NULL, "Open" and
  // "closed" leave the figure at the two assessments created above.
  sql("INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category, status) VALUES "
      "('n', '" +
      high + "', 'x', NULL), ('c', '" + high + "', 'x', 'Open'), ('d', '" + high + "', 'x', 'closed')");

  const Json s = summary();
  EXPECT_EQ(s["total_systems"], 5);
  EXPECT_EQ(s["active_systems"], 4);
  EXPECT_EQ(s["high_risk_systems"], 2);
  EXPECT_EQ(s["systems_needing_review"], 2);  // today's (inactive) and the past one
  EXPECT_EQ(s["total_decisions"], 3);
  EXPECT_EQ(s["average_confidence"], 0.75);
  EXPECT_EQ(s["open_risks"], 2);
}

TEST_F(AiSummary, AFigureThatCannotBeReadIsTheErrorNotAZero) {
  system("S");
  // With the table gone one of the queries fails, and its message becomes the answer of the whole
  // command; the figures that could still be read are not answered.
  sql("DROP TABLE ai_decisions");
  EXPECT_EQ(err("get_ai_governance_summary"), "no such table: ai_decisions");
}

// Every audited write keeps its change and answers when its entry fails.
TEST_F(AiSummary, AFailedAuditEntryOnlyWarnsUnderTheModule) {
  const std::string id = system("Vorher");
  const std::string decision = decide(id)["id"];
  // From here on the trigger aborts every insert into audit_log. The system and the decision above
  // were created before it, so their entries succeed and bring no warning.
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  const std::int64_t entries = audit_count();
  // Must exist before the first write below, since the warnings are read back from what it
  // captured.
  StderrCapture log;
  const std::string gone = system("Weg");
  ok("update_ai_system", args({{"id", id}, {"input", {{"name", "Nachher"}}}}));
  EXPECT_EQ(ok("override_ai_decision", args({{"id", decision}, {"reason", "r"}})), nullptr);
  const std::string risk = assess(id)["id"];
  assess(id);
  EXPECT_EQ(ok("delete_ai_risk_assessment", args({{"id", risk}})), nullptr);
  EXPECT_EQ(ok("delete_ai_system", args({{"id", gone}})), nullptr);
  const std::string text = log.text();
  const std::string warning = "WARN  brisel_lib::commands::ai_management] Audit log warning: audit refused";
  std::size_t found = 0;
  for (auto at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++found;
  // One warning for each audited write since the trigger: a system created, updated and deleted, a
  // decision overridden, two assessments created and one deleted.
  EXPECT_EQ(found, 7u) << text;
  EXPECT_EQ(audit_count(), entries);
  const Json s = summary();
  // The changes themselves stay: "Weg" is created and deleted again, and one of the two
  // assessments is left.
  EXPECT_EQ(s["total_systems"], 1);
  EXPECT_EQ(s["overridden_decisions"], 1);
  EXPECT_EQ(s["open_risks"], 1);
  EXPECT_EQ(q("SELECT name FROM ai_systems")[0][0], "Nachher");
}

TEST_F(AiSummary, EveryCommandNeedsAnOpenVault) {
  close_vault();
  // The payloads are complete and of the right kinds, so the refusal can only come from the closed
  // vault and not from the argument reader.
  const std::pair<const char*, Json> calls[] = {
      {"get_ai_systems", Json::object()},
      {"create_ai_system", args({{"name", "n"}, {"purpose", "p"}})},
      {"update_ai_system", args({{"id", "i"}, {"input", {{"name", "n"}}}})},
      {"delete_ai_system", args({{"id", "i"}})},
      {"log_ai_decision", args({{"aiSystemId", "s"}, {"decisionType", "t"}})},
      {"get_ai_decisions", Json::object()},
      {"override_ai_decision", args({{"id", "i"}, {"reason", "r"}})},
      {"get_ai_risk_assessments", args({{"aiSystemId", "s"}})},
      {"create_ai_risk_assessment", args({{"aiSystemId", "s"}, {"riskCategory", "c"}})},
      {"delete_ai_risk_assessment", args({{"id", "i"}})},
      {"get_ai_governance_summary", Json::object()},
  };
  for (const auto& [cmd, payload] : calls) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(err(cmd, payload), "E_AUTH: database not open");
  }
}

}  // namespace
}  // namespace brisel::test
