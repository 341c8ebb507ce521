// Classification policies and classify_entity through the dispatcher.
#include "compliance_vault.hpp"

namespace brisel::test {
namespace {

// Short calls for the commands under test. policy() goes through ok and gives the answer itself,
// while update() and classify() hand back the Result, so a test can look at the value or at the
// error text.
class Classification : public ComplianceVault {
 protected:
  Json policy(Json input) { return ok("create_classification_policy", args({{"input", std::move(input)}})); }
  Result<Json> update(const std::string& id, Json input) {
    return call("update_classification_policy", args({{"id", id}, {"input", std::move(input)}}));
  }
  Result<Json> classify(const std::string& type, const std::string& id, const std::string& text) {
    return call("classify_entity", args({{"entityType", type}, {"entityId", id}, {"classification", text}}));
  }
  // One record in each of the four tables, all with the id "r1".
  void four_records() {
    // No row names a classification, so each starts with its column's default. The shared id "r1"
    // means that a write to the wrong table would find a record there and show up in
    // classifications().
    sql("INSERT INTO credentials (id, tenant_id, name) VALUES ('r1', 't1', 'Zugang')");
    sql("INSERT INTO licenses (id, tenant_id, software_name) VALUES ('r1', 't1', 'Office')");
    sql("INSERT INTO documents (id, tenant_id, title) VALUES ('r1', 't1', 'Handbuch')");
    sql("INSERT INTO infrastructure (id, tenant_id, name, type) VALUES ('r1', 't1', 'Server', 'server')");
  }
  // Reads the columns directly, not through a command, in the fixed order credentials, licenses,
  // documents, infrastructure that the tests index by. Each table needs its "r1" row, because the
  // first row of each result is taken unchecked.
  std::vector<std::string> classifications() {
    std::vector<std::string> out;
    for (const char* t : {"credentials", "licenses", "documents", "infrastructure"})
      out.push_back(q(std::string("SELECT classification FROM ") + t + " WHERE id = 'r1'")[0][0]);
    return out;
  }
};

TEST_F(Classification, CreateWithLevelAndLabelAnswersTheDefaults) {
  // With no policies the answer is an empty array, not null.
  EXPECT_EQ(ok("get_classification_policies"), Json::array());
  const Json p = policy({{"level", "internal"}, {"label", "Intern"}});
  // Compared as a sequence, so the order of the members is part of what is checked.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"id", "level", "label", "description", "color", "requires_encryption",
                                               "export_allowed", "retention_days", "sort_order", "created_at"}));
  EXPECT_EQ(p["description"], nullptr);
  EXPECT_EQ(p["color"], nullptr);
  EXPECT_EQ(p["requires_encryption"], false);
  EXPECT_EQ(p["export_allowed"], true);
  EXPECT_EQ(p["retention_days"], nullptr);
  EXPECT_EQ(p["sort_order"], 0);
  EXPECT_EQ(p["created_at"], kStamp);
  EXPECT_EQ(ok("get_classification_policies"), Json::array({p}));
  // The audit entry carries the label as the entity's name and no details.
  EXPECT_EQ(audits("classification_policy", "created"),
            (std::vector<std::vector<std::string>>{{p["id"], "Intern", "<NULL>"}}));

  // An explicit null for these members has the same effect as leaving them out: the defaults
  // false, true and null apply.
  const Json nulls = policy({{"level", "x"},
                             {"label", "X"},
                             {"requires_encryption", nullptr},
                             {"export_allowed", nullptr},
                             {"retention_days", nullptr}});
  EXPECT_EQ(nulls["requires_encryption"], false);
  EXPECT_EQ(nulls["export_allowed"], true);
  const Json full = policy({{"level", "secret"},
                            {"label", "Geheim"},
                            {"description", "d"},
                            {"color", "#f00"},
                            {"requires_encryption", true},
                            {"export_allowed", false},
                            {"retention_days", 365},
                            {"sort_order", -2}});
  // Read from the table itself to show the stored form: the booleans become 1 and 0.
  EXPECT_EQ(q("SELECT requires_encryption, export_allowed, retention_days, sort_order FROM classification_policies "
              "WHERE id = '" +
              full["id"].get<std::string>() + "'")[0],
            (std::vector<std::string>{"1", "0", "365", "-2"}));
  // The sort order -2 puts this policy ahead of the two earlier ones, which both have 0, although
  // it was created last.
  EXPECT_EQ(ok("get_classification_policies")[0], full);
}

