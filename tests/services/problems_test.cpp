// The problem register's four commands through the dispatcher.
#include "register_vault.hpp"

namespace brisel::test {
namespace {

// Runs the four problem commands through the dispatcher and checks answers together with rows,
// trash, audit entries and the log. A create passes three gates in order: the argument reader, the
// title check, then the open vault. Updates skip the title check and write just the members they
// are given, all or none. A delete asks for the field key and the legal holds before it moves the
// row to the trash as a snapshot. The numeric column indexes in the tests follow the key list
// below, counted from 0.
const std::vector<std::string> kProblemKeys = {
    "id",         "tenant_id",        "title",  "description", "root_cause",      "affected_services",
    "resolution", "resolution_owner", "status", "priority",    "lessons_learned", "related_ticket_ids",
    "created_at", "updated_at"};

class Problems : public RegisterVault {
 protected:
  // Returns the Result untouched for tests that expect a refusal; create below is for those that
  // need the problem itself.
  Result<Json> create_call(Json input) { return call("create_problem", args({{"input", std::move(input)}})); }
  // A failure is recorded and gives a null Json, since a fatal assertion is not possible in a
  // function with a return value.
  Json create(Json input) {
    auto r = create_call(std::move(input));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::string create_id(const std::string& title, Json extra = Json::object()) {
    extra["title"] = title;
    return create(std::move(extra))["id"].get<std::string>();
  }
  Result<Json> update(const std::string& id, Json input) {
    return call("update_problem", args({{"id", id}, {"input", std::move(input)}}));
  }
  // The default null lists every tenant's problems; an empty string filters for the empty tenant.
  Json list(const Json& tenant = nullptr) { return ok("get_problems", args({{"tenantId", tenant}})); }
  std::vector<std::string> titles(const Json& tenant = nullptr) {
    std::vector<std::string> out;
    for (const auto& p : list(tenant)) out.push_back(p["title"]);
    return out;
  }
};

TEST_F(Problems, CreateStoresTheDefaultsAndAnswersWhatItInserted) {
  // The title starts with a space and a no-break space and ends with a line break. All three must
  // be trimmed, so trimming cannot stop at ASCII blanks.
  const Json a = create({{"title", " \u00a0Mail f\u00e4llt aus\n"},
                         {"tenant_id", "t1"},
                         {"affected_services", "[\"mail\", \"dns\"]"},
                         {"related_ticket_ids", "k1,k2"}});
  EXPECT_EQ(keys(a), kProblemKeys);
  const std::string id = a["id"];
  EXPECT_EQ(a["title"], "Mail f\u00e4llt aus");
  EXPECT_EQ(a["status"], "open");
  EXPECT_EQ(a["priority"], "normal");
  // The list stays the text that was sent and is not turned into a JSON array.
  EXPECT_EQ(a["affected_services"], "[\"mail\", \"dns\"]");
  for (const char* m : {"description", "root_cause", "resolution", "resolution_owner", "lessons_learned"})
    EXPECT_TRUE(a[m].is_null()) << m;
  EXPECT_EQ(a["created_at"], kStamp);
  EXPECT_EQ(a["updated_at"], kStamp);
  // The answer is the stored row.
  EXPECT_EQ(list(), Json::array({a}));
  // The entry names the trimmed title, not the one sent.
  EXPECT_EQ(audits("problem"), (Rows{{"created", id, "Mail f\u00e4llt aus", "NULL"}}));

  // An empty priority is a value, not a missing one.
  const Json b = create({{"title", "B"}, {"priority", ""}});
  EXPECT_EQ(b["priority"], "");
  // Position 9 is the priority, stored as an empty text and not as NULL or "normal".
  EXPECT_EQ(whole_row("problems", b["id"])[9], "''");
}

TEST_F(Problems, TheTitleIsCheckedBeforeTheVaultInCharacters) {
  std::string umlauts;
  // Each umlaut takes two bytes in UTF-8, so the title has 1000 characters in 2000 bytes and would
  // fail a limit counted in bytes. The tab and the space around it are trimmed before counting, or
  // it would be 1002 characters.
  for (int i = 0; i < 1000; ++i) umlauts += "\u00fc";
  EXPECT_EQ(create({{"title", "\t" + umlauts + " "}})["title"], umlauts);

  // From here on the title errors can only come from a check that needs no vault. The last case
  // has a good title and therefore reaches the closed database.
  close_vault();
  struct Case {
    std::string title;
    std::string error;
  };
  // The second title is white space only, including a Unicode line separator, and counts as empty.
  // The third has 1000 + 1 = 1001 characters, one over the limit.
  for (const auto& c :
       {Case{"", "E_VALIDATION: title must not be empty"},
        Case{" \t\n\r\u2028", "E_VALIDATION: title must not be empty"},
        Case{umlauts + "x", "Titel ist zu lang (max. 1000 Zeichen)"}, Case{"ok", "E_AUTH: database not open"}})
    EXPECT_EQ(create_call({{"title", c.title}}).error(), c.error) << c.title.size();
}

TEST_F(Problems, TheArgumentReaderRefusesBadInputsBeforeAnythingRuns) {
  struct Case {
    Json input;
    std::string reason;
  };
  // The cases are a missing title, a title of the wrong type, an array of three where eight are
  // expected, and a plain string.
  for (const auto& c : {Case{Json::object(), "missing field `title`"},
                        Case{{{"title", 5}}, "invalid type: integer `5`, expected a string"},
                        Case{Json::array({"a", nullptr, nullptr}),
                             "invalid length 3, expected struct CreateProblemInput with 8 elements"},
                        Case{"Ausfall", "expected struct CreateProblemInput"}}) {
    // Only the start of the message is fixed; the reason is searched for anywhere after it.
    const std::string e = create_call(c.input).error();
    EXPECT_EQ(e.rfind("invalid args `input` for command `create_problem`: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.reason), std::string::npos) << e;
  }
  // The array form in declaration order is accepted.
  const Json a = create(Json::array({"Array", "d", "t2", "high", nullptr, nullptr, nullptr, nullptr}));
  // In the array form the third element is the tenant and the fourth the priority, so a changed
  // declaration order would show here.
  EXPECT_EQ(a["tenant_id"], "t2");
  EXPECT_EQ(a["priority"], "high");
  EXPECT_NE(update(a["id"], Json::array({"x"})).error().find("struct UpdateProblemInput with 11 elements"),
            std::string::npos);
  // The one row comes from the accepted array; no refused input stored anything.
  EXPECT_EQ(n("SELECT COUNT(*) FROM problems"), 1);
}

TEST_F(Problems, TheListIsNewestFirstAndFiltersByTheExactTenant) {
  EXPECT_EQ(list(), Json::array());
  struct Row {
    const char* stamp;
    const char* title;
    Json tenant;
  };
  // "ohne" is created before "leer" but dated a day after it. Sorted by time "ohne" comes first,
  // while reversed insertion order would put "leer" first.
  for (const auto& r : {Row{"2026-12-10 08:00:00", "alt-t1", "t1"}, Row{"2026-12-12 08:00:00", "ohne", nullptr},
                        Row{"2026-12-11 08:00:00", "leer", ""}, Row{"2026-12-13 08:00:00", "neu-t2", "t2"}}) {
    stamp(r.stamp);
    create({{"title", r.title}, {"tenant_id", r.tenant}});
  }
  // A row that does not read (a status of the wrong type) is left out.
  sql("INSERT INTO problems (id, title, status) VALUES ('bad', 'kaputt', X'6F')");
  EXPECT_EQ(titles(), (std::vector<std::string>{"neu-t2", "ohne", "leer", "alt-t1"}));
  // The problem without a tenant is not part of the empty tenant's list.
  EXPECT_EQ(titles(""), (std::vector<std::string>{"leer"}));
  EXPECT_EQ(titles("t1"), (std::vector<std::string>{"alt-t1"}));
  EXPECT_EQ(titles("nobody"), (std::vector<std::string>{}));
}

TEST_F(Problems, AnUpdateWritesOnlyTheGivenMembers) {
  const std::string id = create_id("Ausfall", {{"tenant_id", "t1"}, {"description", "d"}});
  // The later comparisons go against this full row, so a column changed by accident is noticed.
  const auto before = whole_row("problems", id);

  // No member: nothing changes, updated_at included, and the entry is written.
  auto same = update(id, {{"title", nullptr}, {"unknown", "x"}});
  ASSERT_TRUE(same) << same.error();
  // A null title counts as not given and an unknown member is ignored, so there is nothing to
  // write.
  EXPECT_EQ(whole_row("problems", id), before);

  auto changed = update(id, {{"status", "resolved"}});
  ASSERT_TRUE(changed) << changed.error();
  auto after = whole_row("problems", id);
  EXPECT_EQ(after[8], "'resolved'");
  EXPECT_TRUE(is_sqlite_datetime((*changed)["updated_at"]));
  // updated_at comes from the running clock and not from the frozen stamp, so only its form and
  // its difference from kStamp can be checked.
  EXPECT_NE((*changed)["updated_at"], kStamp);
  EXPECT_EQ((*changed)["created_at"], kStamp);
  // Puts the old status (8) and updated_at (13) back into the copy. If the rows are then equal, no
  // other column was touched.
  after[8] = before[8];
  after[13] = before[13];
  EXPECT_EQ(after, before);
  EXPECT_EQ(*changed, list()[0]);

  // Titles are not checked on update.
  for (const std::string& title : {std::string(), std::string(1001, 'x')}) {
    auto r = update(id, {{"title", title}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["title"], title);
  }

  // An unknown id is audited, then has no row to answer.
  EXPECT_EQ(update("nobody", {{"status", "x"}}).error(), kNoRows);
  // Four updates of the real problem: one without effect, one of the status and two of the title.
  // The fifth names an unknown id and is recorded although the call failed.
  EXPECT_EQ(audits("problem"), (Rows{{"created", id, "Ausfall", "NULL"},
                                     {"updated", id, "", "NULL"},
                                     {"updated", id, "", "NULL"},
                                     {"updated", id, "", "NULL"},
                                     {"updated", id, "", "NULL"},
                                     {"updated", "nobody", "", "NULL"}}));
}

TEST_F(Problems, AFailingMemberRollsBackTheEarlierOnesAndWritesNoEntry) {
  const std::string id = create_id("Ausfall");
  const auto before = whole_row("problems", id);
  // root_cause is the fourth member written.
  sql("CREATE TRIGGER no_cause BEFORE UPDATE OF root_cause ON problems BEGIN SELECT RAISE(ABORT, 'forced'); END");
  // title, description and tenant_id are written before root_cause, so they must be rolled back
  // when it fails; status would come after it.
  EXPECT_EQ(
      update(id, {{"title", "T"}, {"description", "D"}, {"tenant_id", "t2"}, {"root_cause", "R"}, {"status", "s"}})
          .error(),
      "forced");
  EXPECT_EQ(whole_row("problems", id), before);
  // Only the creation's entry exists.
  EXPECT_EQ(audits("problem").size(), 1u);
}

TEST_F(Problems, EveryKindOfHoldRefusesTheDelete) {
  const std::string id = create_id("Ausfall", {{"tenant_id", "t1"}});
  // Each hold stands alone while it is tested. Clearing the table in between keeps an earlier hold
  // from causing the next refusal.
  for (const auto& hold : holds_on("problem", id)) {
    sql(hold);
    EXPECT_EQ(err("delete_problem", args({{"id", id}})), kHeld) << hold;
    sql("DELETE FROM legal_holds");
  }
  sql(kVaultHold);
  // The hold on the whole vault answers before the unknown id is noticed.
  EXPECT_EQ(err("delete_problem", args({{"id", "nobody"}})), kHeld);
  // Without the table the check itself fails, and the delete must then be refused instead of going
  // ahead as if there were no hold.
  sql("DROP TABLE legal_holds");
  EXPECT_EQ(err("delete_problem", args({{"id", id}})), "E_DB: legal hold check failed: no such table: legal_holds");
  EXPECT_EQ(n("SELECT COUNT(*) FROM problems"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(audits("problem").size(), 1u);
}

TEST_F(Problems, DeleteMovesTheRowToTheTrash) {
  const std::string id = create_id("Ausfall", {{"tenant_id", "t1"}, {"root_cause", "Platte"}});
  // Read before the delete, since the snapshot in the trash has to equal it.
  const Json shown = list()[0];
  EXPECT_EQ(err("delete_problem", args({{"id", "nobody"}})), kNoRows);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);

  EXPECT_EQ(ok("delete_problem", args({{"id", id}})), nullptr);
  EXPECT_EQ(list(), Json::array());
  // The stored text starts with "enc:" and cannot be compared as it is; trash_snapshot gives the
  // JSON for that. The days show that the entry is kept for 30.
  EXPECT_EQ(q("SELECT entity_type, substr(entity_data, 1, 4), julianday(expires_at) - julianday(deleted_at) FROM "
              "trash"),
            (Rows{{"problem", "enc:", "30.0"}}));
  const Json snap = trash_snapshot(id);
  EXPECT_EQ(keys(snap), kProblemKeys);
  EXPECT_EQ(snap, shown);
  EXPECT_EQ(audits("problem").back(), (std::vector<std::string>{"deleted", id, "Ausfall", "NULL"}));

  drop_field_key();
  // The problem is already gone, yet the answer is the locked vault: the field key is asked for
  // before the row.
  EXPECT_EQ(err("delete_problem", args({{"id", id}})), "E_AUTH: vault locked");
  close_vault();
  // The key also comes before the database, so closing the vault does not change the error of a
  // delete. The two commands below do not ask for the key and report the closed database.
  EXPECT_EQ(err("delete_problem", args({{"id", id}})), "E_AUTH: vault locked");
  for (const char* cmd : {"get_problems", "update_problem"})
    EXPECT_EQ(err(cmd, args({{"id", id}, {"input", Json::object()}})), "E_AUTH: database not open") << cmd;
}

TEST_F(Problems, AFailedAuditEntryIsLoggedAsAnErrorAndTheWriteStands) {
  // Makes every audit insert fail while writes to the problems table still work.
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'kein Audit'); END");
  const std::string id = create_id("Ausfall");
  ASSERT_TRUE(update(id, {{"priority", "high"}}));
  const std::string text = log_text();
  const std::string line = "WARN  brisel_lib::commands::problems] Audit log error: kein Audit";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // The create and the update each fail to write their entry, so the line must occur twice; the
  // second search starts one character after the first match.
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
  // The update is stored although its entry could not be written.
  EXPECT_EQ(q("SELECT priority FROM problems"), (Rows{{"high"}}));
}

}  // namespace
}  // namespace brisel::test
