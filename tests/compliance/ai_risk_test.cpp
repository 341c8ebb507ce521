// AI risk assessments through the dispatcher, and the severity score.
#include <limits>

#include "ai_vault.hpp"
#include "commands/compliance/ai_risk.hpp"

namespace brisel::test {
namespace {

// Each test starts with one registered system, because an assessment is a child row: the create
// for an unknown aiSystemId fails on the foreign key.
class AiRisk : public AiVault {
 protected:
  // The base set-up comes first: system() sends create_ai_system through the dispatcher, and that
  // command is refused while no vault is open.
  void SetUp() override {
    AiVault::SetUp();
    system_ = system("Sortierer");
  }
  Json list() { return ok("get_ai_risk_assessments", args({{"aiSystemId", system_}})); }
  // Returns the answer of the create command, which carries the id and the score but not the two
  // factors; list() shows those.
  Json factors(int probability, int impact) {
    return assess(system_, {{"probability", probability}, {"impact", impact}});
  }
  std::string system_;
};

TEST_F(AiRisk, TheDefaultsGiveSeverityNineAndAnOpenStatus) {
  // The empty category is passed explicitly, since assess() would otherwise fill in "bias". It is
  // accepted and stored as it is. The missing factors default to 3 each, hence the score 3 x 3 =
  // 9.
  const Json a = assess(system_, {{"riskCategory", ""}});
  EXPECT_EQ(keys(a), (std::vector<std::string>{"ai_system_id", "created_at", "id", "risk_category", "severity_score"}));
  EXPECT_EQ(a["severity_score"], 9);
  EXPECT_EQ(a["created_at"], kStamp);
  const std::string id = a["id"];
  EXPECT_EQ(list(), Json::array({Json{{"ai_system_id", system_},
                                      {"assessed_at", kStamp},
                                      {"assessed_by", nullptr},
                                      {"created_at", kStamp},
                                      {"id", id},
                                      {"impact", 3},
                                      {"mitigation", nullptr},
                                      {"probability", 3},
                                      {"risk_category", ""},
                                      {"risk_description", nullptr},
                                      {"severity_score", 9},
                                      {"status", "open"}}}));
  EXPECT_EQ(audits("ai_risk_assessment", "created"), (std::vector<std::vector<std::string>>{{id, "", "<NULL>"}}));

  const Json full =
      assess(system_, {{"riskCategory", "Datenschutz"}, {"riskDescription", "Leck"}, {"mitigation", "M"}});
  EXPECT_EQ(q("SELECT risk_description, mitigation, status FROM ai_risk_assessments WHERE id = '" +
              full["id"].get<std::string>() + "'")[0],
            (std::vector<std::string>{"Leck", "M", "open"}));
}

TEST_F(AiRisk, TheListIsOrderedByTheFullProductWorstFirst) {
  // The rows go in unsorted (4, -8, 25, 0, 9, then the huge one), so the expected order can't come
  // from the order of insertion.
  const std::string four = factors(2, 2)["id"];
  const std::string minus_eight = factors(-2, 4)["id"];
  const std::string twenty_five = factors(5, 5)["id"];
  const std::string zero = factors(0, 7)["id"];
  const std::string nine = factors(3, 3)["id"];
  // 70000 x 70000 is 4,900,000,000, above the 32-bit maximum of 2,147,483,647, so the answered
  // score stops at that maximum.
  const Json huge = factors(70000, 70000);
  EXPECT_EQ(huge["severity_score"], std::numeric_limits<std::int32_t>::max());

  std::vector<std::string> order;
  std::vector<int> scores;
  for (const auto& a : list()) {
    order.push_back(a["id"]);
    scores.push_back(a["severity_score"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{huge["id"], twenty_five, nine, four, zero, minus_eight}));
  EXPECT_EQ(scores, (std::vector<int>{std::numeric_limits<std::int32_t>::max(), 25, 9, 4, 0, -8}));
  // An unknown system and a system without assessments answer alike: an empty array, not an error.
  EXPECT_EQ(ok("get_ai_risk_assessments", args({{"aiSystemId", "nobody"}})), Json::array());
  EXPECT_EQ(ok("get_ai_risk_assessments", args({{"aiSystemId", system("Leer")}})), Json::array());
}

TEST_F(AiRisk, TheSeverityScoreSaturatesInsteadOfOverflowing) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t probability, impact, score;
  };
  // The pairs sit on both sides of the 32-bit bounds. 46340 squared is 2,147,395,600 and still
  // fits, while 46341 squared is 2,147,488,281 and is capped. 65536 x 32768 is 2^31, one above the
  // maximum, but its negative is exactly the minimum and needs no capping. kMin x -1 is 2^31 as
  // well and gives kMax.
  const Case cases[] = {
      {3, 3, 9},
      {-2, 4, -8},
      {0, kMin, 0},
      {kMax, 1, kMax},
      {kMax, -1, -kMax},
      {kMin, 1, kMin},
      {kMin, -1, kMax},
      {kMin, kMin, kMax},
      {kMin, kMax, kMin},
      {kMax, kMax, kMax},
      {46341, 46341, kMax},
      {46340, 46340, 2147395600},
      {-46341, 46341, kMin},
      {65536, 32768, kMax},
      {65536, -32768, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.probability) + " x " + std::to_string(c.impact));
    EXPECT_EQ(commands::severity_score(c.probability, c.impact), c.score);
  }
}