TEST_F(Classification, BadInputIsRefusedBeforeTheCommandRuns) {
  // Nothing is converted: 1 and "true" are no booleans and 1.5 is no whole number. The last two
  // inputs each lack one of the required members, level and label.
  for (const Json& input :
       {Json{{"level", "a"}, {"label", "A"}, {"requires_encryption", 1}},
        Json{{"level", "a"}, {"label", "A"}, {"export_allowed", "true"}},
        Json{{"level", "a"}, {"label", "A"}, {"sort_order", 1.5}}, Json{{"level", "a"}}, Json{{"label", "A"}}}) {
    SCOPED_TRACE(input.dump());
    EXPECT_TRUE(refused_by_reader(err("create_classification_policy", args({{"input", input}}))));
  }
  // The payload holds label once; the repetition is reported beside it in the request, and that
  // alone is enough for the refusal.
  EXPECT_EQ(
      repeated_member("create_classification_policy", args({{"input", {{"level", "a"}, {"label", "A"}}}}), "label"),
      "invalid args `input` for command `create_classification_policy`: duplicate field `label`");
  // An update is read as strictly as a create, so 0 does not pass for false.
  EXPECT_TRUE(refused_by_reader(
      err("update_classification_policy", args({{"id", "p"}, {"input", {{"requires_encryption", 0}}}}))));
  // Refused requests leave no trace, neither a policy nor an audit entry.
  EXPECT_EQ(n("SELECT COUNT(*) FROM classification_policies"), 0);
  EXPECT_EQ(audit_count(), 0);
}

