// Investigation checklists and validations with their score.
#include <climits>

#include "secmon_fixture.hpp"

namespace brisel::test {
namespace {

// Every helper goes through the real commands, so each checklist a test uses has passed the same
// checks and left the same audit entry as one made by a caller.
class Investigations : public SecmonTest {
 protected:
  Json checklist(Json input) { return ok("create_investigation_checklist", args({{"input", std::move(input)}})); }
  // The items are JSON text, not a JSON array: they travel and come back as one string. All
  // checklists made here share the name "c", which works because checklist names need not be
  // unique.
  std::string checklist_id(const std::string& items) {
    return checklist(args({{"name", "c"}, {"checklist_items", items}}))["id"];
  }
};

TEST_F(Investigations, CreateDefaultsAndTheRecordForm) {
  auto c = checklist(args({{"name", "Phishing"}}));
  // The comparison covers order as well as presence, so moving a field in the record breaks this
  // test.
  EXPECT_EQ(keys(c), (std::vector<std::string>{"id", "name", "description", "checklist_items", "is_template",
                                               "created_at", "updated_at"}));
  // The default is the two-character text "[]", not an empty JSON array.
  EXPECT_EQ(c["checklist_items"], "[]");
  EXPECT_EQ(c["is_template"], false);
  EXPECT_TRUE(c["description"].is_null());
  EXPECT_EQ(c["created_at"], c["updated_at"]);
  // The helper hands back each column as text, so false reads as "0". The third column is SQL's
  // own comparison, "1" when both timestamps are equal.
  EXPECT_EQ(rows(conn(), "SELECT checklist_items, is_template, created_at = updated_at FROM investigation_checklists"),
            (std::vector<std::vector<std::string>>{{"[]", "0", "1"}}));
  EXPECT_EQ(audit_count("created", "investigation_checklist", c["id"]), 1);
  EXPECT_EQ(rows(conn(), "SELECT entity_name FROM audit_log")[0][0], "Phishing");

  // The record may also come as an array of its four fields; name is required.
  auto arr = ok("create_investigation_checklist", args({{"input", Json::parse(R"(["", "d", "{\"a\":1}", true])")}}));
  // Fields are taken by position: name, description, checklist_items, is_template. The empty first
  // element shows that a name has to be present but may be blank.
  EXPECT_EQ(arr["name"], "");
  EXPECT_EQ(arr["is_template"], true);
  EXPECT_EQ(error("create_investigation_checklist", args({{"input", args({{"description", "x"}})}})),
            "invalid args `input` for command `create_investigation_checklist`: missing field `name`");
  // A number is not converted to a boolean, so 1 is refused instead of being read as true.
  EXPECT_EQ(error("create_investigation_checklist", args({{"input", args({{"name", "x"}, {"is_template", 1}})}})),
            "invalid args `input` for command `create_investigation_checklist`: invalid type: integer `1`, expected a "
            "boolean");
}

TEST_F(Investigations, ChecklistItemsMustBeOneJsonValue) {
  const std::string id = checklist_id("[]");
  // The flag says whether the text holds exactly one JSON value of whatever kind, not just an
  // array. Blanks around the value are fine, while "[] []" fails because a second value follows
  // the first.
  const std::pair<const char*, bool> cases[] = {
      {R"({"step":"a"})", true}, {"7", true}, {"\"text\"", true}, {" [\"a\", \"b\"] ", true},
      {"", false},               {"[1,", false}, {"[] []", false}, {"nope", false},
  };
  for (const auto& [items, valid] : cases) {
    SCOPED_TRACE(items);
    auto created = call("create_investigation_checklist", args({{"input", args({{"name", "x"}, {"checklist_items", items}})}}));
    // Both commands get the same text, so create and update cannot drift apart in what they
    // accept. The one row made above is updated again and again; a refused case leaves it usable
    // for the next.
    auto updated = call("update_investigation_checklist", args({{"id", id}, {"input", args({{"checklist_items", items}})}}));
    EXPECT_EQ(bool(created), valid);
    EXPECT_EQ(bool(updated), valid);
    if (valid) {
      // The comparison is with the original text, so the blanks around the fourth case must
      // survive: the value is checked by parsing but kept as given, not written out again.
      EXPECT_EQ((*updated)["checklist_items"], items);
      // A successful result holds no error, so the loop below must not be reached for valid cases.
      continue;
    }
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test. The parser's own wording after the prefix is left open.
    for (const auto* r : {&created, &updated})
      EXPECT_EQ(r->error().rfind("E_VALIDATION: invalid checklist_items (JSON): ", 0), 0u) << r->error();
  }
  // The check comes before the vault step.
  close_vault();
  EXPECT_EQ(error("create_investigation_checklist", args({{"input", args({{"name", "x"}, {"checklist_items", "[1,"}})}}))
                .rfind("E_VALIDATION: invalid checklist_items (JSON): ", 0),
            0u);
  EXPECT_EQ(error("update_investigation_checklist", args({{"id", id}, {"input", args({{"checklist_items", ""}})}}))
                .rfind("E_VALIDATION: ", 0),
            0u);
  // With no items to check, the call gets as far as the vault and fails there. This proves the
  // vault really is closed and that the two errors above were raised earlier.
  EXPECT_EQ(error("update_investigation_checklist", args({{"id", id}, {"input", Json::object()}})),
            "E_AUTH: database not open");
}

TEST_F(Investigations, UpdateSetsOnlyGivenMembers) {
  auto c = checklist(args({{"name", "alt"}, {"description", "d"}}));
  const std::string id = c["id"];
  // Timestamps count whole seconds, so an update right after the creation could write the same
  // text again. Moving both columns far back makes a rewritten updated_at visible.
  exec_ok(conn(), "UPDATE investigation_checklists SET created_at = '2000-01-01 00:00:00',"
                  " updated_at = '2000-01-01 00:00:00'");

  // Nothing given (or only nulls): no statement runs, the entry is still audited.
  for (const Json& input : {Json::object(), args({{"name", nullptr}, {"description", nullptr}})}) {
    // A null counts as not given, so it cannot be used to clear a description. The old updated_at
    // shows that the row was not touched.
    auto same = ok("update_investigation_checklist", args({{"id", id}, {"input", input}}));
    EXPECT_EQ(same["updated_at"], "2000-01-01 00:00:00");
    EXPECT_EQ(same["name"], "alt");
    EXPECT_EQ(same["description"], "d");
  }
  // One entry for each of the two inputs above, although neither changed the row.
  EXPECT_EQ(audit_count("updated", "investigation_checklist", id), 2);

  // An empty description is a given value and replaces "d", unlike the null above. The items are
  // left out here and must keep their default.
  auto updated = ok("update_investigation_checklist",
                    args({{"id", id}, {"input", args({{"name", "neu"}, {"is_template", true}, {"description", ""}})}}));
  EXPECT_EQ(updated["name"], "neu");
  EXPECT_EQ(updated["is_template"], true);
  EXPECT_EQ(updated["description"], "");
  EXPECT_EQ(updated["checklist_items"], "[]");
  EXPECT_EQ(updated["created_at"], "2000-01-01 00:00:00");
  // The format sorts as text in time order, so BETWEEN works on it and yields 1 inside the window.
  // Ten seconds leave room for a slow run; a local-time stamp would fall outside it wherever the
  // zone differs from UTC.
  EXPECT_EQ(count(conn(), "SELECT updated_at BETWEEN datetime('now', '-10 seconds') AND datetime('now')"
                          " FROM investigation_checklists"),
            1);  // the database's UTC clock

  // An unknown id fails with the plain database message, without an E_ code, and yet leaves one
  // "updated" entry in the audit log.
  EXPECT_EQ(error("update_investigation_checklist", args({{"id", "no-such"}, {"input", args({{"name", "x"}})}})),
            "Query returned no rows");
  EXPECT_EQ(audit_count("updated", "investigation_checklist", "no-such"), 1);
}

TEST_F(Investigations, ListingPutsTemplatesFirstInByteOrder) {
  // The names are created in an order that matches neither group nor alphabet, so an unsorted list
  // cannot pass by chance.
  for (const auto& [name, tpl] : std::vector<std::pair<std::string, bool>>{
           {"beta", false}, {"Zulu", false}, {"alpha", true}, {"Alpha", false}, {"Omega", true}})
    checklist(args({{"name", name}, {"is_template", tpl}}));
  std::vector<std::string> names;
  for (const auto& c : ok("get_investigation_checklists")) names.push_back(c["name"]);
  // The two templates come first, then the rest. Within a group upper case sorts before lower
  // case, so "Omega" precedes "alpha" and "Zulu" precedes "beta"; a sort that ignores case would
  // swap both pairs.
  EXPECT_EQ(names, (std::vector<std::string>{"Omega", "alpha", "Alpha", "Zulu", "beta"}));

  exec_ok(conn(), "UPDATE investigation_checklists SET is_template = NULL WHERE name = 'beta'");  // unreadable
  // The row with the NULL flag is left out and the call still succeeds, so five checklists give
  // four entries.
  EXPECT_EQ(ok("get_investigation_checklists").size(), 4u);
}

TEST_F(Investigations, DeleteIsRefusedWhileValidationsReferToTheChecklist) {
  const std::string id = checklist_id("[\"a\"]");
  const std::string unused = checklist_id("[]");
  ok("create_investigation_validation", args({{"checklistId", id}}));
  // SQLite checks foreign keys only when that is enabled for the connection, so this also guards
  // the setting. The error is passed on without an E_ code.
  EXPECT_EQ(error("delete_investigation_checklist", args({{"id", id}})), "FOREIGN KEY constraint failed");
  // A refused delete leaves no audit entry and removes neither the checklist nor its validation.
  EXPECT_EQ(audit_count("deleted", "investigation_checklist", id), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM investigation_checklists"), 2);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM investigation_validations"), 1);

  EXPECT_EQ(ok("delete_investigation_checklist", args({{"id", unused}})), Json(nullptr));
  // Deleting an id that does not exist counts as success and is audited like a real delete.
  EXPECT_EQ(ok("delete_investigation_checklist", args({{"id", "no-such"}})), Json(nullptr));
  EXPECT_EQ(audit_count("deleted", "investigation_checklist", "no-such"), 1);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM investigation_checklists"), 1);
}

// One row of the score table: two JSON texts as input, then the counts, score and status expected
// from them.
struct ScoreCase {
  const char* items;
  const char* completed;
  // Length of the items array; an object or a string is accepted as items but counts as 0, even if
  // the object has members.
  int total;
  // Length of the completed array. Its elements are not matched against the items, so duplicates
  // and unknown values count too.
  int done;
  // done * 100 / total without the fraction, or 0 when total is 0. It is not capped at 100.
  int score;
  // The rows fix 100 and 125 as complete, 75 and 95 as mostly_complete, 50 and 66 as partial, and
  // 0 and 33 as incomplete.
  const char* status;
};

TEST_F(Investigations, ScoreTable) {
  // Two of three gives 200 / 3 = 66, not 67. Five completed entries against four items, among them
  // a duplicate, an unknown name, a number and an object, give 500 / 4 = 125.
  const ScoreCase cases[] = {
      {R"(["a","b","c","d"])", R"(["a","b","c"])", 4, 3, 75, "mostly_complete"},
      {R"(["a","b","c"])", R"(["a","b"])", 3, 2, 66, "partial"},
      {R"(["a","b","c"])", R"(["a"])", 3, 1, 33, "incomplete"},
      {R"(["a","b","c","d"])", R"(["a","b","c","d"])", 4, 4, 100, "complete"},
      {R"(["a","b","c","d"])", R"(["a","a","x",1,{}])", 4, 5, 125, "complete"},
      {R"(["a","b"])", R"(["a"])", 2, 1, 50, "partial"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20])", R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19])",
       20, 19, 95, "mostly_complete"},
      {"[]", R"(["a"])", 0, 1, 0, "incomplete"},
      {R"({"a":1,"b":2})", R"(["a"])", 0, 1, 0, "incomplete"},
      {"\"abc\"", "[]", 0, 0, 0, "incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.items) + " / " + c.completed);
    const std::string cid = checklist_id(c.items);
    auto v = ok("create_investigation_validation",
                args({{"checklistId", cid}, {"completedItems", c.completed}, {"ticketId", "T-1"}, {"notes", "n"}}));
    EXPECT_EQ(v["total_items"], c.total);
    EXPECT_EQ(v["completed_count"], c.done);
    EXPECT_EQ(v["score_percent"], c.score);
    EXPECT_EQ(v["completed_items"], c.completed);
    // The second command must arrive at the same numbers that creation already stored, and adds
    // the status, which the validation record does not carry.
    auto s = ok("calculate_investigation_score", args({{"validationId", v["id"]}}));
    // The checklist id is a plain string and gets its quotes by hand, while dump() writes the
    // validation id with quotes included.
    EXPECT_EQ(s, Json::parse(std::string(R"({"checklist_id":")") + cid + R"(","completed_count":)" +
                             std::to_string(c.done) + R"(,"score_percent":)" + std::to_string(c.score) +
                             R"(,"status":")" + c.status + R"(","total_items":)" + std::to_string(c.total) +
                             R"(,"validation_id":)" + v["id"].dump() + "}"));
    // This answer lists its keys alphabetically, unlike the checklist and validation records,
    // which keep an order of their own.
    EXPECT_EQ(keys(s), (std::vector<std::string>{"checklist_id", "completed_count", "score_percent", "status",
                                                 "total_items", "validation_id"}));
  }
  // The product is about 214 billion, so it needs a wider type; the result is then held at the
  // 32-bit maximum instead of wrapping round.
  EXPECT_EQ(commands::investigation_score(INT32_MAX, 1), INT32_MAX);  // no 32-bit overflow
  EXPECT_EQ(commands::investigation_score(2, 3), 66);                 // truncated toward zero
  // A negative second argument gives "incomplete" even with 200 as the first.
  EXPECT_STREQ(commands::investigation_status(200, -1), "incomplete");
}

TEST_F(Investigations, ValidationRecordAndItsChecks) {
  const std::string cid = checklist_id(R"(["a","b"])");
  // Only the checklist is named, so every other field shows its default.
  auto v = ok("create_investigation_validation", args({{"checklistId", cid}}));
  EXPECT_EQ(keys(v), (std::vector<std::string>{"id", "ticket_id", "checklist_id", "completed_items", "total_items",
                                               "completed_count", "score_percent", "validated_by", "validated_at",
                                               "notes", "created_at"}));
  EXPECT_EQ(v["completed_items"], "[]");
  EXPECT_EQ(v["completed_count"], 0);
  EXPECT_EQ(v["score_percent"], 0);
  EXPECT_TRUE(v["ticket_id"].is_null());
  EXPECT_TRUE(v["validated_by"].is_null());
  EXPECT_EQ(v["validated_at"], v["created_at"]);
  EXPECT_EQ(audit_count("created", "investigation_validation", v["id"]), 1);
  // The answer is what was written.
  auto listed = ok("get_investigation_validations");
  // This must stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], v);

  // Completed items are held to a stricter rule than checklist items: an object is valid JSON but
  // still refused, since only an array can be counted.
  EXPECT_EQ(error("create_investigation_validation", args({{"checklistId", cid}, {"completedItems", "{}"}})),
            "E_VALIDATION: invalid completed_items (JSON): invalid type: map, expected a sequence");
  for (const char* bad : {"\"a\"", "[1,", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error("create_investigation_validation", args({{"checklistId", cid}, {"completedItems", bad}}))
                  .rfind("E_VALIDATION: invalid completed_items (JSON): ", 0),
              0u);
  }
  // The completed items are valid here, so the error can only come from the checklist lookup.
  EXPECT_EQ(error("create_investigation_validation", args({{"checklistId", "no-such"}, {"completedItems", "[1]"}})),
            "E_NOT_FOUND: checklist not found: Query returned no rows");
  EXPECT_EQ(error("calculate_investigation_score", args({{"validationId", "no-such"}})),
            "E_NOT_FOUND: validation not found: Query returned no rows");
  // Only the first validation is there: none of the refused calls left a row or, as the next line
  // shows, an audit entry.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM investigation_validations"), 1);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log WHERE entity_type = 'investigation_validation'"), 1);

  // The score is recomputed from the stored counts, not from the items.
  exec_ok(conn(), "UPDATE investigation_validations SET completed_count = 1, score_percent = 0,"
                  " completed_items = '[1,2,3]'");
  // One completed of two items gives 100 / 2 = 50; counting the three items now in the row would
  // give 150.
  EXPECT_EQ(ok("calculate_investigation_score", args({{"validationId", v["id"]}}))["score_percent"], 50);
  // The command also writes its result back, replacing the 0 set above.
  EXPECT_EQ(rows(conn(), "SELECT score_percent FROM investigation_validations")[0][0], "50");

  close_vault();
  EXPECT_EQ(error("create_investigation_validation", args({{"checklistId", cid}, {"completedItems", "{}"}}))
                .rfind("E_VALIDATION: invalid completed_items (JSON): ", 0),
            0u);
  // Left-out completed items fall back to a valid default, so this call passes the check that
  // stopped the one above and fails at the vault.
  EXPECT_EQ(error("create_investigation_validation", args({{"checklistId", cid}})), "E_AUTH: database not open");
  EXPECT_EQ(error("get_investigation_validations"), "E_AUTH: database not open");
  EXPECT_EQ(error("calculate_investigation_score", args({{"validationId", "x"}})), "E_AUTH: database not open");
  EXPECT_EQ(error("get_investigation_checklists"), "E_AUTH: database not open");
  EXPECT_EQ(error("delete_investigation_checklist", args({{"id", "x"}})), "E_AUTH: database not open");
}

TEST_F(Investigations, ValidationsByTicket) {
  const std::string cid = checklist_id("[1]");
  ok("create_investigation_validation", args({{"checklistId", cid}, {"ticketId", "T-1"}}));
  ok("create_investigation_validation", args({{"checklistId", cid}, {"ticketId", "T-2"}}));
  ok("create_investigation_validation", args({{"checklistId", cid}}));
  // Rows made within the same second would tie on created_at. The fixed times give an order that
  // is neither that of insertion nor its reverse; the row without a ticket matches no WHEN and
  // takes the ELSE date.
  exec_ok(conn(), "UPDATE investigation_validations SET created_at = CASE ticket_id WHEN 'T-1' THEN '2026-01-03 00:00:00'"
                  " WHEN 'T-2' THEN '2026-01-01 00:00:00' ELSE '2026-01-02 00:00:00' END");
  std::vector<Json> tickets;
  for (const auto& v : ok("get_investigation_validations")) tickets.push_back(v["ticket_id"]);
  // Newest first, with 3, 2 and 1 January in turn. The elements are Json because one of the
  // tickets is null.
  EXPECT_EQ(tickets, (std::vector<Json>{"T-1", nullptr, "T-2"}));
  auto t1 = ok("get_investigation_validations", args({{"ticketId", "T-1"}}));
  ASSERT_EQ(t1.size(), 1u);
  EXPECT_EQ(t1[0]["ticket_id"], "T-1");
  // An empty ticket is a filter like any other: it neither lifts the filter nor matches the
  // validation whose ticket is null.
  EXPECT_EQ(ok("get_investigation_validations", args({{"ticketId", ""}})), Json::array());
  EXPECT_EQ(ok("get_investigation_validations", args({{"ticketId", "T-9"}})), Json::array());
}

}  // namespace
}  // namespace brisel::test
