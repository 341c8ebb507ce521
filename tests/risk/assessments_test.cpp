// The risk register through the dispatcher on a real vault.
#include <limits>

#include "brisel/core/codec.hpp"
#include "commands/risk/assessments.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// The answer when the field key in the application state is no longer the one the command started
// with at the time of its write.
constexpr const char* kConflict = "E_CONFLICT: master password changed while this operation was pending — please retry";
constexpr const char* kHeld = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";

// Fixture for the risk commands. Its helpers send commands through the dispatcher and read the
// tables directly with SQL, so a test can compare what a command answers with what is stored.
class Risks : public RecordVault {
 protected:
  // Fills in only the members that are missing. A member given as null counts as present and is
  // passed on as null. The default ratings 3 and 5 give severity 15, level orange.
  Json create(Json input) {
    if (!input.contains("tenant_id")) input["tenant_id"] = "t1";
    if (!input.contains("category")) input["category"] = "cyber";
    if (!input.contains("risk_name")) input["risk_name"] = "Ransomware";
    if (!input.contains("probability")) input["probability"] = 3;
    if (!input.contains("impact")) input["impact"] = 5;
    return ok("create_risk_assessment", args({{"input", input}}));
  }
  std::string create_id(Json input = Json::object()) { return create(std::move(input))["id"].get<std::string>(); }
  Json list(const std::string& tenant = "t1") { return ok("get_risk_assessments", args({{"tenantId", tenant}})); }
  // Hands back the raw result, for tests that expect an error; update() below is the form for
  // calls that must succeed.
  Result<Json> call_update(const std::string& id, Json input) {
    return call("update_risk_assessment", args({{"id", id}, {"input", std::move(input)}}));
  }
  // A failed call is recorded as a test failure, and the test goes on with a null value instead of
  // dereferencing an empty result.
  Json update(const std::string& id, Json input) {
    auto r = call_update(id, std::move(input));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  Json history(const std::string& id) { return ok("get_risk_history", args({{"riskId", id}})); }
  // Counts over the whole log and not per risk, so expected numbers add up across the updates a
  // test has made, including those for unknown ids.
  std::int64_t audits(const std::string& action) {
    return n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'risk_assessment' AND action = '" + action + "'");
  }
  std::int64_t versions() { return n("SELECT COUNT(*) FROM entity_versions WHERE entity_type = 'risk_assessment'"); }
  std::int64_t risks() { return n("SELECT COUNT(*) FROM risk_assessments"); }
  // The column text is pasted into the query, so an expression works too: "description IS NULL"
  // answers "1" or "0". The id must exist, since the first row is read unchecked.
  std::string stored(const std::string& column, const std::string& id) {
    return q("SELECT " + column + " FROM risk_assessments WHERE id = '" + id + "'")[0][0];
  }
  // Every member of the fifteen-column input of the key-hook calls.
  static Json full_create(Json members) {
    // The direct calls with a key hook go past the dispatcher, so the input names each member
    // itself and sets absent ones to null. Entries in the argument replace these defaults.
    Json in = {{"tenant_id", "t1"},      {"category", "cyber"},    {"risk_name", "R"},
               {"description", nullptr}, {"probability", 1},       {"impact", 1},
               {"mitigation", nullptr},  {"responsible", nullptr}, {"review_date", nullptr}};
    for (const auto& [k, v] : members.items()) in[k] = v;
    return in;
  }
};

// The bands as the cases pin them: 1 to 4 green, 5 to 9 yellow, 10 to 15 orange, 16 and above red.
// A score of zero or below, which ratings of 1 to 5 cannot produce, is red and not green.
TEST(RiskLevels, ScoreAndLevelOfTheRatings) {
  struct Case {
    std::int32_t p, i, score;
    const char* level;
  };
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // The last two cases overflow 32 bits: 70000 x 70000 is 4,900,000,000, above the maximum of
  // 2,147,483,647, so the score stops at the limit instead of wrapping round. The negative product
  // stops at the minimum in the same way.
  for (const auto& c : {Case{4, 4, 16, "red"}, Case{3, 5, 15, "orange"}, Case{2, 5, 10, "orange"},
                        Case{1, 4, 4, "green"}, Case{1, 1, 1, "green"}, Case{1, 5, 5, "yellow"},
                        Case{3, 3, 9, "yellow"}, Case{5, 5, 25, "red"}, Case{0, 3, 0, "red"}, Case{-1, 3, -3, "red"},
                        Case{70000, 70000, kMax, "red"}, Case{-70000, 70000, kMin, "red"}}) {
    const auto score = commands::risk_score(c.p, c.i);
    EXPECT_EQ(score, c.score) << c.p << "x" << c.i;
    EXPECT_EQ(commands::risk_level_for_score(score), c.level) << c.p << "x" << c.i;
  }
}

TEST_F(Risks, CreateSealsTheTextsAndAnswersTheInput) {
  const Json a = create({{"description", "x"}, {"mitigation", ""}, {"responsible", "Anna"}, {"review_date", "Q3"}});
  // The answer carries the opened texts under their plain names and adds the computed severity and
  // level. The names of the encrypted columns do not appear.
  EXPECT_EQ(keys(a), (std::vector<std::string>{"id", "tenant_id", "category", "risk_name", "description", "probability",
                                               "impact", "severity", "level", "mitigation", "status", "responsible",
                                               "review_date", "created_at", "updated_at"}));
  const std::string id = a["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(a["description"], "x");
  EXPECT_EQ(a["mitigation"], "");
  EXPECT_EQ(a["severity"], 15);
  EXPECT_EQ(a["level"], "orange");
  EXPECT_EQ(a["status"], "open");
  EXPECT_TRUE(is_rfc3339_utc(a["created_at"])) << a["created_at"];
  EXPECT_TRUE(is_rfc3339_utc(a["updated_at"])) << a["updated_at"];
  // A sealed text is 28 bytes longer than its plain form: "x" takes 29 bytes and the empty string
  // 28. So an empty text is sealed like any other and stays distinct from an absent one, while the
  // plain columns hold NULL.
  EXPECT_EQ(q("SELECT description IS NULL, length(description_encrypted), mitigation IS NULL, "
              "length(mitigation_encrypted), status FROM risk_assessments WHERE id = '" +
              id + "'")[0],
            (std::vector<std::string>{"1", "29", "1", "28", "open"}));
  EXPECT_EQ(opened("risk_assessments", "description_encrypted", id), "x");
  EXPECT_EQ(opened("risk_assessments", "mitigation_encrypted", id), "");
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'created' AND "
              "entity_type = 'risk_assessment'"),
            (std::vector<std::vector<std::string>>{{id, "Ransomware"}}));

