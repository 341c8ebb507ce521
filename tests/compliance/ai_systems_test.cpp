// The AI system register through the dispatcher.
#include <sqlite3.h>

#include <algorithm>

#include "ai_vault.hpp"

namespace brisel::test {
namespace {

class AiSystems : public AiVault {
 protected:
  // The statements run on the vault connection that name ai_systems, as the
  // engine received them, while `f` runs.
  template <class F>
  std::vector<std::string> statements_during(F&& f) {
    std::vector<std::string> seen;
    // SQLite calls the lambda as each statement starts to run. sqlite3_sql gives the text with its
    // ?1 placeholders and without the bound values, so the expected text doesn't depend on ids.
    // The lambda captures nothing, as a C callback requires, and reaches `seen` through the
    // context pointer.
    sqlite3_trace_v2(
        conn().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) -> int {
          const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (text != nullptr && std::string_view(text).find("ai_systems") != std::string_view::npos)
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(text);
          return 0;
        },
        &seen);
    f();
    // Switches tracing off before `seen` leaves the function; the connection would otherwise keep
    // a pointer to a vector that may be gone.
    sqlite3_trace_v2(conn().handle(), 0, nullptr, nullptr);
    return seen;
  }
  // The row must exist, as the first result is taken unchecked. It includes updated_at, so
  // comparing two snapshots also reveals an update that changed nothing but the stamp.
  std::vector<std::string> whole_row(const std::string& id) {
    return q("SELECT * FROM ai_systems WHERE id = '" + id + "'")[0];
  }
  // quote() keeps the kinds apart: NULL reads as NULL, the number as 0 and the text as '0' in its
  // quotes. `col` is pasted into the SQL and has to be a plain column name.
  std::string column(const std::string& id, const std::string& col) {
    return q("SELECT quote(" + col + ") FROM ai_systems WHERE id = '" + id + "'")[0][0];
  }
};

TEST_F(AiSystems, CreateStoresTheDefaultsAndAnswersFiveMembers) {
  // An empty name is accepted; only a missing one or one of the wrong kind would stop at the
  // reader.
  const Json a = ok("create_ai_system", args({{"name", ""}, {"purpose", "Tickets sortieren"}}));
  EXPECT_EQ(keys(a), (std::vector<std::string>{"created_at", "id", "name", "purpose", "risk_level"}));
  EXPECT_EQ(a["created_at"], kStamp);
  EXPECT_EQ(a["name"], "");
  EXPECT_EQ(a["risk_level"], "low");
  const std::string id = a["id"];
  EXPECT_EQ(q("SELECT quote(model_type), quote(provider), quote(version), risk_level, explainability_level, "
              "human_oversight_required, is_active, quote(next_review_date), created_at, updated_at "
              "FROM ai_systems WHERE id = '" +
              id + "'")[0],
            (std::vector<std::string>{"NULL", "NULL", "NULL", "low", "medium", "1", "1", "NULL", kStamp, kStamp}));
  EXPECT_EQ(audits("ai_system", "created"), (std::vector<std::vector<std::string>>{{id, "", "<NULL>"}}));

  // A given false must reach the column as 0 and not fall back to the default of 1 for a missing
  // member.
  const std::string off =
      system("Ohne Aufsicht", {{"humanOversightRequired", false}, {"riskLevel", "critical"}, {"modelType", "LLM"}});
  EXPECT_EQ(column(off, "human_oversight_required"), "0");
  EXPECT_EQ(column(off, "risk_level"), "'critical'");
  EXPECT_EQ(column(off, "model_type"), "'LLM'");
}

TEST_F(AiSystems, ArgumentsOfTheWrongKindAreRefusedBeforeAnythingIsWritten) {
  const std::int64_t before = audit_count();
  // In turn: no purpose, a number for text, 1 for a boolean and a boolean for text. Nothing is
  // converted, not even 1 to true.
  for (const Json& payload : {args({{"name", "A"}}), args({{"name", "A"}, {"purpose", 5}}),
                              args({{"name", "A"}, {"purpose", "p"}, {"humanOversightRequired", 1}}),
                              args({{"name", "A"}, {"purpose", "p"}, {"riskLevel", true}})}) {
    SCOPED_TRACE(payload.dump());
    EXPECT_TRUE(refused_by_reader(err("create_ai_system", payload)));
  }
  // For the update the member `input` itself is required, though its content may be nearly
  // anything, as the test of unrecognised inputs shows.
  EXPECT_TRUE(refused_by_reader(err("update_ai_system", args({{"id", "x"}}))));
  EXPECT_EQ(n("SELECT COUNT(*) FROM ai_systems"), 0);
  EXPECT_EQ(audit_count(), before);
}

TEST_F(AiSystems, TheListAnswersReadableRowsByNameInByteOrder) {
  // Created as beta, Alpha, alpha and listed as Alpha, alpha, beta: in byte order the capital
  // letters come before the small ones.
  const std::string b = system("beta", {{"humanOversightRequired", false}});
  const std::string upper = system("Alpha");
  const std::string lower = system("alpha");
  // Two rows that can't be read as a system: one has NULL for a boolean, the other the text 'yes'.
  // They are left out without failing the list.
  sql("INSERT INTO ai_systems (id, name, purpose, is_active) VALUES ('broken', 'Broken', 'p', NULL)");
  sql("INSERT INTO ai_systems (id, name, purpose, human_oversight_required) VALUES ('text', 'Text', 'p', 'yes')");

  const Json list = ok("get_ai_systems");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], upper);
  EXPECT_EQ(list[1]["id"], lower);
  EXPECT_EQ(list[2]["id"], b);
  const auto members = keys(list[2]);
  EXPECT_EQ(members.size(), 20u);
  EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
  EXPECT_EQ(list[2]["human_oversight_required"], false);
  EXPECT_EQ(list[2]["is_active"], true);
  EXPECT_EQ(list[2]["explainability_level"], "medium");
  EXPECT_EQ(list[2]["training_data_source"], nullptr);
  EXPECT_EQ(list[2]["updated_at"], kStamp);
}

