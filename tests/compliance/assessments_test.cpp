// Vendor assessments and the vendor risk score through the dispatcher.
#include "commands/compliance/vendor_assessments.hpp"
#include "compliance_vault.hpp"

namespace brisel::test {
namespace {

class Assessments : public ComplianceVault {
 protected:
  // The base set-up has to run first, as the vendor is stored in the vault. The tests that store
  // no other vendor can query the vendors table without a WHERE.
  void SetUp() override {
    ComplianceVault::SetUp();
    vendor_ = vendor_id("Lieferant");
  }
  Json assess(const std::string& category, int score, Json more = Json::object()) {
    more["vendorId"] = vendor_;
    more["category"] = category;
    more["score"] = score;
    return ok("create_vendor_assessment", more);
  }
  Json risk(const std::string& vendor) { return ok("calculate_vendor_risk_score", args({{"vendorId", vendor}})); }
  Json risk() { return risk(vendor_); }
  std::string stored_risk() { return q("SELECT risk_score FROM vendors WHERE id = '" + vendor_ + "'")[0][0]; }

  std::string vendor_;
};

TEST_F(Assessments, CreateAnswersTheRecordAsStored) {
  // The category keeps its surrounding blanks, 0 is the lowest score accepted, and the next date
  // is stored as given, even as a bare year.
  const Json a = assess(" Security ", 0, {{"evidence", ""}, {"assessor", "Prüfer"}, {"nextAssessmentDate", "2027"}});
  EXPECT_EQ(keys(a), (std::vector<std::string>{"id", "vendor_id", "category", "score", "max_score", "evidence",
                                               "assessor", "assessment_date", "next_assessment_date", "created_at"}));
  EXPECT_EQ(a["category"], " Security ");
  EXPECT_EQ(a["max_score"], 100);
  EXPECT_EQ(a["evidence"], "");
  EXPECT_EQ(a["assessment_date"], kStamp);
  EXPECT_EQ(a["created_at"], kStamp);
  // A maximum of 0 is a given value and is kept; only a missing maxScore becomes 100.
  const Json plain = assess("Security", 5, {{"maxScore", 0}});
  EXPECT_EQ(plain["evidence"], nullptr);
  EXPECT_EQ(plain["next_assessment_date"], nullptr);
  EXPECT_EQ(plain["max_score"], 0);
  // The list is ordered by category, and the leading blank sorts before the letter S.
  EXPECT_EQ(ok("get_vendor_assessments", args({{"vendorId", vendor_}})), Json::array({a, plain}));
  EXPECT_EQ(
      audits("vendor_assessment", "created"),
      (std::vector<std::vector<std::string>>{{a["id"], " Security ", "<NULL>"}, {plain["id"], "Security", "<NULL>"}}));

  // Two categories, each at 0 %: " Security " is not "Security".
  const Json r = risk();
  EXPECT_EQ(r["total_categories"], 2);
  EXPECT_EQ(r["category_scores"][" Security "]["percent"].dump(), "0.0");
  EXPECT_EQ(r["category_scores"]["Security"]["percent"].dump(), "0.0");
  // 0 of 100 and 5 of 0 are both 0 %. The average is therefore 0 and the risk 100 - 0 = 100.
  EXPECT_EQ(r["risk_score"], 100);
}

TEST_F(Assessments, RefusalsComeInTheirOrderAndWriteNothing) {
  struct Case {
    std::string vendor, category;
    int score;
    std::string error;
  };
  // Several cases break two rules at once, and the answer shows which is checked first: the
  // category, then the score, then the vendor. An empty category with score -1 reports the
  // category, and an unknown vendor with score -1 reports the score. Score 0 passes and gets as
  // far as the vendor.
  const Case cases[] = {
      {vendor_, " \t", 5, "E_VALIDATION: category must not be empty"},
      {vendor_, "", -1, "E_VALIDATION: category must not be empty"},
      {vendor_, "\u2003", 5, "E_VALIDATION: category must not be empty"},  // Unicode white space
      {"nobody", "Security", -1, "E_VALIDATION: score must not be negative"},
      {"nobody", "Security", 0, "E_NOT_FOUND: vendor not found"},
  };
  const std::int64_t audits_before = audit_count();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.category + "/" + std::to_string(k.score));
    EXPECT_EQ(
        err("create_vendor_assessment", args({{"vendorId", k.vendor}, {"category", k.category}, {"score", k.score}})),
        k.error);
  }
  EXPECT_TRUE(refused_by_reader(
      err("create_vendor_assessment", args({{"vendorId", vendor_}, {"category", "A"}, {"score", 1.5}}))));
  EXPECT_TRUE(refused_by_reader(err(
      "create_vendor_assessment", args({{"vendorId", vendor_}, {"category", "A"}, {"score", 1}, {"maxScore", "9"}}))));
  EXPECT_EQ(n("SELECT COUNT(*) FROM vendor_assessments"), 0);
  EXPECT_EQ(audit_count(), audits_before);
  // Listing for an unknown vendor is no error, unlike creating for one.
  EXPECT_EQ(ok("get_vendor_assessments", args({{"vendorId", "nobody"}})), Json::array());
}

