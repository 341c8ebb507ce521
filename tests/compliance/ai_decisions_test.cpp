// The AI decision log through the dispatcher.
#include <cstdio>

#include "ai_vault.hpp"

namespace brisel::test {
namespace {

// Logs decisions for one registered AI system and compares the command answers with the rows of
// ai_decisions and with the audit entries. SetUp registers that system first, because a decision
// must refer to an existing one; its id is kept in system_ and used by each test.
class AiDecisions : public AiVault {
 protected:
  void SetUp() override {
    AiVault::SetUp();
    system_ = system("Sortierer");
  }
  Json list(Json payload = Json::object()) { return ok("get_ai_decisions", std::move(payload)); }
  std::string system_;
};

TEST_F(AiDecisions, LoggingAnswersFiveMembersStoresAnyConfidenceAndAuditsNothing) {
  // Counted after SetUp, so anything recorded while the system was registered does not matter.
  const std::int64_t before = audit_count();
  const Json plain = decide(system_, {{"decisionType", ""}});
  EXPECT_EQ(keys(plain),
            (std::vector<std::string>{"ai_system_id", "confidence_score", "created_at", "decision_type", "id"}));
  EXPECT_EQ(plain["confidence_score"], nullptr);
  EXPECT_EQ(plain["created_at"], kStamp);
  EXPECT_EQ(plain["decision_type"], "");

  const Json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  // The list gives ten members where logging answers five; texts that were not sent are null.
  EXPECT_EQ(listed[0], (Json{{"ai_system_id", system_},
                             {"confidence_score", nullptr},
                             {"created_at", kStamp},
                             {"decision_type", ""},
                             {"id", plain["id"]},
                             {"input_summary", nullptr},
                             {"output_summary", nullptr},
                             {"override_by", nullptr},
                             {"override_reason", nullptr},
                             {"was_overridden", false}}));

  // Values outside 0 to 1 are stored unchanged. quote() returns the SQL literal, so 250.0 also
  // shows that the value is kept as a real number.
  const std::pair<double, const char*> confidences[] = {{250.0, "250.0"}, {-1.0, "-1.0"}, {0.125, "0.125"}};
  for (const auto& [c, stored] : confidences) {
    const Json d = decide(system_, {{"confidenceScore", c}, {"inputSummary", "in"}, {"outputSummary", "out"}});
    EXPECT_EQ(d["confidence_score"], c);
    EXPECT_EQ(q("SELECT quote(confidence_score), input_summary, output_summary FROM ai_decisions WHERE id = '" +
                d["id"].get<std::string>() + "'")[0],
              (std::vector<std::string>{stored, "in", "out"}));
  }
  EXPECT_EQ(audit_count(), before);
}

TEST_F(AiDecisions, RefusalsStoreNothing) {
  // An unknown system is refused by the foreign key, and the database's text is passed on
  // unchanged.
  EXPECT_EQ(err("log_ai_decision", args({{"aiSystemId", "nobody"}, {"decisionType", "x"}})),
            "FOREIGN KEY constraint failed");
  // A missing decision type, a confidence sent as text and a type sent as a number are refused
  // while the arguments are read.
  for (const Json& payload : {args({{"aiSystemId", system_}}),
                              args({{"aiSystemId", system_}, {"decisionType", "x"}, {"confidenceScore", "0.5"}}),
                              args({{"aiSystemId", system_}, {"decisionType", 1}})}) {
    SCOPED_TRACE(payload.dump());
    EXPECT_TRUE(refused_by_reader(err("log_ai_decision", payload)));
  }
  EXPECT_TRUE(refused_by_reader(err("get_ai_decisions", args({{"limit", 1.5}}))));
  EXPECT_TRUE(refused_by_reader(err("override_ai_decision", args({{"id", "d"}}))));
  EXPECT_EQ(n("SELECT COUNT(*) FROM ai_decisions"), 0);
}

TEST_F(AiDecisions, TheListIsNewestFirstWithinTheLimit) {
  const std::string other = system("Andere");
  for (int i = 0; i < 101; ++i) {
    char stamp_text[32];
    // One minute apart, so decision 100 is stamped 01:40. The leading zeros make text order and
    // time order agree.
    std::snprintf(stamp_text, sizeof stamp_text, "2026-12-14 %02d:%02d:00", i / 60, i % 60);
    stamp(stamp_text);
    decide(system_, {{"decisionType", std::to_string(i)}});
  }
  // Logged last but dated a day earlier, so sorting by insertion instead of by time would put it
  // first.
  stamp("2026-12-13 00:00:00");
  const std::string oldest_other = decide(other)["id"];

  const Json first = list();
  // The default limit is 100. Of the 102 rows the two oldest drop out: the other system's decision
  // and number 0.
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first[0]["decision_type"], "100");
  EXPECT_EQ(first[99]["decision_type"], "1");
  EXPECT_EQ(list(args({{"limit", 0}})), Json::array());
  // A negative limit means no limit, as in SQLite's LIMIT, whereas 0 gives an empty list and null
  // the default.
  const Json all = list(args({{"limit", -1}}));
  ASSERT_EQ(all.size(), 102u);
  EXPECT_EQ(all[101]["id"], oldest_other);
  EXPECT_EQ(list(args({{"limit", nullptr}})).size(), 100u);