TEST_F(AiSystems, AnUpdateRunsOneStatementOfTheGivenColumns) {
  const std::string id = system("Alt", {{"riskLevel", "low"}});
  // Three of the six members take effect. "riskLevel" is not a column name, created_at can't be
  // edited, and the text "false" is not a boolean; these are passed over, not refused.
  const auto seen = statements_during([&] {
    EXPECT_EQ(ok("update_ai_system", args({{"id", id},
                                           {"input",
                                            {{"is_active", false},
                                             {"risk_level", "high"},
                                             {"name", "X"},
                                             {"riskLevel", "x"},
                                             {"created_at", "1999"},
                                             {"human_oversight_required", "false"}}}})),
              (Json{{"id", id}, {"updated", true}}));
  });
  // The columns follow a fixed order, not that of the input, and the placeholders are numbered
  // without gaps. updated_at has its value in the text and takes no number, so the id comes right
  // after the last column.
  EXPECT_EQ(seen, (std::vector<std::string>{"UPDATE ai_systems SET name = ?1, risk_level = ?2, is_active = ?3, "
                                            "updated_at = datetime('now') WHERE id = ?4"}));
  EXPECT_EQ(q("SELECT name, risk_level, is_active, human_oversight_required, created_at FROM ai_systems")[0],
            (std::vector<std::string>{"X", "high", "0", "1", kStamp}));
  // The stamp of the edit is the database's UTC time, not the local creation stamp.
  const std::string updated = q("SELECT updated_at FROM ai_systems")[0][0];
  EXPECT_TRUE(is_sqlite_datetime(updated)) << updated;
  EXPECT_NE(updated, kStamp);

  // Every recognised member at once, in the fixed order.
  const auto all = statements_during([&] {
    // Fifteen text columns take ?1 to ?15, the two booleans ?16 and ?17, and the id ?18.
    Json input = Json::object();
    for (const char* c : {"next_review_date", "last_reviewed", "data_privacy_impact", "explainability_level",
                          "accuracy_metrics", "bias_assessment", "risk_level", "output_data_types", "input_data_types",
                          "training_data_source", "version", "provider", "model_type", "purpose", "name"})
      input[c] = std::string("v_") + c;
    input["human_oversight_required"] = false;
    input["is_active"] = true;
    ok("update_ai_system", args({{"id", id}, {"input", input}}));
  });
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(
      all[0].starts_with("UPDATE ai_systems SET name = ?1, purpose = ?2, model_type = ?3, provider = ?4, "
                         "version = ?5, training_data_source = ?6"))
      << all[0];
  EXPECT_TRUE(
      all[0].ends_with("next_review_date = ?15, human_oversight_required = ?16, is_active = ?17, "
                       "updated_at = datetime('now') WHERE id = ?18"))
      << all[0];
  // Each text value holds the name of its own column, so a binding shifted by one place would show
  // a neighbour's name here.
  EXPECT_EQ(column(id, "next_review_date"), "'v_next_review_date'");
  EXPECT_EQ(column(id, "human_oversight_required"), "0");
}

