// Change requests through the dispatcher: list, create and delete, and the
// workflow of update, approval and rejection.
#include "register_vault.hpp"

namespace brisel::test {
namespace {

// Runs the change request commands by name through the dispatcher and checks what each leaves
// behind as well as its answer: the stored row, the audit entries and the trash entry. The
// fixture's helpers wrap one command each; those returning a Result leave errors to the test,
// while create and list expect success. Tests usually create a request, read its row, run the
// command and compare. The key list below follows the answer's member order, and the tests'
// numeric column indexes count along it from 0. The register under test keeps the reason of a
// rejection in the audit log, not in the row, so several tests compare both places.
const std::vector<std::string> kChangeRequestKeys = {"id",
                                                     "tenant_id",
                                                     "title",
                                                     "description",
                                                     "entity_type",
                                                     "entity_id",
                                                     "change_type",
                                                     "risk_level",
                                                     "old_values",
                                                     "new_values",
                                                     "status",
                                                     "requester",
                                                     "approver",
                                                     "approval_date",
                                                     "implementation_date",
                                                     "rollback_plan",
                                                     "created_at",
                                                     "updated_at"};

class ChangeRequests : public RegisterVault {
 protected:
  // Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
  // After a failure the caller gets a null Json, which create_id then cannot turn into an id
  // string.
  Json create(Json input) {
    auto r = call("create_change_request", args({{"input", std::move(input)}}));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // The title is set last, so it replaces a title already in extra. extra is taken by value and
  // the caller's object stays as it was.
  std::string create_id(const std::string& title, Json extra = Json::object()) {
    extra["title"] = title;
    return create(std::move(extra))["id"].get<std::string>();
  }
  // A null tenant lists the requests of all tenants, while an empty string is a filter of its own
  // and matches only requests whose tenant is the empty text.
  Json list(const Json& tenant) { return ok("get_change_requests", args({{"tenantId", tenant}})); }
  // Keeps the order of the list, so comparing the result checks sorting and filtering in one step.
  std::vector<std::string> titles(const Json& tenant) {
    std::vector<std::string> out;
    for (const auto& c : list(tenant)) out.push_back(c["title"]);
    return out;
  }
  Result<Json> update(const std::string& id, Json input) {
    return call("update_change_request", args({{"id", id}, {"input", std::move(input)}}));
  }
  // Without an approver the member is still sent, as an explicit null. That matters for a second
  // approval, where null clears the approver stored before.
  Result<Json> approve(const std::string& id, const Json& approver = nullptr) {
    return call("approve_change_request", args({{"id", id}, {"approver", approver}}));
  }
  // A null reason and an empty one are different inputs: the audit entry shows NULL for the first
  // and '' for the second.
  Result<Json> reject(const std::string& id, const Json& reason = nullptr) {
    return call("reject_change_request", args({{"id", id}, {"reason", reason}}));
  }
  // status, approver, approval_date, quoted.
  std::vector<std::string> approval(const std::string& id) {
    // Positions 10, 12 and 13 are status, approver and approval_date; 11, the requester, is
    // skipped. A column added before them shifts these indexes. The values come as SQL literals,
    // so a missing approver reads NULL and a text stands in quotes.
    const auto row = whole_row("change_requests", id);
    return {row[10], row[12], row[13]};
  }
};

TEST_F(ChangeRequests, CreateTakesItsDefaultsAndKeepsOpaqueTextsAsSent) {
  const Json a = create({{"title", "Firewall"}});
  // Compares order as well as names, so a reordered answer fails too.
  EXPECT_EQ(keys(a), kChangeRequestKeys);
  EXPECT_EQ(a["change_type"], "standard");
  EXPECT_EQ(a["risk_level"], "low");
  EXPECT_EQ(a["status"], "proposed");
  std::size_t nulls = 0;
  for (const auto& [k, v] : a.items()) nulls += v.is_null() ? 1 : 0;
  // Of the 18 members seven have a value: id, title, change_type, risk_level, status and the two
  // timestamps. 18 - 7 = 11, so a new member without a default changes this number.
  EXPECT_EQ(nulls, 11u);
  EXPECT_EQ(a["created_at"], kStamp);
  EXPECT_EQ(a["updated_at"], kStamp);
  // The answer of the create must equal the row as the list reads it back, member for member.
  EXPECT_EQ(list(nullptr), Json::array({a}));
  // The columns are action, entity id, entity name and details, the last one quoted like a SQL
  // literal.
  EXPECT_EQ(audits("change_request"), (Rows{{"created", a["id"], "Firewall", "NULL"}}));

  // Creating and listing need no field key.
  drop_field_key();
  // The uneven spaces and the line break are deliberate: parsing the text and writing it out again
  // would normalise them, and the comparisons below would fail.
  const std::string values = "{ \"port\":443,\n \"rules\" : [ \"a\" ] }";
  stamp("2026-12-14 02:00:00");
  const Json b = create({{"title", ""}, {"change_type", ""}, {"risk_level", ""}, {"old_values", values}});
  EXPECT_EQ(b["old_values"], values);
  // An empty string counts as given, so the default "standard" does not replace it.
  EXPECT_EQ(b["change_type"], "");
  EXPECT_EQ(list(nullptr)[0]["old_values"].get<std::string>(), values);
  EXPECT_EQ(whole_row("change_requests", b["id"])[6], "''");

  // Without a title nothing is written.
  EXPECT_EQ(err("create_change_request", args({{"input", {{"description", "d"}}}}))
                .rfind("invalid args `input` for command `create_change_request`: ", 0),
            0u);
  // The two rows are the ones created above; the refused call added none.
  EXPECT_EQ(n("SELECT COUNT(*) FROM change_requests"), 2);
}

TEST_F(ChangeRequests, TheListFiltersByTheExactTenantNewestFirst) {
  EXPECT_EQ(list(nullptr), Json::array());
  struct Row {
    const char* stamp;
    const char* title;
    Json tenant;
  };
  // The order of creation differs from the order of the stamps. Created as t1-alt, ohne, leer,
  // t1-neu with days 10, 13, 11 and 12, the rows must come back as 13, 12, 11, 10, which neither
  // insertion order nor its reverse would give.
  for (const auto& r : {Row{"2026-12-10 08:00:00", "t1-alt", "t1"}, Row{"2026-12-13 08:00:00", "ohne", nullptr},
                        Row{"2026-12-11 08:00:00", "leer", ""}, Row{"2026-12-12 08:00:00", "t1-neu", "t1"}}) {
    stamp(r.stamp);
    create({{"title", r.title}, {"tenant_id", r.tenant}});
  }
  // The title is a blob, not text, so the list leaves this row out. Its date is the newest, so it
  // would stand first if it were read.
  sql("INSERT INTO change_requests (id, title, created_at) VALUES ('bad', X'00', '2026-12-14')");
  EXPECT_EQ(titles(nullptr), (std::vector<std::string>{"ohne", "t1-neu", "leer", "t1-alt"}));
  // Leaving out tenantId altogether works like sending null.
  EXPECT_EQ(ok("get_change_requests").size(), 4u);
  // The request without a tenant ("ohne") must not appear here: NULL and the empty text are kept
  // apart.
  EXPECT_EQ(titles(""), (std::vector<std::string>{"leer"}));
  EXPECT_EQ(titles("t1"), (std::vector<std::string>{"t1-neu", "t1-alt"}));
  EXPECT_EQ(titles("t2"), (std::vector<std::string>{}));
}

TEST_F(ChangeRequests, DeleteAsksTheHoldsFirstThenMovesTheRowToTheTrash) {
  const std::string id = create_id("Firewall", {{"tenant_id", "t1"}, {"rollback_plan", "zurueck"}});
  ASSERT_TRUE(approve(id, "Chefin"));
  // Taken while the request still exists, as the measure for the snapshot in the trash.
  const Json shown = list(nullptr)[0];

  sql(holds_on("change_request", id)[1]);  // the tenant's, although the command names no tenant
  EXPECT_EQ(err("delete_change_request", args({{"id", id}})), kHeld);
  sql("DELETE FROM legal_holds");
  sql(kVaultHold);
  // An unknown id is refused with the hold's error and not with the missing row, which shows that
  // the hold check runs before the row is looked up.
  EXPECT_EQ(err("delete_change_request", args({{"id", "nobody"}})), kHeld);
  sql("DELETE FROM legal_holds");
  EXPECT_EQ(err("delete_change_request", args({{"id", "nobody"}})), kNoRows);
  // Covers all the refused attempts above: none may leave a trash entry or an audit entry of a
  // delete.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted'"), 0);

  // An approved request is deleted like any other.
  EXPECT_EQ(ok("delete_change_request", args({{"id", id}})), nullptr);
  EXPECT_EQ(list(nullptr), Json::array());
  // The row's members, then the reason of a rejection (none here).
  Json snap = trash_snapshot(id);
  std::vector<std::string> with_reason = kChangeRequestKeys;
  with_reason.push_back("rejection_reason");
  // The reason is appended after the 18 row members, even for a request that was never rejected,
  // where it is null.
  EXPECT_EQ(keys(snap), with_reason);
  EXPECT_EQ(snap["rejection_reason"], nullptr);
  // The list showed this request without the member, so it has to go before the two can be equal.
  snap.erase("rejection_reason");
  EXPECT_EQ(snap, shown);
  // The difference of two julianday values is in days: the entry expires 30 days after the delete.
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash"),
            (Rows{{"change_request", "30.0"}}));
  EXPECT_EQ(audits("change_request").back(), (std::vector<std::string>{"deleted", id, "Firewall", "NULL"}));
}

TEST_F(ChangeRequests, AnUpdateWritesTheGivenMembersAndNeverTheApproval) {
  const std::string id = create_id("Firewall");
  ASSERT_TRUE(approve(id, "Chefin"));
  // Read after the approval, so positions 12 and 13 hold the approver and date that the updates
  // below must not touch.
  const auto before = whole_row("change_requests", id);

  // Neither member leads to a write: a null status counts as not given, and approver is not
  // something an update can set. The whole row has to stay the same.
  auto same = update(id, {{"status", nullptr}, {"approver", "X"}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(whole_row("change_requests", id), before);

  auto changed = update(id, {{"status", "implemented"},
                             {"implementation_date", "2026-12-20"},
                             {"rollback_plan", "Regel entfernen"},
                             {"title", ""}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["status"], "implemented");
  EXPECT_EQ((*changed)["implementation_date"], "2026-12-20");
  EXPECT_EQ((*changed)["rollback_plan"], "Regel entfernen");
  EXPECT_EQ((*changed)["title"], "");
  // Only the status differs from the row before; approver and date are still those of the
  // approval.
  EXPECT_EQ(approval(id), (std::vector<std::string>{"'implemented'", before[12], before[13]}));

  // Setting the status to approved by an update is allowed but is no approval: it stamps no new
  // approver or date.
  auto approved = update(id, {{"status", "approved"}});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(approval(id), (std::vector<std::string>{"'approved'", before[12], before[13]}));
  // Three updates give three entries, including the first one, which changed nothing. Updates
  // carry an empty name, unlike the creation.
  EXPECT_EQ(audits("change_request"), (Rows{{"created", id, "Firewall", "NULL"},
                                            {"approved", id, "", "NULL"},
                                            {"updated", id, "", "NULL"},
                                            {"updated", id, "", "NULL"},
                                            {"updated", id, "", "NULL"}}));
}

TEST_F(ChangeRequests, AFailingFourthMemberKeepsTheFirstThreeAsTheyWere) {
  const std::string id = create_id("Firewall", {{"description", "alt"}});
  const auto before = whole_row("change_requests", id);
  // The members are written in the order title, description, entity_type, entity_id, so this stops
  // the fourth. RAISE(ABORT) undoes only the statement that fires it; whatever earlier statements
  // wrote goes away only if the command rolls back its transaction.
  sql("CREATE TRIGGER no_entity BEFORE UPDATE OF entity_id ON change_requests BEGIN SELECT RAISE(ABORT, 'forced'); "
      "END");
  EXPECT_EQ(
      update(
          id,
          {{"title", "T"}, {"description", "D"}, {"entity_type", "credential"}, {"entity_id", "c1"}, {"status", "x"}})
          .error(),
      "forced");
  EXPECT_EQ(whole_row("change_requests", id), before);
  // The one entry is the creation's, so the failed update was not audited.
  EXPECT_EQ(audits("change_request").size(), 1u);
}

TEST_F(ChangeRequests, ApprovalAndRejection) {
  const std::string id = create_id("Firewall");
  // Unfrozen: approval_date is the local time, updated_at UTC, two hours apart.
  commands::testing::set_local_timestamp(std::nullopt);
  auto first = approve(id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["status"], "approved");
  EXPECT_EQ((*first)["approver"], nullptr);
  // julianday counts days, so the difference times 24 is hours, and rounding absorbs the seconds
  // between two clock readings. The 2 holds only where local time is two hours ahead of UTC. The
  // table has a single row, hence no WHERE.
  EXPECT_EQ(q("SELECT CAST(round((julianday(approval_date) - julianday(updated_at)) * 24) AS INTEGER) FROM "
              "change_requests"),
            (Rows{{"2"}}));

  stamp("2026-12-15 10:00:00");
  auto second = approve(id, "Chefin");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(approval(id), (std::vector<std::string>{"'approved'", "'Chefin'", "'2026-12-15 10:00:00'"}));
  stamp("2026-12-16 10:00:00");
  // An approval without a name does not keep the old one: approver goes from 'Chefin' back to
  // NULL, and the date is renewed.
  auto third = approve(id);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(approval(id), (std::vector<std::string>{"'approved'", "NULL", "'2026-12-16 10:00:00'"}));
  // Puts a name back at the same stamp, so that the rejection below has an approver and a date to
  // keep.
  ASSERT_TRUE(approve(id, "Chefin"));

  // Rejection keeps the approval's approver and date; the reason is only audited.
  auto rejected = reject(id, "");
  ASSERT_TRUE(rejected) << rejected.error();
  EXPECT_EQ(approval(id), (std::vector<std::string>{"'rejected'", "'Chefin'", "'2026-12-16 10:00:00'"}));
  EXPECT_FALSE(rejected->contains("reason"));
  // A request already rejected can be rejected again, and each call adds its own entry.
  ASSERT_TRUE(reject(id, "zu riskant"));
  ASSERT_TRUE(reject(id));

  EXPECT_EQ(approve("nobody").error(), kNoRows);
  EXPECT_EQ(reject("nobody", "r").error(), kNoRows);
  EXPECT_EQ(update("nobody", {{"title", "t"}}).error(), kNoRows);
  // The last three entries belong to an id that does not exist. These commands answer with the
  // missing row but are audited all the same, whereas a refused delete leaves no entry.
  EXPECT_EQ(audits("change_request"), (Rows{{"created", id, "Firewall", "NULL"},
                                            {"approved", id, "", "NULL"},
                                            {"approved", id, "", "NULL"},
                                            {"approved", id, "", "NULL"},
                                            {"approved", id, "", "NULL"},
                                            {"rejected", id, "", "''"},
                                            {"rejected", id, "", "'zu riskant'"},
                                            {"rejected", id, "", "NULL"},
                                            {"approved", "nobody", "", "NULL"},
                                            {"rejected", "nobody", "", "'r'"},
                                            {"updated", "nobody", "", "NULL"}}));

  close_vault();
  // The id is no argument of the list command and is ignored there, so one payload serves all
  // three.
  for (const char* cmd : {"approve_change_request", "reject_change_request", "get_change_requests"})
    EXPECT_EQ(err(cmd, args({{"id", id}})), "E_AUTH: database not open") << cmd;
}

TEST_F(ChangeRequests, ARejectedRequestIsListedWithTheReasonOfItsNewestRejection) {
  const std::string open = create_id("Offen");
  const std::string twice = create_id("Zweimal");
  const std::string silent = create_id("Ohne Grund");
  ASSERT_TRUE(reject(twice, "zu teuer"));
  // The later reason has to win over "zu teuer", although the two rejections follow each other
  // directly.
  ASSERT_TRUE(reject(twice, "zu riskant"));
  ASSERT_TRUE(reject(silent, ""));
  // Another type's rejection with the same id is not this request's.
  sql("INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details) VALUES "
      "('x', 'rejected', 'ai_decision', '" +
      silent + "', '', 'fremd')");

  // The requests are created under the same frozen time, so their order in the list says nothing;
  // they are looked up by title.
  std::map<std::string, Json> by_title;
  for (const auto& c : list(nullptr)) by_title[c["title"]] = c;
  // A request never rejected lacks the member entirely instead of carrying a null.
  EXPECT_FALSE(by_title["Offen"].contains("rejection_reason"));
  EXPECT_EQ(by_title["Zweimal"]["rejection_reason"], "zu riskant");
  // The empty reason reads as null, and 'fremd' from the other entity type must not take its
  // place.
  EXPECT_EQ(by_title["Ohne Grund"]["rejection_reason"], nullptr);
  EXPECT_EQ(keys(by_title["Offen"]), kChangeRequestKeys);
}

// The reason lives in the rejection's audit entry, which the tenant delete
// removes with its records' entries: it travels in the request's trash entry
// and comes back with the tenant. Deleted and restored alone, the request
// keeps its entry and gets no second one.
TEST_F(ChangeRequests, ARejectionsReasonComesBackWithItsTenant) {
  const std::string id = create_id("Firewall", {{"tenant_id", "t1"}});
  ASSERT_TRUE(reject(id, "zu riskant"));
  const std::string rejections =
      "SELECT COUNT(*) FROM audit_log WHERE action = 'rejected' AND entity_type = 'change_request' AND entity_id = '" +
      id + "'";
  // The command wants the id of the trash entry, so it is looked up by the entity first. Exactly
  // one entry must exist. A failed ASSERT leaves only this lambda; the test goes on after the
  // call.
  const auto restore = [&](const std::string& entity_id) {
    const auto entry = rows(conn(), "SELECT id FROM trash WHERE entity_id = '" + entity_id + "'");
    ASSERT_EQ(entry.size(), 1u);
    auto r = call("restore_from_trash", args({{"trashId", entry[0][0]}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "OK");
  };

  ASSERT_TRUE(call("delete_tenant", args({{"id", "t1"}})));
  // While the tenant is deleted the reason exists only in the trash.
  EXPECT_EQ(count(conn(), rejections), 0);
  restore("t1");
  Json listed = list("t1");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "rejected");
  EXPECT_EQ(listed[0]["rejection_reason"], "zu riskant");
  // Restoring writes the rejection entry back once.
  EXPECT_EQ(count(conn(), rejections), 1);

  ASSERT_TRUE(call("delete_change_request", args({{"id", id}})));
  // restore needs exactly one trash entry for this request, so the one made by the tenant delete
  // must have gone with the tenant's restore.
  restore(id);
  EXPECT_EQ(list("t1")[0]["rejection_reason"], "zu riskant");
  EXPECT_EQ(count(conn(), rejections), 1);
}

TEST_F(ChangeRequests, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
  const std::string id = create_id("Firewall");
  const auto before = whole_row("change_requests", id);
  struct Case {
    const char* command;
    Json payload;
  };
  // Each payload has one fault: a wrong type for approver, reason, status or tenant, an array that
  // is too short, or no input at all. The id is that of an existing request, so the refusal cannot
  // come from a missing row.
  for (const auto& c :
       {Case{"approve_change_request", args({{"id", id}, {"approver", 5}})},
        Case{"reject_change_request", args({{"id", id}, {"reason", true}})},
        Case{"update_change_request", args({{"id", id}, {"input", {{"status", 1}}}})},
        Case{"update_change_request", args({{"id", id}, {"input", Json::array({"a"})}})},
        Case{"update_change_request", args({{"id", id}})}, Case{"get_change_requests", args({{"tenantId", 3}})}})
    EXPECT_EQ(err(c.command, c.payload).rfind("invalid args `", 0), 0u) << c.payload.dump();
  // An input may also come as an array of the members in order, so a short array is refused for
  // its length and not for being an array.
  EXPECT_NE(err("update_change_request", args({{"id", id}, {"input", Json::array({"a"})}}))
                .find("struct UpdateChangeRequestInput with 12 elements"),
            std::string::npos);
  EXPECT_EQ(whole_row("change_requests", id), before);
  EXPECT_EQ(audits("change_request").size(), 1u);
}

}  // namespace
}  // namespace brisel::test