TEST_F(Assessments, TheLatestAssessmentOfACategoryDecides) {
  // stamp() sets the time that the following creates store, which puts a real age difference
  // between the two Security rows.
  stamp("2026-12-01 08:00:00");
  const Json old = assess("Security", 10);
  const Json other = assess("Availability", 80);
  stamp("2026-12-10 08:00:00");
  const Json newer = assess("Security", 90);
  // By category first and within a category the newest first: Availability, then Security with 90
  // before 10, although Availability is older than the newer Security row.
  EXPECT_EQ(ok("get_vendor_assessments", args({{"vendorId", vendor_}})), Json::array({other, newer, old}));
  const Json r = risk();
  EXPECT_EQ(r["category_scores"]["Security"]["score"], 90);
  // (90 + 80) / 2 = 85, and the risk is 100 - 85 = 15. The superseded 10 doesn't enter the
  // average.
  EXPECT_EQ(r["avg_assessment_percent"], 85);
  EXPECT_EQ(r["risk_score"], 15);

  // The window form and the correlated subquery pick the same rows.
  auto by = [&](std::string_view sql) {
    std::vector<std::string> out;
    const auto found = commands::latest_category_scores(conn(), vendor_, sql);
    EXPECT_TRUE(found) << found.error();
    for (const auto& c : found.value())
      out.push_back(c.category + "=" + std::to_string(c.score) + "/" + std::to_string(c.max_score));
    // Sorted here because the two queries may return their rows in different orders; only the set
    // of rows has to agree.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(by(commands::kLatestByWindow), (std::vector<std::string>{"Availability=80/100", "Security=90/100"}));
  EXPECT_EQ(by(commands::kLatestByWindow), by(commands::kLatestByCorrelatedSubquery));
}

TEST_F(Assessments, TheRiskScoreOfEachCase) {
  struct Assessment {
    std::string category;
    int score;
    int max;
  };
  struct Case {
    std::vector<Assessment> assessments;
    std::string answer;  // with "V" for the vendor id
    std::string stored;
  };
  // Worked cases: 50 and 33.33 average to 41.67, rounded to 42, risk 58. 1 of 16 is 6.25, shown as
  // 6.3 but averaged to 6, risk 94. 75 and 50 give 62.5, rounded up to 63, risk 37. A score above
  // its maximum is not capped: 150 % gives -50. A maximum of zero or less counts as 0 %, so
  // nothing is divided by it.
  const Case cases[] = {
      {{{"A", 50, 100}, {"B", 1, 3}},
       R"({"avg_assessment_percent":42,"category_scores":{"A":{"max_score":100,"percent":50.0,"score":50},)"
       R"("B":{"max_score":3,"percent":33.3,"score":1}},"risk_score":58,"total_categories":2,"vendor_id":"V"})",
       "58"},
      {{{"x", 1, 16}},
       R"({"avg_assessment_percent":6,"category_scores":{"x":{"max_score":16,"percent":6.3,"score":1}},)"
       R"("risk_score":94,"total_categories":1,"vendor_id":"V"})",
       "94"},
      {{{"b", 3, 4}, {"a", 1, 2}},
       R"({"avg_assessment_percent":63,"category_scores":{"a":{"max_score":2,"percent":50.0,"score":1},)"
       R"("b":{"max_score":4,"percent":75.0,"score":3}},"risk_score":37,"total_categories":2,"vendor_id":"V"})",
       "37"},
      {{{"Z", 150, 100}, {"Z", 150, 100}},  // the same category twice in one second: one row counts
       R"({"avg_assessment_percent":150,"category_scores":{"Z":{"max_score":100,"percent":150.0,"score":150}},)"
       R"("risk_score":-50,"total_categories":1,"vendor_id":"V"})",
       "-50"},
      {{{"neg", 5, -1}, {"zero", 5, 0}},
       R"({"avg_assessment_percent":0,"category_scores":{"neg":{"max_score":-1,"percent":0.0,"score":5},)"
       R"("zero":{"max_score":0,"percent":0.0,"score":5}},"risk_score":100,"total_categories":2,"vendor_id":"V"})",
       "100"},
      // The average saturates at the 32-bit bound; 100 minus it is taken in 64 bits.
      {{{"max", 2'000'000'000, 1}},
       R"({"avg_assessment_percent":2147483647,"category_scores":{"max":{"max_score":1,"percent":200000000000.0,)"
       R"("score":2000000000}},"risk_score":-2147483547,"total_categories":1,"vendor_id":"V"})",
       "-2147483547"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    // Emptied for each case, since audits() below must return the entry of this one alone.
    sql("DELETE FROM audit_log");
    const std::string v = vendor_id("Fall");
    for (const auto& a : k.assessments)
      ok("create_vendor_assessment",
         args({{"vendorId", v}, {"category", a.category}, {"score", a.score}, {"maxScore", a.max}}));
    // The vendor's id is known only at run time, so it replaces the "V" together with its quotes;
    // the exact text can then be compared, including 50.0 against 50.
    std::string expected = k.answer;
    expected.replace(expected.find("\"V\""), 3, "\"" + v + "\"");
    EXPECT_EQ(risk(v).dump(), expected);
    EXPECT_EQ(q("SELECT risk_score FROM vendors WHERE id = '" + v + "'")[0][0], k.stored);
    EXPECT_EQ(audits("vendor", "calculated_risk"),
              (std::vector<std::vector<std::string>>{{v, "", "risk_score=" + k.stored}}));
  }
}

TEST_F(Assessments, WithoutAssessmentsNothingIsStored) {
  // A stored 33 differs from the 0 answered below, so writing that 0 back would be noticed.
  ok("assess_vendor_risk", args({{"id", vendor_}, {"riskScore", 33}}));
  // The marker is no valid time; an update that set only the stamp would replace it.
  sql("UPDATE vendors SET updated_at = 'vorher'");
  const std::int64_t before = audit_count();
  for (const std::string& v : {vendor_, std::string("nobody")}) {
    // Without assessments the answer has no avg_assessment_percent, and its risk of 0 is not a
    // result to store. An unknown vendor gets the same answer.
    EXPECT_EQ(risk(v).dump(),
              R"({"category_scores":{},"risk_score":0,"total_categories":0,"vendor_id":")" + v + R"("})");
  }
  EXPECT_EQ(q("SELECT risk_score, updated_at FROM vendors"), (std::vector<std::vector<std::string>>{{"33", "vorher"}}));
  EXPECT_EQ(audit_count(), before);
}

TEST_F(Assessments, DeleteIsPlainAndAuditsTheCategory) {
  const std::string id = assess("Datenschutz", 4)["id"];
  EXPECT_EQ(ok("delete_vendor_assessment", args({{"id", id}})), nullptr);
  EXPECT_EQ(ok("delete_vendor_assessment", args({{"id", "nobody"}})), nullptr);
  // Neither count can be negative, so a sum of 0 means that both tables are empty.
  EXPECT_EQ(n("SELECT COUNT(*) FROM vendor_assessments") + n("SELECT COUNT(*) FROM trash"), 0);
  // The entry names the category of the deleted row; for an unknown id there is none, and the name
  // stays empty while the entry is still written.
  EXPECT_EQ(audits("vendor_assessment", "deleted"),
            (std::vector<std::vector<std::string>>{{id, "Datenschutz", "<NULL>"}, {"nobody", "", "<NULL>"}}));
}

TEST_F(Assessments, UnreadableRowsAreLeftOut) {
  assess("Gut", 50);
  // The score 'viel' is text, and 5000000000 is beyond 32 bits. Both rows are missing from the
  // list and also from the categories of the risk score.
  sql("INSERT INTO vendor_assessments (id, vendor_id, category, score, max_score) VALUES "
      "('text', '" +
      vendor_ + "', 'Text', 'viel', 100), ('wide', '" + vendor_ + "', 'Breit', 5000000000, 100)");
  EXPECT_EQ(ok("get_vendor_assessments", args({{"vendorId", vendor_}})).size(), 1u);
  EXPECT_EQ(risk()["total_categories"], 1);
}

TEST_F(Assessments, WithoutAnOpenVault) {
  close_vault();
  EXPECT_EQ(err("get_vendor_assessments", args({{"vendorId", vendor_}})), "E_AUTH: database not open");
  EXPECT_EQ(err("create_vendor_assessment", args({{"vendorId", vendor_}, {"category", "A"}, {"score", 1}})),
            "E_AUTH: database not open");
  // The blank category is reported even with the vault closed, so the arguments are checked before
  // the connection is asked for.
  EXPECT_EQ(err("create_vendor_assessment", args({{"vendorId", vendor_}, {"category", " "}, {"score", 1}})),
            "E_VALIDATION: category must not be empty");
  EXPECT_EQ(err("delete_vendor_assessment", args({{"id", "a"}})), "E_AUTH: database not open");
  EXPECT_EQ(err("calculate_vendor_risk_score", args({{"vendorId", vendor_}})), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