  // Absent texts stay NULL; ratings are not range-checked; the array form.
  const Json b = ok("create_risk_assessment",
                    args({{"input", {"t1", "technical", "Ohne Text", nullptr, 7, 9, nullptr, nullptr, nullptr}}}));
  // The nine array values are taken by position: tenant, category, name, description, probability,
  // impact, mitigation, responsible, review date. The nulls at the places of description and
  // mitigation come back as null.
  EXPECT_EQ(b["description"], nullptr);
  EXPECT_EQ(b["mitigation"], nullptr);
  // 7 x 9 = 63. Ratings above 5 are multiplied as they are, and the result falls in the open-ended
  // red band.
  EXPECT_EQ(b["severity"], 63);
  EXPECT_EQ(b["level"], "red");
  EXPECT_EQ(q("SELECT description_encrypted IS NULL, mitigation_encrypted IS NULL, description IS NULL, probability, "
              "impact FROM risk_assessments WHERE id = '" +
              b["id"].get<std::string>() + "'")[0],
            (std::vector<std::string>{"1", "1", "1", "7", "9"}));

  // Severity 63 sorts before 15, so the risk created first is the second entry.
  const Json listed = list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys(listed[1]), keys(a));
  EXPECT_EQ(listed[1]["id"], id);
  EXPECT_EQ(listed[1]["description"], "x");
  EXPECT_EQ(listed[1]["mitigation"], "");
  // The create answer gives its times in RFC 3339 form, the listing in SQLite's datetime form.
  // Comparing the two answers member by member would therefore fail on the times.
  EXPECT_TRUE(is_sqlite_datetime(listed[1]["created_at"])) << listed[1]["created_at"];
  EXPECT_TRUE(is_sqlite_datetime(listed[1]["updated_at"])) << listed[1]["updated_at"];
}

