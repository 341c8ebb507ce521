// The incident runbooks' five commands through the dispatcher.
#include "register_vault.hpp"

namespace brisel::test {
namespace {

// The ten members in the order expected of both a command's answer and a trash snapshot. The
// comparison is between lists, so a changed order fails as well as a missing name.
const std::vector<std::string> kRunbookKeys = {"id",         "name",      "incident_type",  "trigger_conditions",
                                               "actions",    "is_active", "last_triggered", "trigger_count",
                                               "created_at", "updated_at"};

// Helpers that wrap a payload in the arguments of its command. create_call, update and trigger
// hand back the Result, so a test can look at a refusal; create and create_id are for calls that
// must succeed.
class Runbooks : public RegisterVault {
 protected:
  Result<Json> create_call(Json input) { return call("create_runbook", args({{"input", std::move(input)}})); }
  Json create(Json input) {
    auto r = create_call(std::move(input));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // The name and the incident type are written over whatever extra holds, so extra serves for the
  // other members, such as is_active or actions.
  std::string create_id(const std::string& name, Json extra = Json::object()) {
    extra["name"] = name;
    extra["incident_type"] = "ransomware";
    return create(std::move(extra))["id"].get<std::string>();
  }
  Result<Json> update(const std::string& id, Json input) {
    return call("update_runbook", args({{"id", id}, {"input", std::move(input)}}));
  }
  Result<Json> trigger(const std::string& id) { return call("trigger_runbook", args({{"id", id}})); }
};

TEST_F(Runbooks, CreateTakesItsDefaultsAndTheListIsInByteOrder) {
  EXPECT_EQ(ok("get_runbooks"), Json::array());
  const Json a = create({{"name", "beta"}, {"incident_type", "phishing"}});
  EXPECT_EQ(keys(a), kRunbookKeys);
  EXPECT_EQ(a["trigger_conditions"], nullptr);
  EXPECT_EQ(a["actions"], "[]");
  EXPECT_EQ(a["is_active"], true);
  EXPECT_EQ(a["last_triggered"], nullptr);
  EXPECT_EQ(a["trigger_count"], 0);
  EXPECT_EQ(a["created_at"], kStamp);
  EXPECT_EQ(a["updated_at"], kStamp);
  // The stored row beside the answer: quote() puts text in quotes and leaves numbers bare, so
  // is_active shows as the integer 1 where the command answered true.
  EXPECT_EQ(
      whole_row("incident_runbooks", a["id"]),
      (std::vector<std::string>{"'" + a["id"].get<std::string>() + "'", "'beta'", "'phishing'", "NULL", "'[]'", "1",
                                "NULL", "0", std::string("'") + kStamp + "'", std::string("'") + kStamp + "'"}));
  EXPECT_EQ(audits("incident_runbook"), (Rows{{"created", a["id"], "beta", "NULL"}}));

  // Opaque texts stay as sent; an empty incident type is stored as it is.
  const Json b = create({{"name", "Alpha"},
                         {"incident_type", ""},
                         {"trigger_conditions", "{\"severity\": \"high\"}"},
                         {"actions", "[{\"step\": 1}]"},
                         {"is_active", false}});
  EXPECT_EQ(b["actions"], "[{\"step\": 1}]");
  EXPECT_EQ(b["is_active"], false);
  create_id("alpha");
  // A row that does not read (is_active NULL) is left out.
  sql("INSERT INTO incident_runbooks (id, name, incident_type, is_active) VALUES ('bad', 'Aaa', 'x', NULL)");
  // Only the names are collected, in the order of the listing, which checks the sorting and the
  // missing 'Aaa' in one comparison.
  Json names = Json::array();
  for (const auto& r : ok("get_runbooks")) names.push_back(r["name"]);
  // 'A' is byte 0x41, 'a' is 0x61 and 'b' is 0x62, which gives Alpha, alpha, beta although beta
  // was created first.
  EXPECT_EQ(names, Json::array({"Alpha", "alpha", "beta"}));
  EXPECT_EQ(ok("get_runbooks")[0], b);
}

// With the vault closed, a complaint about the input instead of "database not open" proves that
// the arguments are read before the database is asked for.
TEST_F(Runbooks, MistypedMembersAreRefusedBeforeTheLock) {
  close_vault();
  // In turn: actions as an array instead of text, is_active as a number instead of a boolean, a
  // missing name, and a positional array with null for the third member.
  for (const Json& input : {Json{{"name", "n"}, {"incident_type", "t"}, {"actions", Json::array()}},
                            Json{{"name", "n"}, {"incident_type", "t"}, {"is_active", 1}}, Json{{"incident_type", "t"}},
                            Json(Json::array({"n", "t", nullptr}))}) {
    const std::string e = create_call(input).error();
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // rest of the message varies with the input.
    EXPECT_EQ(e.rfind("invalid args `input` for command `create_runbook`: ", 0), 0u) << e;
  }
  EXPECT_NE(create_call(Json::array({"n", "t"})).error().find("struct CreateRunbookInput with 5 elements"),
            std::string::npos);
  // The counterpart: well-formed input passes the parsing and is stopped by the closed vault.
  EXPECT_EQ(create_call({{"name", "n"}, {"incident_type", "t"}}).error(), "E_AUTH: database not open");
}

TEST_F(Runbooks, AnUpdateWritesOnlyTheGivenMembers) {
  const std::string id = create_id("Mail", {{"trigger_conditions", "immer"}});
  const auto before = whole_row("incident_runbooks", id);
  // An update without members succeeds and leaves the row as it was, updated_at included.
  auto same = update(id, Json::object());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(whole_row("incident_runbooks", id), before);
  EXPECT_EQ((*same)["updated_at"], kStamp);

  // A null member counts as not given: trigger_conditions stays "immer" while the other two
  // members change. An update therefore cannot clear that text.
  auto changed = update(id, {{"trigger_conditions", nullptr}, {"is_active", false}, {"actions", "[1]"}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["trigger_conditions"], "immer");
  EXPECT_EQ((*changed)["is_active"], false);
  EXPECT_EQ((*changed)["actions"], "[1]");
  EXPECT_TRUE(is_sqlite_datetime((*changed)["updated_at"]));
  // The local stamp is still frozen at kStamp, so a different value shows that updated_at does not
  // come from that stamp.
  EXPECT_NE((*changed)["updated_at"], kStamp);
  // Index 5 is is_active, the sixth column in table order.
  EXPECT_EQ(whole_row("incident_runbooks", id)[5], "0");

  // A failing member rolls back the ones before it and writes no entry.
  const auto kept = whole_row("incident_runbooks", id);
  // The trigger fires only for an update that sets actions. The new name and incident type are not
  // refused by it, so finding the old row afterwards shows that the members are written together
  // or not at all.
  sql("CREATE TRIGGER no_actions BEFORE UPDATE OF actions ON incident_runbooks BEGIN SELECT RAISE(ABORT, 'forced'); "
      "END");
  EXPECT_EQ(update(id, {{"name", "Neu"}, {"incident_type", "x"}, {"actions", "[2]"}}).error(), "forced");
  EXPECT_EQ(whole_row("incident_runbooks", id), kept);
  EXPECT_EQ(update("nobody", {{"name", "x"}}).error(), kNoRows);
  // Three updates leave an entry: the empty one, the real one and the one for "nobody", although
  // that last one answered an error. The update aborted by the trigger leaves none. Updates carry
  // an empty entity name, unlike the creation.
  EXPECT_EQ(audits("incident_runbook"), (Rows{{"created", id, "Mail", "NULL"},
                                              {"updated", id, "", "NULL"},
                                              {"updated", id, "", "NULL"},
                                              {"updated", "nobody", "", "NULL"}}));
}

TEST_F(Runbooks, TriggersAreCountedWhetherActiveOrNot) {
  const std::string id = create_id("Mail", {{"is_active", false}});
  // The frozen stamp is moved by hand before each trigger, so last_triggered can be compared with
  // an exact time.
  stamp("2026-12-14 02:00:00");
  auto first = trigger(id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["trigger_count"], 1);
  EXPECT_EQ((*first)["last_triggered"], "2026-12-14 02:00:00");
  // Triggering does not switch an inactive runbook on; it only counts and stamps it.
  EXPECT_EQ((*first)["is_active"], false);
  EXPECT_TRUE(is_sqlite_datetime((*first)["updated_at"]));
  stamp("2026-12-14 02:05:00");
  auto second = trigger(id);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["trigger_count"], 2);
  EXPECT_EQ((*second)["last_triggered"], "2026-12-14 02:05:00");

  EXPECT_EQ(trigger("nobody").error(), kNoRows);
  // As with updates, the unknown id is audited even though its caller got an error.
  EXPECT_EQ(audits("incident_runbook"), (Rows{{"created", id, "Mail", "NULL"},
                                              {"triggered", id, "", "NULL"},
                                              {"triggered", id, "", "NULL"},
                                              {"triggered", "nobody", "", "NULL"}}));
}

// Neither a hold on the whole vault nor one on this very runbook stops the delete, unlike the
// holds that refuse other records with kHeld. The runbook is triggered first so that its counter
// and last_triggered have values to lose.
TEST_F(Runbooks, AHeldRunbookIsDeletedWithItsTenColumns) {
  const std::string id = create_id("Mail", {{"actions", "[\"isolieren\"]"}});
  ASSERT_TRUE(trigger(id));
  sql(kVaultHold);
  sql("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h2', 'T', 'R', "
      "'incident_runbook', '" +
      id + "')");
  // The unknown id is tried while both holds are active and still answers that no row was found.
  EXPECT_EQ(err("delete_runbook", args({{"id", "nobody"}})), kNoRows);
  const auto before = whole_row("incident_runbooks", id);

  EXPECT_EQ(ok("delete_runbook", args({{"id", id}})), nullptr);
  EXPECT_EQ(ok("get_runbooks"), Json::array());
  const Json snap = trash_snapshot(id);
  EXPECT_EQ(keys(snap), kRunbookKeys);
  // The snapshot keeps the column as stored, the integer 1, whereas the commands answer a boolean.
  EXPECT_TRUE(snap["is_active"].is_number_integer());
  EXPECT_EQ(snap["is_active"], 1);
  EXPECT_EQ(snap["trigger_count"], 1);
  EXPECT_EQ(snap["actions"], "[\"isolieren\"]");
  // julianday counts in days, so the difference of 30.0 means that the trash entry expires thirty
  // days after the deletion.
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash"),
            (Rows{{"incident_runbook", "30.0"}}));
  EXPECT_EQ(audits("incident_runbook").back(), (std::vector<std::string>{"deleted", id, "Mail", "NULL"}));

  // The restore is the trash's own: it waits for the holds to end.
  sql("DELETE FROM legal_holds");
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", trash_id_of(id)}})));
  EXPECT_EQ(whole_row("incident_runbooks", id), before);

  // Without the field key the delete is refused although the database is still open. With the
  // vault closed it gives the same text, not the "database not open" that create_runbook answers.
  drop_field_key();
  EXPECT_EQ(err("delete_runbook", args({{"id", id}})), "E_AUTH: vault locked");
  close_vault();
  EXPECT_EQ(err("delete_runbook", args({{"id", id}})), "E_AUTH: vault locked");
}

// An audit entry that cannot be written does not fail the command: creating and triggering both
// succeed, and the failure shows up in the log alone.
TEST_F(Runbooks, AFailedAuditEntryIsLoggedAsAWarning) {
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'kein Audit'); END");
  const std::string id = create_id("Mail");
  ASSERT_TRUE(trigger(id));
  // log_text closes and reopens the logger around the read, so it comes after both commands.
  const std::string text = log_text();
  const std::string line = "WARN  brisel_lib::commands::runbooks] Audit log warning: kein Audit";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // The second search starts one character past the first hit and so needs a second line: one
  // warning from the create, one from the trigger.
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace brisel::test
