// The vendor register through the dispatcher on a real vault.
#include "compliance_vault.hpp"

namespace brisel::test {
namespace {

// Drives the vendor commands by name and checks the answered JSON against rows, audit entries and
// trash entries read back with SQL. A test usually creates a vendor, changes or deletes it through
// a command, then compares answer and tables, so a command that answers well but stores something
// else still fails. SQL triggers force a failure at a chosen statement to show what is rolled back
// and what stays. The member list below is compared in order, so it fixes the sequence of the
// record's members as well as their names.
const std::vector<std::string> kVendorMembers = {"id",
                                                 "name",
                                                 "contact_name",
                                                 "contact_email",
                                                 "contact_phone",
                                                 "website",
                                                 "risk_score",
                                                 "certifications",
                                                 "last_audit_date",
                                                 "next_audit_date",
                                                 "notes",
                                                 "assessment_frequency_months",
                                                 "compliance_gaps",
                                                 "created_at",
                                                 "updated_at"};

class Vendors : public ComplianceVault {
 protected:
  // Hands back the Result unopened, so a test can look at the error; a test that expects success
  // dereferences it.
  Result<Json> update(const std::string& id, Json input) {
    return call("update_vendor", args({{"id", id}, {"input", std::move(input)}}));
  }
  // Reads the column past the command layer, as text, so a stored 6 compares equal to "6". The id
  // must exist, because the first row is taken without a check.
  std::string stored(const std::string& column, const std::string& id) {
    return q("SELECT " + column + " FROM vendors WHERE id = '" + id + "'")[0][0];
  }
  std::vector<std::string> listed_names() {
    std::vector<std::string> out;
    for (const auto& v : ok("get_vendors")) out.push_back(v["name"]);
    return out;
  }
};

TEST_F(Vendors, CreateWithOnlyANameAnswersTheWholeRecord) {
  EXPECT_EQ(ok("get_vendors"), Json::array());
  const Json v = vendor("Lieferant");
  EXPECT_EQ(keys(v), kVendorMembers);
  const std::string id = v["id"];
  EXPECT_EQ(v["risk_score"], 0);
  EXPECT_EQ(v["assessment_frequency_months"], 12);
  // Members without a value are present as null, not left out; the key comparison above would fail
  // otherwise.
  for (const char* m : {"contact_name", "contact_email", "contact_phone", "website", "certifications",
                        "last_audit_date", "next_audit_date", "notes", "compliance_gaps"})
    EXPECT_EQ(v[m], nullptr) << m;
  EXPECT_EQ(v["created_at"], kStamp);
  EXPECT_EQ(v["updated_at"], kStamp);
  EXPECT_EQ(ok("get_vendors"), Json::array({v}));
  // The creation entry carries the vendor's name, and its third value is a database NULL, which is
  // distinct from an empty text.
  EXPECT_EQ(audits("vendor", "created"), (std::vector<std::vector<std::string>>{{id, "Lieferant", "<NULL>"}}));

  // An empty name is accepted. What the reader refuses is a name that is missing or not a string.
  const Json empty = vendor("", {{"website", "https://example.org"}, {"assessment_frequency_months", 6}});
  EXPECT_EQ(empty["name"], "");
  EXPECT_EQ(empty["website"], "https://example.org");
  EXPECT_EQ(stored("assessment_frequency_months", empty["id"]), "6");
}

TEST_F(Vendors, ScoresAreStoredAsSentAndBadInputIsRefusedBeforeAnythingIsWritten) {
  // Scores are not clamped to a range: -5 and 250 are stored as they came.
  EXPECT_EQ(stored("risk_score", vendor_id("Minus", {{"risk_score", -5}})), "-5");
  EXPECT_EQ(stored("risk_score", vendor_id("Hoch", {{"risk_score", 250}})), "250");
  // Taken after the two creates above, so their audit entries belong to the baseline and the
  // refused inputs must add nothing to it.
  const std::int64_t before = audit_count();
  // Each input has one fault: a fraction, a whole number written as a float (5.0), a value above
  // the signed 32-bit maximum of 2,147,483,647, a number sent as text, no name, and a name that is
  // a number.
  for (const Json& input :
       {Json{{"name", "A"}, {"risk_score", 5.5}}, Json{{"name", "A"}, {"risk_score", 5.0}},
        Json{{"name", "A"}, {"risk_score", 3'000'000'000LL}},
        Json{{"name", "A"}, {"assessment_frequency_months", "12"}}, Json{{"risk_score", 1}}, Json{{"name", 7}}}) {
    SCOPED_TRACE(input.dump());
    EXPECT_TRUE(refused_by_reader(err("create_vendor", args({{"input", input}}))));
  }
  // A Json object holds a key once, so the doubled member needs its own helper. The reader must
  // refuse it instead of letting one of the two values win.
  EXPECT_EQ(repeated_member("create_vendor", args({{"input", {{"name", "A"}}}}), "name"),
            "invalid args `input` for command `create_vendor`: duplicate field `name`");
  EXPECT_EQ(n("SELECT COUNT(*) FROM vendors"), 2);
  EXPECT_EQ(audit_count(), before);
}

TEST_F(Vendors, TheListIsInByteOrderAndLeavesOutRowsItCannotRead) {
  // Byte order puts capitals before small letters: Z is 0x5A and a is 0x61, so "Zeta" comes before
  // "alpha". The names are created in another order, so insertion order cannot pass for sorting.
  for (const char* name : {"beta", "Alpha", "alpha", "Zeta"}) vendor(name);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta"}));

  // These rows go in by SQL because the commands would not produce them. A NULL score and a score
  // beyond 32 bits drop the row from the list without failing it, while a NULL frequency is read
  // as 12. Four created vendors plus "Ohne Takt" make five.
  sql("INSERT INTO vendors (id, name, risk_score) VALUES ('null-score', 'Ohne Wert', NULL)");
  sql("INSERT INTO vendors (id, name, assessment_frequency_months) VALUES ('null-freq', 'Ohne Takt', NULL)");
  sql("INSERT INTO vendors (id, name, risk_score) VALUES ('wide', 'Zu gross', 3000000000)");
  const Json all = ok("get_vendors");
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Alpha", "Ohne Takt", "Zeta", "alpha", "beta"}));
  EXPECT_EQ(all[1]["assessment_frequency_months"], 12);
  EXPECT_EQ(all[1]["created_at"], q("SELECT created_at FROM vendors WHERE id = 'null-freq'")[0][0]);
}

TEST_F(Vendors, UpdateWritesTheGivenMembersOnly) {
  const std::string id = vendor_id("Alt", {{"website", "https://alt.example"}, {"notes", "n"}});
  // An update without members leaves the row and its stamp alone, yet still writes an audit entry.
  const Json same = *update(id, Json::object());
  EXPECT_EQ(same["updated_at"], kStamp);
  EXPECT_EQ(same, ok("get_vendors")[0]);
  EXPECT_EQ(audits("vendor", "updated"), (std::vector<std::vector<std::string>>{{id, "", "<NULL>"}}));

  // The stamp is the database's clock during the update: between a reading
  // before and one after it, since a busy machine can cross a second.
  const std::string clock_before = q("SELECT datetime('now')")[0][0];
  // Null and empty text differ here: a null website counts as not given and keeps the old value,
  // while empty notes overwrite "n".
  const Json changed = *update(id, {{"name", "Neu"},
                                    {"notes", ""},
                                    {"website", nullptr},
                                    {"risk_score", -3},
                                    {"assessment_frequency_months", 24},
                                    {"compliance_gaps", "keine ISO"}});
  EXPECT_EQ(changed["name"], "Neu");
  EXPECT_EQ(changed["notes"], "");
  EXPECT_EQ(changed["website"], "https://alt.example");
  EXPECT_EQ(changed["risk_score"], -3);
  EXPECT_EQ(changed["assessment_frequency_months"], 24);
  EXPECT_EQ(changed["compliance_gaps"], "keine ISO");
  EXPECT_EQ(changed["created_at"], kStamp);
  EXPECT_TRUE(is_sqlite_datetime(changed["updated_at"])) << changed["updated_at"];
  const std::string stamp = changed["updated_at"].get<std::string>();
  // Comparing as text is enough, since the database's datetime has a fixed width with the largest
  // unit first and so sorts in time order.
  EXPECT_LE(clock_before, stamp);
  EXPECT_LE(stamp, q("SELECT datetime('now')")[0][0]);
  EXPECT_EQ(keys(changed), kVendorMembers);
  EXPECT_TRUE(refused_by_reader(err("update_vendor", args({{"id", id}, {"input", {{"risk_score", 1.5}}}}))));
}

// One savepoint holds all members: a failing one leaves the earlier ones
// unwritten and no audit entry.
TEST_F(Vendors, AFailingMemberLeavesTheVendorAsItWas) {
  const std::string id = vendor_id("Fest", {{"notes", "alt"}});
  const std::string before = row_json("vendors", id);
  // The trigger fires just for an update that sets compliance_gaps, so name and notes are there to
  // be undone when that member fails.
  sql("CREATE TRIGGER no_gaps BEFORE UPDATE OF compliance_gaps ON vendors BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  const auto r = update(id, {{"name", "Anders"}, {"notes", "neu"}, {"compliance_gaps", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "gesperrt");
  EXPECT_EQ(row_json("vendors", id), before);
  EXPECT_TRUE(audits("vendor", "updated").empty());
}

// An UPDATE that matches no row is no error in SQL. The command therefore goes on to its audit
// entry and fails when it reads the record back, and the entry stays although the caller gets an
// error.
TEST_F(Vendors, UnknownIdsAreAuditedBeforeTheReadBackFails) {
  EXPECT_EQ(update("nobody", {{"name", "X"}}).error(), "Query returned no rows");
  EXPECT_EQ(err("assess_vendor_risk", args({{"id", "nobody"}, {"riskScore", 5}})), "Query returned no rows");
  EXPECT_EQ(audits("vendor", "updated"), (std::vector<std::vector<std::string>>{{"nobody", "", "<NULL>"}}));
  EXPECT_EQ(audits("vendor", "assessed_risk"), (std::vector<std::vector<std::string>>{{"nobody", "", "risk_score=5"}}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM vendors"), 0);
}

TEST_F(Vendors, AssessRiskStoresTheScoreSetByHand) {
  const std::string id = vendor_id("Bewertet");
  for (const int score : {250, -7}) {
    const Json v = ok("assess_vendor_risk", args({{"id", id}, {"riskScore", score}}));
    EXPECT_EQ(v["risk_score"], score);
    EXPECT_EQ(keys(v), kVendorMembers);
    EXPECT_TRUE(is_sqlite_datetime(v["updated_at"]));
  }
  // One entry per assessment, with the new score in the details; the entity name stays empty.
  EXPECT_EQ(audits("vendor", "assessed_risk"),
            (std::vector<std::vector<std::string>>{{id, "", "risk_score=250"}, {id, "", "risk_score=-7"}}));
  EXPECT_TRUE(refused_by_reader(err("assess_vendor_risk", args({{"id", id}, {"riskScore", 2.5}}))));
  EXPECT_TRUE(refused_by_reader(err("assess_vendor_risk", args({{"id", id}}))));
}

TEST_F(Vendors, DeleteMovesTheVendorIntoTheTrashWithItsAssessmentsAndTheRestoreBringsThemBack) {
  const std::string id = vendor_id("Weg", {{"contact_email", "a@b.example"}, {"risk_score", 40}, {"notes", "n"}});
  ok("create_vendor_assessment", args({{"vendorId", id}, {"category", "Security"}, {"score", 5}}));
  ok("create_vendor_assessment", args({{"vendorId", id}, {"category", "Privacy"}, {"score", 7}}));
  const std::string before = row_json("vendors", id);
  const Json assessments = ok("get_vendor_assessments", args({{"vendorId", id}}));
  // Runs the query anew at each call, and the fixed order makes the rows before the delete
  // comparable with those after the restore.
  const auto assessment_rows = [&] { return q("SELECT * FROM vendor_assessments ORDER BY id"); };
  // Within this test the local name hides the fixture's method of the same name.
  const auto stored = assessment_rows();

  EXPECT_EQ(ok("delete_vendor", args({{"id", id}})), nullptr);
  // Counts cannot be negative, so a sum of 0 proves both tables empty.
  EXPECT_EQ(n("SELECT COUNT(*) FROM vendors") + n("SELECT COUNT(*) FROM vendor_assessments"), 0);
  EXPECT_EQ(q("SELECT entity_type, entity_id FROM trash"), (std::vector<std::vector<std::string>>{{"vendor", id}}));
  const Json snap = trash_snapshot(id);
  // The snapshot is the vendor record with its assessments nested as the last member, which gives
  // the restore what it needs to rebuild both tables.
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"id", "name", "contact_name", "contact_email", "contact_phone",
                                                  "website", "risk_score", "certifications", "last_audit_date",
                                                  "next_audit_date", "notes", "assessment_frequency_months",
                                                  "compliance_gaps", "created_at", "updated_at", "assessments"}));
  EXPECT_EQ(snap["risk_score"], 40);
  EXPECT_EQ(snap["assessments"].size(), 2u);
  EXPECT_EQ(audits("vendor", "deleted"), (std::vector<std::vector<std::string>>{{id, "Weg", "<NULL>"}}));

  // The restore takes the id of the trash row, not the id of the vendor.
  const std::string trash_id = q("SELECT id FROM trash")[0][0];
  ok("restore_from_trash", args({{"trashId", trash_id}}));
  EXPECT_EQ(row_json("vendors", id), before);
  EXPECT_EQ(ok("get_vendor_assessments", args({{"vendorId", id}})), assessments);
  EXPECT_EQ(assessment_rows(), stored);
}

TEST_F(Vendors, ADeleteThatCannotFinishLeavesNoTrashRow) {
  EXPECT_EQ(err("delete_vendor", args({{"id", "nobody"}})), "Query returned no rows");
  const std::string id = vendor_id("Bleibt");
  // Here the vendor exists and the DELETE statement itself is refused, so a trash row written on
  // the way has to be rolled back along with it.
  sql("CREATE TRIGGER keep BEFORE DELETE ON vendors BEGIN SELECT RAISE(ABORT, 'bleibt'); END");
  EXPECT_EQ(err("delete_vendor", args({{"id", id}})), "bleibt");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM vendors"), 1);
  EXPECT_TRUE(audits("vendor", "deleted").empty());
}

// A hold on the vendor or on the whole vault keeps the vendor and its assessments.
TEST_F(Vendors, AHoldStopsTheDeleteOfTheVendorAndOfItsAssessments) {
  const std::string id = vendor_id("Gehalten");
  const std::string assessment =
      ok("create_vendor_assessment", args({{"vendorId", id}, {"category", "Security"}, {"score", 5}}))["id"];
  const std::string refused = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";
  // The two values fill entity_type and entity_id: both NULL hold the whole vault, the second pair
  // holds this vendor. The first element is spelled as std::string because the braced list needs
  // one element type.
  for (const std::string& hold : {std::string("NULL, NULL"), "'vendor', '" + id + "'"}) {
    SCOPED_TRACE(hold);
    sql("INSERT INTO legal_holds (id, title, hold_reason, is_active, entity_type, entity_id) VALUES ('h', 'Alles', "
        "'Pruefung', 1, " +
        hold + ")");
    EXPECT_EQ(err("delete_vendor", args({{"id", id}})), refused);
    // The hold names the vendor, not the assessment, so deleting an assessment has to look at
    // holds on its owner too.
    EXPECT_EQ(err("delete_vendor_assessment", args({{"id", assessment}})), refused);
    EXPECT_EQ(n("SELECT COUNT(*) FROM vendors") + n("SELECT COUNT(*) FROM vendor_assessments"), 2);
    EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
    // Without this the vault-wide hold would still be active in the second round and would hide
    // whether the vendor's own hold works.
    sql("DELETE FROM legal_holds");
  }
}

// The change stays and the command answers; the warning names the module.
TEST_F(Vendors, AFailedAuditEntryOnlyWarns) {
  // Created before the trigger exists, so this vendor leaves the single audit entry counted at the
  // end.
  const std::string id = vendor_id("Vorher");
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  StderrCapture log;
  EXPECT_EQ(vendor("Neu")["name"], "Neu");
  EXPECT_EQ(update(id, {{"notes", "n"}})->at("notes"), "n");
  EXPECT_EQ(ok("assess_vendor_risk", args({{"id", id}, {"riskScore", 9}}))["risk_score"], 9);
  ok("create_vendor_assessment", args({{"vendorId", id}, {"category", "A"}, {"score", 1}}));
  const std::string policy =
      ok("create_classification_policy", args({{"input", {{"level", "a"}, {"label", "A"}}}}))["id"];
  ok("update_classification_policy", args({{"id", policy}, {"input", {{"label", "B"}}}}));
  const std::string text = log.text();
  // Counts occurrences of the complete warning for one module, resuming one character after each
  // hit.
  auto count = [&](const std::string& target) {
    const std::string warning = "WARN  brisel_lib::commands::" + target + "] Audit log warning: audit refused";
    std::size_t found = 0;
    for (auto at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++found;
    return found;
  };
  // Three warnings come from creating, updating and assessing a vendor, one from the assessment,
  // and two from creating and updating the policy.
  EXPECT_EQ(count("vendor_management"), 3u) << text;
  EXPECT_EQ(count("vendor_assessment"), 1u) << text;
  EXPECT_EQ(count("data_classification"), 2u) << text;
  // Two vendors, one assessment and one policy relabelled "B" add up to 4, so the changes were
  // kept without their audit entries.
  EXPECT_EQ(n("SELECT COUNT(*) FROM vendors") + n("SELECT COUNT(*) FROM vendor_assessments") +
                n("SELECT COUNT(*) FROM classification_policies WHERE label = 'B'"),
            4);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 1);
}

TEST_F(Vendors, WithoutAnOpenVault) {
  const std::string id = vendor_id("Gesperrt");
  lock_vault();
  // The delete answers with a different error from the other commands, as it reports the locked
  // vault instead of the closed database.
  EXPECT_EQ(err("delete_vendor", args({{"id", id}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("get_vendors"), "E_AUTH: database not open");
  EXPECT_EQ(err("create_vendor", args({{"input", {{"name", "X"}}}})), "E_AUTH: database not open");
  EXPECT_EQ(err("update_vendor", args({{"id", id}, {"input", Json::object()}})), "E_AUTH: database not open");
  EXPECT_EQ(err("assess_vendor_risk", args({{"id", id}, {"riskScore", 1}})), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