  const Json of_other = list(args({{"aiSystemId", other}}));
  ASSERT_EQ(of_other.size(), 1u);
  EXPECT_EQ(of_other[0]["id"], oldest_other);
  const Json two = list(args({{"aiSystemId", system_}, {"limit", 2}}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["decision_type"], "99");
  EXPECT_EQ(list(args({{"aiSystemId", "nobody"}})), Json::array());
}

TEST_F(AiDecisions, UnreadableRowsAreLeftOut) {
  const std::string good = decide(system_)["id"];
  // Text in the confidence and NULL in the flag make a row unreadable; such a row is skipped and
  // the rest of the list is still answered.
  sql("INSERT INTO ai_decisions (id, ai_system_id, decision_type, confidence_score) VALUES ('t', '" + system_ +
      "', 'x', 'hoch')");
  sql("INSERT INTO ai_decisions (id, ai_system_id, decision_type, was_overridden) VALUES ('n', '" + system_ +
      "', 'x', NULL)");
  // SQLite reads 1e999 as infinity, which is still a real number, so this row stays in the list.
  sql("INSERT INTO ai_decisions (id, ai_system_id, decision_type, confidence_score, override_by) VALUES ('i', '" +
      system_ + "', 'x', 1e999, 'Admin')");
  const Json listed = list(args({{"limit", -1}}));
  std::vector<std::string> ids;
  for (const auto& d : listed) ids.push_back(d["id"]);
  // Sorted so that the check does not depend on the rows' times; the generated id has to sort
  // before "i".
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{good, "i"}));
  for (const auto& d : listed)
    if (d["id"] == "i") {
      EXPECT_EQ(d["confidence_score"], nullptr);  // an infinity is no JSON number
      EXPECT_EQ(d["override_by"], "Admin");
    }
}

TEST_F(AiDecisions, AnOverrideReplacesTheReasonAndIsAudited) {
  const std::string id = decide(system_)["id"];
  // The command answers null in each case, so its effect is read from the list and the audit
  // entries.
  EXPECT_EQ(ok("override_ai_decision", args({{"id", id}, {"reason", "erste"}})), nullptr);
  EXPECT_EQ(ok("override_ai_decision", args({{"id", id}, {"reason", "zweite"}})), nullptr);
  const Json d = list()[0];
  EXPECT_EQ(d["was_overridden"], true);
  EXPECT_EQ(d["override_reason"], "zweite");
  EXPECT_EQ(d["override_by"], nullptr);

  // An unknown id is no error: no row changes, yet the attempt is audited like the others.
  EXPECT_EQ(ok("override_ai_decision", args({{"id", "nobody"}, {"reason", "ohne"}})), nullptr);
  // Each override leaves its own audit entry, so the first reason survives there after the row
  // holds only the second.
  EXPECT_EQ(audits("ai_decision", "overridden"), (std::vector<std::vector<std::string>>{
                                                     {id, "erste", "<NULL>"},
                                                     {id, "zweite", "<NULL>"},
                                                     {"nobody", "ohne", "<NULL>"},
                                                 }));
  EXPECT_EQ(n("SELECT COUNT(*) FROM ai_decisions WHERE was_overridden = 1"), 1);
}

}  // namespace
}  // namespace brisel::test