TEST_F(AiRisk, RefusalsAndDeletesWithoutARow) {
  const std::int64_t before = audit_count();
  // The arguments are well formed here, so the refusal comes from the database and its message is
  // answered unchanged.
  EXPECT_EQ(err("create_ai_risk_assessment", args({{"aiSystemId", "nobody"}, {"riskCategory", "x"}})),
            "FOREIGN KEY constraint failed");
  // In turn: a missing category, a fraction for a whole number, a number one above the 32-bit
  // maximum, and a number where text is expected. All four stop at the argument reader.
  for (const Json& payload :
       {args({{"aiSystemId", system_}}), args({{"aiSystemId", system_}, {"riskCategory", "x"}, {"probability", 3.5}}),
        args({{"aiSystemId", system_}, {"riskCategory", "x"}, {"impact", 2147483648LL}}),
        args({{"aiSystemId", system_}, {"riskCategory", "x"}, {"mitigation", 1}})}) {
    SCOPED_TRACE(payload.dump());
    EXPECT_TRUE(refused_by_reader(err("create_ai_risk_assessment", payload)));
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM ai_risk_assessments"), 0);
  EXPECT_EQ(audit_count(), before);

  const std::string id = assess(system_)["id"];
  EXPECT_EQ(ok("delete_ai_risk_assessment", args({{"id", id}})), nullptr);
  // Deleting an unknown id answers null like a real delete and also leaves an audit entry, so an
  // entry alone doesn't prove that a row was removed.
  EXPECT_EQ(ok("delete_ai_risk_assessment", args({{"id", "nobody"}})), nullptr);
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("ai_risk_assessment", "deleted"),
            (std::vector<std::vector<std::string>>{{id, "", "<NULL>"}, {"nobody", "", "<NULL>"}}));
}

TEST_F(AiRisk, UnreadableRowsAreLeftOut) {
  const std::string good = assess(system_)["id"];
  // The NULL is written explicitly: leaving the column out would store its default, and the row
  // would be readable.
  sql("INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category, probability) VALUES ('null', '" + system_ +
      "', 'x', NULL)");
  // 4294967296 is 2^32 and fits SQLite's 64-bit integer but not the 32-bit factor; cut to 32 bits
  // it would pass as 0. The row is skipped and the rest of the list still answers.
  sql("INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category, impact) VALUES ('wide', '" + system_ +
      "', 'x', 4294967296)");
  const Json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], good);
}

}  // namespace
}  // namespace brisel::test