TEST_F(AiSystems, InputsWithoutARecognisedMemberRunNothingAndStillAudit) {
  const std::string id = system("Bleibt");
  const auto before = whole_row(id);
  // A null, an array or a bare string as `input` counts as an object without known members. A null
  // name doesn't clear the column, and the 0 for is_active is not taken as false.
  const Json inputs[] = {Json::object(),
                         Json(nullptr),
                         Json::array({Json{{"name", "X"}}}),
                         Json("x"),
                         Json{{"is_active", 0}},
                         Json{{"name", nullptr}},
                         Json{{"id", "y"}},
                         Json{{"isActive", false}, {"riskLevel", "high"}, {"name", 7}, {"purpose", true}}};
  for (const Json& input : inputs) {
    SCOPED_TRACE(input.dump());
    const auto seen = statements_during([&] {
      EXPECT_EQ(ok("update_ai_system", args({{"id", id}, {"input", input}})), (Json{{"id", id}, {"updated", true}}));
    });
    // front() would be undefined on an empty vector, but the message is built only when the check
    // fails, and then there is an element.
    EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_EQ(whole_row(id), before);
  }
  // One entry for each input, although none of them changed the row.
  EXPECT_EQ(audits("ai_system", "updated").size(), std::size(inputs));

  // An unknown id changes no row and answers the same.
  EXPECT_EQ(ok("update_ai_system", args({{"id", "nobody"}, {"input", {{"name", "X"}}}})),
            (Json{{"id", "nobody"}, {"updated", true}}));
  EXPECT_EQ(audits("ai_system", "updated").back(), (std::vector<std::string>{"nobody", "", "<NULL>"}));
  EXPECT_EQ(whole_row(id), before);
}

TEST_F(AiSystems, DeletingASystemTakesItsDecisionsAndAssessmentsAlong) {
  const std::string gone = system("Weg", {{"riskLevel", "high"}});
  const std::string kept = system("Bleibt");
  // Both systems get a decision with a confidence, so the final average shows whether the deleted
  // one still counts: 0.8 alone, against 0.5 for the two together.
  decide(gone, {{"confidenceScore", 0.2}});
  ok("override_ai_decision", args({{"id", decide(gone)["id"]}, {"reason", "falsch"}}));
  assess(gone);
  decide(kept, {{"confidenceScore", 0.8}});
  // Checked before the delete, so that the later count of 1 is a real drop from 3.
  EXPECT_EQ(summary()["total_decisions"], 3);

  EXPECT_EQ(ok("delete_ai_system", args({{"id", gone}})), nullptr);
  EXPECT_EQ(ok("delete_ai_system", args({{"id", "nobody"}})), nullptr);
  EXPECT_EQ(audits("ai_system", "deleted"),
            (std::vector<std::vector<std::string>>{{gone, "", "<NULL>"}, {"nobody", "", "<NULL>"}}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM ai_decisions WHERE ai_system_id = '" + gone + "'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM ai_risk_assessments"), 0);
  // The delete is final: nothing is moved to the trash.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  const Json s = summary();
  EXPECT_EQ(s["total_systems"], 1);
  EXPECT_EQ(s["high_risk_systems"], 0);
  EXPECT_EQ(s["total_decisions"], 1);
  EXPECT_EQ(s["overridden_decisions"], 0);
  EXPECT_EQ(s["open_risks"], 0);
  EXPECT_EQ(s["average_confidence"], 0.8);
}

}  // namespace
}  // namespace brisel::test