TEST_F(Classification, TheListOrdersBySortOrderAndLeavesOutUnreadableRows) {
  // Created in the order 3, 1, 2, so the expected list cannot come from insertion order. Two
  // policies share the level "a", which is allowed.
  policy({{"level", "c"}, {"label", "C"}, {"sort_order", 3}});
  policy({{"level", "a"}, {"label", "A"}, {"sort_order", 1}});
  policy({{"level", "a"}, {"label", "A2"}, {"sort_order", 2}});
  // Two rows that cannot be turned into a policy: text where sort_order needs a number, and NULL
  // where requires_encryption needs a value. Each is skipped and the rest of the list is still
  // answered.
  sql("INSERT INTO classification_policies (id, level, label, sort_order) VALUES ('text', 't', 'T', 'oben')");
  sql("INSERT INTO classification_policies (id, level, label, requires_encryption) VALUES ('null', 'n', 'N', NULL)");
  std::vector<std::string> labels;
  for (const auto& p : ok("get_classification_policies")) labels.push_back(p["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "A2", "C"}));
}

TEST_F(Classification, UpdateChangesTheGivenMembersOnly) {
  const std::string id = policy({{"level", "internal"}, {"label", "Intern"}, {"description", "bleibt"}})["id"];
  const Json before = ok("get_classification_policies")[0];
  // An update without members succeeds and answers the policy as it stands.
  EXPECT_EQ(*update(id, Json::object()), before);
  // Null means "not given" here, so an update with null does not clear a description that has been
  // set.
  EXPECT_EQ(*update(id, {{"description", nullptr}}), before);
  // Both updates that changed nothing are audited all the same. The entry has an empty name, since
  // an update does not record the label.
  EXPECT_EQ(audits("classification_policy", "updated"),
            (std::vector<std::vector<std::string>>{{id, "", "<NULL>"}, {id, "", "<NULL>"}}));

  // The table has no updated_at: statements that set one would fail here.
  const Json after = *update(id, {{"level", "public"},
                                  {"label", "Öffentlich"},
                                  {"color", "green"},
                                  {"requires_encryption", true},
                                  {"export_allowed", false},
                                  {"retention_days", 30},
                                  {"sort_order", 9}});
  EXPECT_EQ(after["level"], "public");
  EXPECT_EQ(after["label"], "Öffentlich");
  // The description was not among the members given, so the earlier text survives an update of all
  // the others.
  EXPECT_EQ(after["description"], "bleibt");
  EXPECT_EQ(after["color"], "green");
  EXPECT_EQ(after["requires_encryption"], true);
  EXPECT_EQ(after["export_allowed"], false);
  EXPECT_EQ(after["retention_days"], 30);
  EXPECT_EQ(after["sort_order"], 9);
  EXPECT_EQ(after["created_at"], kStamp);

  // An unknown id ends in an error, yet its audit entry is there, as the next check shows. An
  // "updated" entry is therefore no proof that a policy was changed.
  EXPECT_EQ(update("nobody", {{"label", "X"}}).error(), "Query returned no rows");
  EXPECT_EQ(audits("classification_policy", "updated").back(), (std::vector<std::string>{"nobody", "", "<NULL>"}));
}

TEST_F(Classification, AFailingMemberLeavesThePolicyAsItWas) {
  const std::string id = policy({{"level", "internal"}, {"label", "Intern"}})["id"];
  const Json before = ok("get_classification_policies")[0];
  // The trigger fires when an update sets sort_order and aborts it, while updates of other columns
  // pass. This makes one member of a larger update fail on demand.
  sql("CREATE TRIGGER no_sort BEFORE UPDATE OF sort_order ON classification_policies "
      "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // The answer is the text raised by the trigger. Level and label were valid, but they must not
  // stay changed when sort_order fails, so the members are applied together or not at all.
  EXPECT_EQ(update(id, {{"level", "x"}, {"label", "Y"}, {"sort_order", 4}}).error(), "gesperrt");
  EXPECT_EQ(ok("get_classification_policies")[0], before);
  // The audit entry disappears with the failed change, unlike the one for an unknown id.
  EXPECT_TRUE(audits("classification_policy", "updated").empty());
}

TEST_F(Classification, DeleteIsPlainAndLeavesClassifiedRecordsAlone) {
  four_records();
  const std::string id = policy({{"level", "secret"}, {"label", "Geheim"}})["id"];
  ASSERT_TRUE(classify("credential", "r1", "secret"));
  EXPECT_EQ(ok("delete_classification_policy", args({{"id", id}})), nullptr);
  // Deleting an id that does not exist succeeds with null, just like a real deletion.
  EXPECT_EQ(ok("delete_classification_policy", args({{"id", "nobody"}})), nullptr);
  // The sum is 0 only if both counts are 0: the policy is gone and no copy of it went to the
  // trash.
  EXPECT_EQ(n("SELECT COUNT(*) FROM classification_policies") + n("SELECT COUNT(*) FROM trash"), 0);
  // The entry names the label of the policy that was removed; for the unknown id the name is
  // empty.
  EXPECT_EQ(audits("classification_policy", "deleted"),
            (std::vector<std::vector<std::string>>{{id, "Geheim", "<NULL>"}, {"nobody", "", "<NULL>"}}));
  // The record holds the level as its own text, so it keeps "secret" after the policy with that
  // level is gone.
  EXPECT_EQ(classifications()[0], "secret");
}

TEST_F(Classification, EachAcceptedEntityTypeWritesItsTable) {
  four_records();
  EXPECT_EQ(classifications(), (std::vector<std::string>{"confidential", "internal", "internal", "internal"}));
  struct Case {
    const char* type;
    std::size_t table;  // in the order of classifications()
  };
  // Three tables are reached by a singular and a plural name, infrastructure by one name. Both
  // names of a pair must lead to the same index.
  const Case cases[] = {{"credential", 0}, {"credentials", 0}, {"license", 1},       {"licenses", 1},
                        {"document", 2},   {"documents", 2},   {"infrastructure", 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    // The text is different for each name, so the second name of a pair has to overwrite the
    // first: "stufe-credentials" replaces "stufe-credential".
    const std::string text = std::string("stufe-") + k.type;
    // Starts from the present state, so the levels written in earlier rounds must stay and exactly
    // one entry may change.
    auto expected = classifications();
    expected[k.table] = text;
    EXPECT_EQ(*classify(k.type, "r1", text), nullptr);
    EXPECT_EQ(classifications(), expected);
    // The audit keeps the type as the caller wrote it. An entry for "licenses" is not filed under
    // "license", so each name finds exactly one entry of its own.
    EXPECT_EQ(audits(k.type, "classified"),
              (std::vector<std::vector<std::string>>{{"r1", "", "classification=" + text}}));
  }
}

TEST_F(Classification, TheFourListingsCarryTheStoredLevelLast) {
  four_records();
  const char* listings[] = {"get_credentials", "get_licenses", "get_documents", "get_infrastructure"};
  // Collects the level that each listing reports. It returns early when a list is empty, because
  // there is no first record to read; the shorter result then fails the comparison with four
  // values.
  const auto listed = [&] {
    std::vector<Json> out;
    for (const char* cmd : listings) {
      const Json list = ok(cmd, args({{"tenantId", "t1"}}));
      EXPECT_EQ(list.size(), 1u) << cmd;
      if (list.empty()) return out;
      EXPECT_EQ(std::prev(list[0].end()).key(), "classification") << cmd;
      out.push_back(list[0]["classification"]);
    }
    return out;
  };
  // Never stamped: each column's default.
  EXPECT_EQ(listed(), (std::vector<Json>{"confidential", "internal", "internal", "internal"}));

  for (const char* type : {"credential", "license", "document", "infrastructure"})
    ASSERT_TRUE(classify(type, "r1", "restricted"));
  EXPECT_EQ(listed(), (std::vector<Json>(4, "restricted")));

  // A NULL written by hand stays null rather than turning into a default.
  for (const char* t : {"credentials", "licenses", "documents", "infrastructure"})
    sql(std::string("UPDATE ") + t + " SET classification = NULL");
  EXPECT_EQ(listed(), (std::vector<Json>(4, nullptr)));

  // The read-backs of an update carry it too.
  ASSERT_TRUE(classify("infrastructure", "r1", "public"));
  // The update names nothing but the name, and its answer still shows the level set just before.
  const Json item = ok("update_infrastructure", args({{"id", "r1"}, {"input", {{"name", "Server 2"}}}}));
  EXPECT_EQ(item["classification"], "public");
}

TEST_F(Classification, AnyTextIsStoredAndUnknownIdsStillAudit) {
  four_records();
  // An empty text is a valid level and is stored as such, not replaced by the column's default.
  // Nor does a policy with that level have to exist.
  EXPECT_EQ(*classify("licenses", "r1", ""), nullptr);
  EXPECT_EQ(classifications()[1], "");
  // No record has this id, so nothing is updated, but the call succeeds and the attempt is
  // audited.
  EXPECT_EQ(*classify("document", "nobody", "streng geheim"), nullptr);
  EXPECT_EQ(audits("document", "classified"),
            (std::vector<std::vector<std::string>>{{"nobody", "", "classification=streng geheim"}}));
  EXPECT_EQ(audits("licenses", "classified"), (std::vector<std::vector<std::string>>{{"r1", "", "classification="}}));
}

TEST_F(Classification, OtherEntityTypesAreRefusedAndNothingIsWritten) {
  four_records();
  // Names must match exactly: a capital letter, a plural that is not listed, trailing text and the
  // empty string are all refused, and so are types that are not among the seven accepted.
  for (const char* type :
       {"Infrastructure", "infrastructures", "contract", "tenant", "credentials; DROP TABLE x", ""}) {
    SCOPED_TRACE(type);
    // The refusal repeats the type as given, so for the empty type the message ends with the blank
    // after the colon.
    EXPECT_EQ(classify(type, "r1", "secret").error(), std::string("E_VALIDATION: unknown entity type: ") + type);
  }
  EXPECT_EQ(classifications(), (std::vector<std::string>{"confidential", "internal", "internal", "internal"}));
  EXPECT_EQ(audit_count(), 0);
  // A missing classification is refused while reading the arguments, unlike the empty text, which
  // is accepted.
  EXPECT_TRUE(refused_by_reader(err("classify_entity", args({{"entityType", "license"}, {"entityId", "r1"}}))));
}

TEST_F(Classification, WithoutAnOpenVault) {
  close_vault();
  // "tenant" would be an unknown type in an open vault. Getting the E_AUTH answer shows that the
  // open vault is checked before the type.
  EXPECT_EQ(classify("tenant", "r1", "x").error(), "E_AUTH: database not open");
  EXPECT_EQ(classify("license", "r1", "x").error(), "E_AUTH: database not open");
  for (const char* cmd : {"get_classification_policies", "create_classification_policy", "update_classification_policy",
                          "delete_classification_policy"}) {
    SCOPED_TRACE(cmd);
    // One set of arguments serves all four commands. It is complete for each of them, so the
    // closed vault is the reason for the refusal and not a missing argument.
    EXPECT_EQ(err(cmd, args({{"id", "p"}, {"input", {{"level", "a"}, {"label", "A"}}}})), "E_AUTH: database not open");
  }
}

}  // namespace
}  // namespace brisel::test