// Covers both ways to be refused: by the database, for a tenant that does not exist, and by the
// argument check, before a row is attempted. Neither may leave a risk or an audit entry.
TEST_F(Risks, CreateRefusesBadInputWritingNothing) {
  EXPECT_EQ(
      err("create_risk_assessment",
          args(
              {{"input",
                {{"tenant_id", "nobody"}, {"category", "c"}, {"risk_name", "R"}, {"probability", 1}, {"impact", 1}}}})),
      "FOREIGN KEY constraint failed");
  // Sends an otherwise valid input with the given probability. A discarded value stands for
  // leaving the member out, which differs from sending null.
  auto refused = [&](Json probability) {
    Json in = {{"tenant_id", "t1"}, {"category", "c"}, {"risk_name", "R"}, {"impact", 1}};
    if (!probability.is_discarded()) in["probability"] = probability;
    return err("create_risk_assessment", args({{"input", in}}));
  };
  // Only an integer within 32 bits is accepted: 2.0 is refused although its value is whole,
  // 3,000,000,000 is above 2,147,483,647, and neither null nor the text "3" is converted.
  for (const Json& p : {Json(2.0), Json(3000000000LL), Json(nullptr), Json("3")}) {
    EXPECT_NE(refused(p).find("invalid args `input` for command `create_risk_assessment`"), std::string::npos) << p;
  }
  // For a missing member the error names that member.
  EXPECT_NE(refused(Json(Json::value_t::discarded)).find("probability"), std::string::npos);
  // When the input as a whole has the wrong type, the error names the expected struct instead of a
  // member.
  EXPECT_NE(err("create_risk_assessment", args({{"input", "text"}})).find("struct CreateRiskInput"), std::string::npos);
  EXPECT_NE(err("update_risk_assessment", args({{"id", "x"}, {"input", 5}})).find("struct UpdateRiskInput"),
            std::string::npos);
  EXPECT_NE(err("update_risk_assessment", args({{"id", "x"}, {"input", {{"impact", 2.5}}}})).find("invalid args"),
            std::string::npos);
  EXPECT_EQ(risks(), 0);
  EXPECT_EQ(audits("created"), 0);
  EXPECT_EQ(audits("updated"), 0);
}

// Rows are inserted by SQL because the command would refuse some of them. r4 has text as its
// probability and r7 a number beyond 32 bits; the listing leaves both out and still answers the
// others. r6 belongs to another tenant.
TEST_F(Risks, ListingOrderAndRowsThatDoNotFit) {
  // Severity descending (p5 x i1 = 5 after p3 x i2 = 6), then risk_name in
  // byte order ("B" before "a").
  sql("INSERT INTO risk_assessments (id, tenant_id, category, risk_name, probability, impact) VALUES "
      "('r1', 't1', 'c', 'a', 2, 3), ('r2', 't1', 'c', 'B', 3, 2), ('r3', 't1', 'c', 'Funf', 5, 1), "
      "('r4', 't1', 'c', 'Kaputt', 'hoch', 2), ('r5', 't1', 'c', 'Gross', 5, 5), ('r6', 't2', 'c', 'Andere', 1, 1), "
      "('r7', 't1', 'c', 'Riesig', 3000000000, 1), ('r8', 't1', 'c', 'Legacy', 1, 1)");
  sql("UPDATE risk_assessments SET description = 'alt', description_encrypted = x'00112233', mitigation = 'plan' "
      "WHERE id = 'r8'");
  // Severity 1 x 2 = 2 puts this risk between r3 with 5 and r8 with 1.
  const std::string sealed =
      create_id({{"risk_name", "Versiegelt"}, {"probability", 1}, {"impact", 2}, {"description", "geheim"}});
  const Json listed = list();
  std::vector<std::string> order;
  for (const auto& r : listed) order.push_back(r["id"]);
  // The severities behind this order are 25, 6, 6, 5, 2 and 1. The tie at 6 is settled by name,
  // "B" (r2) before "a" (r1).
  EXPECT_EQ(order, (std::vector<std::string>{"r5", "r2", "r1", "r3", sealed, "r8"}));
  EXPECT_EQ(listed[0]["severity"], 25);
  EXPECT_EQ(listed[1]["level"], "yellow");
  EXPECT_EQ(listed[4]["description"], "geheim");
  // A blob that does not open lists the plain columns.
  EXPECT_EQ(listed[5]["description"], "alt");
  // r8 has no sealed mitigation at all, so here the plain column is read without a failed opening
  // before it.
  EXPECT_EQ(listed[5]["mitigation"], "plan");
  EXPECT_EQ(list("t2").size(), 1u);
  EXPECT_EQ(list("nobody"), Json::array());
}

// Follows one risk through five updates, two without effect and three that change it. The version
// and audit counts further down build on that sequence, so an added update shifts them.
TEST_F(Risks, UpdateWritesTheGivenMembersAfterAVersionOfTheStateBefore) {
  const std::string id = create_id({{"description", "alt"}, {"responsible", "Anna"}});
  const Json before = list()[0];

  // {} and an all-null input change nothing and record no version.
  for (const Json& in : {Json::object(), Json{{"status", nullptr}}}) {
    // The comparison covers the whole listed entry, so an update without changes must answer in
    // the form and with the values of the listing.
    const Json same = update(id, in);
    EXPECT_EQ(same, before) << in;
  }
  EXPECT_EQ(versions(), 0);
  // An update that changes nothing still writes its audit entry, one for each of the two calls.
  // Update entries carry the id but an empty name.
  EXPECT_EQ(audits("updated"), 2);
  EXPECT_EQ(q("SELECT DISTINCT entity_name, entity_id FROM audit_log WHERE action = 'updated'"),
            (std::vector<std::vector<std::string>>{{"", id}}));

  // The first real change makes version 1. Its snapshot is taken before the write, so it still
  // shows the status "open" while the row already says "closed".
  const Json a = update(id, {{"status", "closed"}});
  EXPECT_EQ(a["status"], "closed");
  EXPECT_EQ(a["description"], "alt");
  auto v = q("SELECT version, changed_fields, snapshot FROM entity_versions WHERE entity_id = '" + id + "'");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0][0], "1");
  EXPECT_EQ(v[0][1], R"(["status"])");
  EXPECT_EQ(Json::parse(v[0][2])["status"], "open");

  // A new description clears the plain column, also a legacy one.
  sql("UPDATE risk_assessments SET description = 'klar' WHERE id = '" + id + "'");
  // The members are given in a different order from that of the columns; the changed_fields check
  // below shows that the input order does not matter.
  const Json b = update(
      id,
      {{"review_date", "2027-01-01"}, {"description", "neu"}, {"status", "open"}, {"probability", 4}, {"impact", 4}});
  EXPECT_EQ(b["description"], "neu");
  EXPECT_EQ(b["severity"], 16);
  EXPECT_EQ(b["level"], "red");
  EXPECT_EQ(b["review_date"], "2027-01-01");
  EXPECT_EQ(b["responsible"], "Anna");
  EXPECT_TRUE(is_sqlite_datetime(b["updated_at"]));
  // The plain text set by SQL must be gone, or the old description would stay readable beside the
  // sealed one.
  EXPECT_EQ(stored("description IS NULL", id), "1");
  EXPECT_EQ(opened("risk_assessments", "description_encrypted", id), "neu");
  // Fields are listed in a fixed order, description first and review_date last, although the input
  // began with review_date. The query can go by version number alone because the test has a single
  // risk.
  EXPECT_EQ(q("SELECT changed_fields FROM entity_versions WHERE version = 2")[0][0],
            R"(["description","probability","impact","status","review_date"])");
  update(id, {{"mitigation", "Backup"}, {"category", "technical"}, {"risk_name", "Neu"}, {"responsible", "Ben"}});
  EXPECT_EQ(stored("mitigation IS NULL", id), "1");
  EXPECT_EQ(opened("risk_assessments", "mitigation_encrypted", id), "Backup");

  // History comes newest first. Three entries for five updates: the two without changes recorded
  // none.
  const Json h = history(id);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0]["version"], 3);
  EXPECT_EQ(h[1]["version"], 2);
  EXPECT_EQ(h[2]["version"], 1);
  EXPECT_EQ(h[0]["changed_fields"], R"(["category","risk_name","mitigation","responsible"])");
  // The version before the sealed change holds the old sealed text.
  const Json snap = Json::parse(h[1]["snapshot"].get<std::string>());
  // Snapshots hold blobs as hex text, so it is decoded first and then decrypted with the field
  // key. Version 2 was taken before "neu" was written, hence "alt".
  auto old = core::decrypt_bytes(*core::hex_decode(snap["description_encrypted"].get<std::string>()), key_);
  ASSERT_TRUE(old);
  EXPECT_EQ(std::string(old->vec().begin(), old->vec().end()), "alt");
  // An unknown id gives an empty history and no error.
  EXPECT_EQ(history("other"), Json::array());
  // Two updates without effect plus three with changes.
  EXPECT_EQ(audits("updated"), 5);
}

// Separates two failures: one inside the write, which takes back the row, its version and its
// audit entry together, and one for an id that does not exist, where the audit entry stays.
TEST_F(Risks, AFailingMemberOrAnUnknownIdLeavesEverythingAsBefore) {
  const std::string id = create_id({{"description", "alt"}});
  // This successful update sets the base of one version and one audit entry for the counts below.
  // The status is free text; "offen" is accepted.
  ASSERT_TRUE(call_update(id, {{"status", "offen"}}));
  const std::string row = row_json("risk_assessments", id);
  // The trigger fires only when impact is written. Category and description come before impact in
  // the field order, so a partial write of these two would show in the row comparison.
  sql("CREATE TRIGGER refuse_impact BEFORE UPDATE OF impact ON risk_assessments BEGIN SELECT RAISE(ABORT, 'forced'); "
      "END");
  EXPECT_EQ(call_update(id, {{"category", "neu"}, {"description", "neu"}, {"impact", 1}, {"status", "zu"}}).error(),
            "forced");
  EXPECT_EQ(row_json("risk_assessments", id), row);
  // Still the one version from the first update: the version recorded for the failed one was
  // rolled back with it.
  EXPECT_EQ(versions(), 1);
  EXPECT_EQ(audits("updated"), 1);

  // An unknown id records nothing, writes its audit entry, then finds no row.
  EXPECT_EQ(call_update("missing", {{"status", "x"}}).error(), "Query returned no rows");
  EXPECT_EQ(call_update("missing", Json::object()).error(), "Query returned no rows");
  EXPECT_EQ(versions(), 1);
  // One from the first update and one for each of the two calls with the unknown id, the empty
  // input included.
  EXPECT_EQ(audits("updated"), 3);
}

// The error tells what a command needs first. Listing, creating and deleting ask for the field key
// and answer "vault locked"; commands that need only the database answer "database not open".
TEST_F(Risks, LockedVault) {
  const std::string id = create_id();
  lock_vault();
  EXPECT_EQ(err("get_risk_assessments", args({{"tenantId", "t1"}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("create_risk_assessment", args({{"input", full_create({})}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("delete_risk_assessment", args({{"id", id}})), "E_AUTH: vault locked");
  // An update needs the field key only when it carries a text to seal. The mitigation here does,
  // the status in the next call does not, so the two errors differ.
  EXPECT_EQ(err("update_risk_assessment", args({{"id", id}, {"input", {{"mitigation", "M"}}}})),
            "E_AUTH: vault locked");
  EXPECT_EQ(err("update_risk_assessment", args({{"id", id}, {"input", {{"status", "zu"}}}})),
            "E_AUTH: database not open");
  EXPECT_EQ(err("get_risk_history", args({{"riskId", id}})), "E_AUTH: database not open");
}

// Simulates a password change in the middle of a command. A text sealed with the old key and
// stored after the change could not be opened with the new one, so the write must be refused.
TEST_F(Risks, AKeyReplacedBeforeTheWriteStoresNothing) {
  // Passed as the hook of the direct calls below. It puts a random key in the place of the one the
  // command began with.
  auto replace_key = [this] { **app_.field_key.lock() = core::random_key(); };
  EXPECT_EQ(commands::create_risk_assessment(app_, full_create({{"description", "D"}}), replace_key).error(),
            kConflict);
  EXPECT_EQ(risks(), 0);
  EXPECT_EQ(audits("created"), 0);
  **app_.field_key.lock() = key_;
  // The original key is back in place, so this risk is created normally and can serve as the row
  // to be left unchanged.
  const std::string id = create_id({{"description", "D"}});
  const std::string row = row_json("risk_assessments", id);
  // Only the name and the description are changed. The direct call names the other members too, as
  // null, which means not given.
  const Json change = {{"category", nullptr},    {"risk_name", "B"},       {"description", "neu"},
                       {"probability", nullptr}, {"impact", nullptr},      {"mitigation", nullptr},
                       {"status", nullptr},      {"responsible", nullptr}, {"review_date", nullptr}};
  EXPECT_EQ(commands::update_risk_assessment(app_, id, change, replace_key).error(), kConflict);
  **app_.field_key.lock() = key_;
  EXPECT_EQ(row_json("risk_assessments", id), row);
  // The conflict must also take back, or never reach, the version and the audit entry of the
  // update.
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(audits("updated"), 0);
}

TEST_F(Risks, DeleteMovesTheRiskToTheTrashAndRestoreBringsItBackUnchanged) {
  const std::string id = create_id({{"description", "D"}, {"mitigation", "M"}, {"review_date", "Q1"}});
  // The full stored row, blobs and times included, is kept for the comparison after the restore.
  const std::string row = row_json("risk_assessments", id);
  EXPECT_EQ(ok("delete_risk_assessment", args({{"id", id}})), nullptr);
  EXPECT_EQ(risks(), 0);
  // The trash holds the snapshot as text with the prefix "enc:" and not as readable JSON. The row
  // expires exactly 30 days after the deletion.
  auto t =
      q("SELECT entity_type, substr(entity_data, 1, 4), julianday(expires_at) - julianday(deleted_at) FROM trash "
        "WHERE entity_id = '" +
        id + "'");
  EXPECT_EQ(t, (std::vector<std::vector<std::string>>{{"risk_assessment", "enc:", "30.0"}}));
  // The snapshot mirrors the table: it has both the plain and the encrypted columns and lacks
  // severity and level, which are computed on reading.
  const Json snap = trash_snapshot(id);
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"id", "tenant_id", "category", "risk_name", "description",
                                                  "description_encrypted", "probability", "impact", "mitigation",
                                                  "mitigation_encrypted", "status", "responsible", "review_date",
                                                  "created_at", "updated_at"}));
  // "D" is one byte, so the sealed blob is 28 + 1 = 29 bytes, and two hex digits per byte make 58
  // characters.
  EXPECT_EQ(snap["description_encrypted"].get<std::string>().size(), 2u * (28 + 1));
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'deleted' AND entity_id = '" + id + "'"),
            (std::vector<std::vector<std::string>>{{"Ransomware"}}));

  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", q("SELECT id FROM trash")[0][0]}})));
  EXPECT_EQ(row_json("risk_assessments", id), row);
  EXPECT_EQ(list()[0]["description"], "D");

  // An unknown id fails before a trash row is kept for it.
  EXPECT_EQ(err("delete_risk_assessment", args({{"id", "missing"}})), "Query returned no rows");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash WHERE entity_id = 'missing'"), 0);
}

// Deleting touches three places: the risk, the trash and the audit log. Whatever stops it, the
// three must stay as they were.
TEST_F(Risks, AHeldRiskOrAFailingCheckOrDeleteWritesNothing) {
  const std::string id = create_id();
  // The text passed in labels the failure message, since the same three checks run after several
  // different refusals.
  auto nothing_written = [&](const std::string& what) {
    EXPECT_EQ(risks(), 1) << what;
    EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0) << what;
    EXPECT_EQ(audits("deleted"), 0) << what;
  };
  // Three scopes of hold, each enough on its own: on this risk, on its tenant, and one that names
  // neither and so covers everything.
  for (const std::string& hold :
       {"INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', "
        "'risk_assessment', '" +
            id + "')",
        std::string("INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')"),
        std::string("INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')")}) {
    sql(hold);
    EXPECT_EQ(err("delete_risk_assessment", args({{"id", id}})), kHeld) << hold;
    // Removed before the next round so that each hold is tested alone and its id can be used
    // again.
    sql("DELETE FROM legal_holds");
    nothing_written(hold);
  }

  // With the table renamed the hold check cannot be answered. That must refuse the deletion;
  // taking the failed query for "no hold" would let a held risk go.
  sql("ALTER TABLE legal_holds RENAME TO legal_holds_away");
  const std::string failed = err("delete_risk_assessment", args({{"id", id}}));
  // rfind with position 0 tests for a prefix. The rest of the message comes from the database and
  // is only searched for the table name.
  EXPECT_EQ(failed.rfind("E_DB: legal hold check failed: ", 0), 0u) << failed;
  EXPECT_NE(failed.find("legal_holds"), std::string::npos) << failed;
  nothing_written("check failed");
  sql("ALTER TABLE legal_holds_away RENAME TO legal_holds");

  // Here the hold check passes and the DELETE itself fails, so a trash row written before it must
  // be rolled back too.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON risk_assessments BEGIN SELECT RAISE(ABORT, 'forced'); END");
  EXPECT_EQ(err("delete_risk_assessment", args({{"id", id}})), "forced");
  nothing_written("delete failed");
}

}  // namespace
}  // namespace brisel::test
