// Login history, the fixed anomaly rules at their window edges, security
// alerts and the stored anomaly rules.
#include <fmt/format.h>

#include "secmon_fixture.hpp"

namespace brisel::test {
namespace {

// Places login attempts relative to the test clock instead of the machine's, so that a rule's
// window can be hit to the second. The local time of day is set separately in clock_.local_seconds
// and does not follow from the stamps.
class Anomaly : public SecmonTest {
 protected:
  // One login_history row stamped `seconds_ago` before the test clock's now.
  void attempt(int seconds_ago, bool success) {
    // SQLite does the subtraction with a modifier such as '-3600 seconds', so the stamp has the
    // same text form as datetime() gives elsewhere.
    ASSERT_TRUE(conn().execute("INSERT INTO login_history (id, success, method, created_at)"
                               " VALUES (?1, ?2, 'password', datetime(?3, ?4))",
                               core::uuid_v4(), success ? 1 : 0, clock_.utc, fmt::format("-{} seconds", seconds_ago)));
  }
  // Seconds since local midnight: at(5, 59, 59) is 21599 and at(22, 0, 0) is 79200.
  static std::int32_t at(int h, int m, int s) { return h * 3600 + m * 60 + s; }
};

TEST_F(Anomaly, LoggedAttemptsAreListedNewestFirstWithinTheLimit) {
  // The command answers null, so what it stored has to be checked through the history and the
  // table.
  EXPECT_EQ(ok("log_login_attempt", args({{"success", false}, {"method", "password"}})), Json(nullptr));
  auto one = ok("get_login_history");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(keys(one[0]), (std::vector<std::string>{"created_at", "id", "ip_address", "method", "success", "user_agent"}));
  EXPECT_EQ(one[0]["success"], false);
  EXPECT_EQ(one[0]["method"], "password");
  // The command is given only success and method; address and user agent remain null but still
  // appear as keys.
  EXPECT_TRUE(one[0]["ip_address"].is_null());
  EXPECT_TRUE(one[0]["user_agent"].is_null());
  EXPECT_EQ(rows(conn(), "SELECT success FROM login_history")[0][0], "0");
  // A number is not taken for a boolean, not even 1, although the column itself stores 0 and 1.
  EXPECT_EQ(error("log_login_attempt", args({{"success", 1}, {"method", "x"}})),
            "invalid args `success` for command `log_login_attempt`: invalid type: integer `1`, expected a boolean");

  // Removes the attempt logged above, so that the counts below start from zero.
  exec_ok(conn(), "DELETE FROM login_history");
  // Ten seconds apart, so no two stamps are equal and the order is unambiguous.
  for (int i = 0; i < 60; ++i) attempt(i * 10, i % 2 == 0);  // i = 0 is the newest
  auto page = ok("get_login_history");
  // Without a limit the page holds 50 of the 60 rows.
  ASSERT_EQ(page.size(), 50u);
  EXPECT_EQ(page[0]["success"], true);
  // The stamps have a fixed width with the largest unit first, so comparing them as text compares
  // the times.
  for (std::size_t i = 1; i < page.size(); ++i) EXPECT_GT(page[i - 1]["created_at"], page[i]["created_at"]);
  // Zero means no rows, a negative limit means all of them as in SQLite's LIMIT, and null is the
  // same as leaving it out.
  EXPECT_EQ(ok("get_login_history", args({{"limit", 0}})), Json::array());
  EXPECT_EQ(ok("get_login_history", args({{"limit", -1}})).size(), 60u);
  EXPECT_EQ(ok("get_login_history", args({{"limit", nullptr}})).size(), 50u);
  EXPECT_EQ(ok("get_login_history", args({{"limit", 3}})).size(), 3u);

  // A row that cannot be read as the listed types is left out.
  exec_ok(conn(), "UPDATE login_history SET method = x'00' WHERE rowid = (SELECT MIN(rowid) FROM login_history)");
  // One of the 60 rows now holds a blob as its method; the other 59 must still be listed without
  // an error.
  EXPECT_EQ(ok("get_login_history", args({{"limit", -1}})).size(), 59u);

  // Attempts within one second: the later one heads the list, whatever the
  // sort does with equal stamps.
  exec_ok(conn(), "DELETE FROM login_history");
  // All 40 share one stamp and only the last inserted one failed, so a false at the head
  // identifies it.
  for (int i = 0; i < 40; ++i) attempt(0, i != 39);
  // Several limits, because the choice among equal stamps must not depend on how many rows are
  // asked for.
  for (const int limit : {1, 20, -1}) {
    EXPECT_EQ(ok("get_login_history", args({{"limit", limit}}))[0]["success"], false) << limit;
  }
}

// One history, the time of the check and the alerts it must raise. Alerts are compared by
// position, so they are listed in the order in which the check raises them.
struct RuleCase {
  const char* name;
  std::vector<std::pair<int, bool>> attempts;  // seconds before the check, success
  std::int32_t local;                          // local time of day of the check
  std::vector<std::pair<std::string, int>> raised;  // alert type and its count or hour
};

TEST_F(Anomaly, FixedRulesAtTheirWindowEdges) {
  // Noon lies outside the unusual hours, so cases using it can raise only the two counting rules.
  const auto twelve = at(12, 0, 0);
  // Ages start at zero: failures(4, 900) gives 0, 900, 1800 and 2700 seconds, all within the hour.
  auto failures = [](int n, int spacing) {
    std::vector<std::pair<int, bool>> v;
    for (int i = 0; i < n; ++i) v.push_back({i * spacing, false});
    return v;
  };
  // The cases come in pairs on either side of an edge. Four failures less than 3600 seconds old
  // raise an alert and three do not; six attempts less than 300 seconds old do and five do not. A
  // success less than 300 seconds old counts as unusual from 22:00 up to but not including 06:00.
  const std::vector<RuleCase> cases = {
      {"empty history", {}, at(3, 0, 0), {}},
      {"three failures in the hour", failures(3, 900), twelve, {}},
      {"four failures in the hour", failures(4, 900), twelve, {{"failed_logins", 4}}},
      {"failure exactly one hour old is outside", {{3600, false}, {10, false}, {20, false}, {30, false}}, twelve, {}},
      {"failure just inside the hour counts", {{3599, false}, {10, false}, {20, false}, {30, false}}, twelve,
       {{"failed_logins", 4}}},
      {"success at 05:59:59", {{120, true}}, at(5, 59, 59), {{"unusual_hours", 5}}},
      {"success at 06:00:00", {{120, true}}, at(6, 0, 0), {}},
      {"success at 21:59:59", {{120, true}}, at(21, 59, 59), {}},
      {"success at 22:00:00", {{120, true}}, at(22, 0, 0), {{"unusual_hours", 22}}},
      {"success at midnight", {{1, true}}, at(0, 0, 0), {{"unusual_hours", 0}}},
      {"success exactly five minutes old", {{300, true}}, at(23, 0, 0), {}},
      {"failures alone are never unusual hours", failures(2, 10), at(3, 0, 0), {}},
      {"five attempts in five minutes", {{10, true}, {20, false}, {30, true}, {40, false}, {50, true}}, twelve, {}},
      {"six attempts in five minutes", {{10, true}, {20, false}, {30, true}, {40, true}, {50, true}, {299, true}},
       twelve, {{"rapid_logins", 6}}},
      {"sixth attempt exactly five minutes old", {{10, true}, {20, true}, {30, true}, {40, true}, {50, true}, {300, true}},
       twelve, {}},
      {"six failures raise two alerts", failures(6, 30), twelve, {{"failed_logins", 6}, {"rapid_logins", 6}}},
      {"six night successes", {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}}, at(2, 30, 0),
       {{"unusual_hours", 2}, {"rapid_logins", 6}}},
      {"failures late at night", failures(6, 10), at(23, 59, 59), {{"failed_logins", 6}, {"rapid_logins", 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied, because attempts left from the previous case would count in this
    // one and old alerts would upset the row count at its end.
    exec_ok(conn(), "DELETE FROM login_history; DELETE FROM security_alerts");
    for (const auto& [ago, success] : c.attempts) attempt(ago, success);
    // Set before the check, which takes the hour from here and not from the stamps of the
    // attempts.
    clock_.local_seconds = c.local;
    auto raised = ok("check_login_anomalies");
    // Must stop on a mismatch, since the loop below indexes the answer by the expected list.
    ASSERT_EQ(raised.size(), c.raised.size()) << raised.dump();
    for (std::size_t i = 0; i < c.raised.size(); ++i) {
      const auto& [type, n] = c.raised[i];
      EXPECT_EQ(raised[i]["alert_type"], type);
      // The alert for unusual hours carries the hour of the check where the other two carry a
      // count.
      EXPECT_EQ(raised[i][type == "unusual_hours" ? "hour" : "count"], n);
    }
    // Each alert in the answer must also have been stored, and nothing beyond them.
    EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM security_alerts"), static_cast<std::int64_t>(c.raised.size()));
  }
}

TEST_F(Anomaly, AlertsCarryTheirTextsAndAreStoredAgainOnEveryCheck) {
  // The newest attempt succeeds and five failed before it. At 05:00 that trips all three rules at
  // once: five failures, one success at night, six attempts in total.
  for (int i = 0; i < 6; ++i) attempt(i, i == 0);
  clock_.local_seconds = at(5, 0, 0);
  auto first = ok("check_login_anomalies");
  ASSERT_EQ(first.size(), 3u);
  // The id is new on each run, so it is copied from the answer into the expected object. That way
  // the whole alert can be compared, including the absence of further keys.
  EXPECT_EQ(first[0], Json::parse(R"({"alert_type":"failed_logins","count":5,"id":)" + first[0]["id"].dump() +
                                  R"(,"severity":"high","title":"5 fehlgeschlagene Anmeldeversuche in der letzten Stunde"})"));
  EXPECT_EQ(keys(first[1]), (std::vector<std::string>{"alert_type", "hour", "id", "severity", "title"}));
  EXPECT_EQ(first[1]["title"], "Anmeldung zu ungewoehnlicher Uhrzeit (5:00)");
  EXPECT_EQ(first[1]["severity"], "medium");
  EXPECT_EQ(first[2]["title"], "6 Anmeldeversuche in 5 Minuten");
  EXPECT_EQ(first[2]["severity"], "high");

  // Rowid order is the order of insertion, which lets the stored rows be matched with the
  // descriptions by index.
  const auto stored = rows(conn(), "SELECT alert_type, description, source_entity_type, created_at, source_entity_id,"
                                   " is_acknowledged, is_resolved, acknowledged_at FROM security_alerts ORDER BY rowid");
  ASSERT_EQ(stored.size(), 3u);
  const std::vector<std::string> descriptions = {
      "5 fehlgeschlagene Anmeldeversuche erkannt. Moeglicher Brute-Force-Angriff.",
      "Erfolgreiche Anmeldung ausserhalb der normalen Arbeitszeiten (06:00-22:00).",
      "6 Anmeldeversuche in den letzten 5 Minuten erkannt. Ungewoehnliche Aktivitaet."};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored[i][1], descriptions[i]);
    EXPECT_EQ(stored[i][2], "login_history");
    // The time is that of the test clock, not of the database.
    EXPECT_EQ(stored[i][3], clock_.utc);
    // An alert sums up several attempts and points to the table only, not to a single row of it.
    EXPECT_EQ(stored[i][4], "<NULL>");
    EXPECT_EQ(stored[i][5], "0");
    EXPECT_EQ(stored[i][6], "0");
    EXPECT_EQ(stored[i][7], "<NULL>");
  }

  // The same attempts raise the same alerts again: stored alerts are not consulted, so checking
  // twice doubles the rows from three to six.
  auto second = ok("check_login_anomalies");
  ASSERT_EQ(second.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second[i]["alert_type"], first[i]["alert_type"]);
    EXPECT_EQ(second[i]["title"], first[i]["title"]);
    // The repeated alert is a row of its own, not an update of the first one.
    EXPECT_NE(second[i]["id"], first[i]["id"]);
  }
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM security_alerts"), 6);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log"), 0);  // the check writes no audit entry
}

TEST_F(Anomaly, AFailingAlertInsertEndsTheCheckAndKeepsEarlierAlerts) {
  // Six failures trip two rules, failed_logins first and rapid_logins second.
  for (int i = 0; i < 6; ++i) attempt(i, false);
  // The trigger lets the first insert through and aborts the second, which puts the failure in the
  // middle of the check.
  exec_ok(conn(), "CREATE TRIGGER refuse_rapid BEFORE INSERT ON security_alerts WHEN NEW.alert_type = 'rapid_logins'"
                  " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  // The database's own message reaches the caller unchanged.
  EXPECT_EQ(error("check_login_anomalies"), "refused by the test");
  // The first alert survives the error, so the inserts are not undone together.
  EXPECT_EQ(rows(conn(), "SELECT alert_type FROM security_alerts"), (std::vector<std::vector<std::string>>{{"failed_logins"}}));
}

TEST_F(Anomaly, TheProductRegisterChecksOnTheMachineClock) {
  // Only failures are logged. A success could raise unusual_hours as well, depending on the time
  // of day at which the test runs.
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(call_product("log_login_attempt", args({{"success", false}, {"method", "totp"}})));
  auto raised = call_product("check_login_anomalies");
  ASSERT_TRUE(raised) << raised.error();
  // The count therefore holds at any hour.
  ASSERT_EQ(raised->size(), 2u) << raised->dump();
  EXPECT_EQ((*raised)[0]["alert_type"], "failed_logins");
  EXPECT_EQ((*raised)[1]["alert_type"], "rapid_logins");
  EXPECT_EQ((*raised)[1]["count"], 6);
  // The stored time is the database's own clock form.
  const auto at = rows(conn(), "SELECT created_at FROM security_alerts LIMIT 1")[0][0];
  // The comparison is one of texts, so a stamp in another form, such as one with a T between date
  // and time, would fall outside the range. Ten seconds leave room for a slow run.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM security_alerts WHERE created_at BETWEEN datetime('now', '-10 seconds')"
                          " AND datetime('now')"),
            2) << at;
}

// Writes alerts straight into the table with a chosen creation time, so that the commands on them
// can be tested without any login history.
class Alerts : public Anomaly {
 protected:
  std::string add_alert(const std::string& created_at) {
    const std::string id = core::uuid_v4();
    // EXPECT and not ASSERT, because the ASSERT macros can only be used in functions returning
    // void.
    EXPECT_TRUE(conn().execute("INSERT INTO security_alerts (id, alert_type, severity, title, created_at)"
                               " VALUES (?1, 'failed_logins', 'high', 't', ?2)",
                               id, created_at));
    return id;
  }
  // Reads through the listing command, so a test sees an alert as a caller would, with real
  // booleans and nulls.
  Json alert(const std::string& id) {
    for (const auto& a : ok("get_security_alerts"))
      if (a["id"] == id) return a;
    // Records the failure and hands back a null value instead of ending the test.
    ADD_FAILURE() << "no alert " << id;
    return Json();
  }
  // A column name cannot be bound, so it is spliced into the statement and must be a literal from
  // the test.
  void set(const std::string& id, const std::string& column, const std::string& value) {
    ASSERT_TRUE(conn().execute("UPDATE security_alerts SET " + column + " = ?2 WHERE id = ?1", id, value));
  }
};

TEST_F(Alerts, AcknowledgeAndResolveTransitions) {
  const std::string open = add_alert("2026-01-01 00:00:00");
  // The alert has not been acknowledged yet; resolving it does both in one call.
  EXPECT_EQ(ok("resolve_security_alert", args({{"id", open}, {"notes", "ok"}})), Json(nullptr));
  auto a = alert(open);
  EXPECT_EQ(a["is_acknowledged"], true);
  EXPECT_EQ(a["is_resolved"], true);
  // Both times must be equal, so the two columns have to be set from one reading of the clock.
  EXPECT_EQ(a["acknowledged_at"], a["resolved_at"]);
  EXPECT_EQ(a["resolution_notes"], "ok");
  EXPECT_TRUE(a["acknowledged_by"].is_null());
  EXPECT_EQ(audit_count("resolved", "security_alert", open), 1);

  // Resolving again without notes clears them and renews resolved_at.
  set(open, "resolved_at", "2000-01-01 00:00:00");
  EXPECT_EQ(ok("resolve_security_alert", args({{"id", open}})), Json(nullptr));
  a = alert(open);
  EXPECT_TRUE(a["resolution_notes"].is_null());
  // The stamp was backdated before the call. Two calls within the same second would otherwise give
  // the same text, and a missing renewal would go unnoticed.
  EXPECT_NE(a["resolved_at"], "2000-01-01 00:00:00");

  // Acknowledging a resolved alert renews acknowledged_at and keeps it resolved.
  set(open, "acknowledged_at", "2000-01-01 00:00:00");
  // The database clock can pass a second boundary during the call, so the new
  // time is bounded by readings taken before and after it.
  const std::string before = db_now();
  EXPECT_EQ(ok("acknowledge_security_alert", args({{"id", open}})), Json(nullptr));
  const std::string after = db_now();
  a = alert(open);
  const std::string acknowledged_at = a["acknowledged_at"].get<std::string>();
  EXPECT_LE(before, acknowledged_at);
  EXPECT_LE(acknowledged_at, after);
  // Acknowledging must not reopen an alert that is already resolved.
  EXPECT_EQ(a["is_resolved"], true);
  EXPECT_EQ(audit_count("acknowledged", "security_alert", open), 1);

  // A resolution keeps an earlier acknowledgement time.
  const std::string acked = add_alert("2026-01-02 00:00:00");
  EXPECT_EQ(ok("acknowledge_security_alert", args({{"id", acked}})), Json(nullptr));
  a = alert(acked);
  EXPECT_EQ(a["is_acknowledged"], true);
  EXPECT_EQ(a["is_resolved"], false);
  set(acked, "acknowledged_at", "2001-01-01 00:00:00");
  // A null note is accepted like a missing one.
  EXPECT_EQ(ok("resolve_security_alert", args({{"id", acked}, {"notes", nullptr}})), Json(nullptr));
  a = alert(acked);
  // The backdated time is still there, whereas the alert resolved without an acknowledgement above
  // received a new one.
  EXPECT_EQ(a["acknowledged_at"], "2001-01-01 00:00:00");
  EXPECT_EQ(a["is_resolved"], true);

  // An unknown id changes nothing, answers null and is audited all the same.
  for (const char* cmd : {"acknowledge_security_alert", "resolve_security_alert"})
    EXPECT_EQ(ok(cmd, args({{"id", "no-such-alert"}})), Json(nullptr)) << cmd;
  // The audit entry does not depend on a row having been changed.
  EXPECT_EQ(audit_count("acknowledged", "security_alert", "no-such-alert"), 1);
  EXPECT_EQ(audit_count("resolved", "security_alert", "no-such-alert"), 1);
  // The two alerts added above; the unknown id must not have created a third.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM security_alerts"), 2);
}

TEST_F(Alerts, ListingFilters) {
  const std::string oldest = add_alert("2026-01-01 00:00:00");
  const std::string middle = add_alert("2026-01-02 00:00:00");
  const std::string newest = add_alert("2026-01-03 00:00:00");
  // Leaves one alert in each state: newest untouched, middle acknowledged, oldest resolved and
  // thereby acknowledged too.
  ok("acknowledge_security_alert", args({{"id", middle}}));
  ok("resolve_security_alert", args({{"id", oldest}}));
  auto ids = [](const Json& list) {
    std::vector<std::string> v;
    for (const auto& a : list) v.push_back(a["id"]);
    return v;
  };
  auto all = ok("get_security_alerts");
  // Sorted by creation time with the newest first, the reverse of the order in which they were
  // added.
  EXPECT_EQ(ids(all), (std::vector<std::string>{newest, middle, oldest}));
  // Null means no filter, which is different from false.
  EXPECT_EQ(ids(ok("get_security_alerts", args({{"acknowledged", nullptr}}))), ids(all));
  // The resolved alert is included, as resolving it set its acknowledged flag.
  EXPECT_EQ(ids(ok("get_security_alerts", args({{"acknowledged", true}}))), (std::vector<std::string>{middle, oldest}));
  EXPECT_EQ(ids(ok("get_security_alerts", args({{"acknowledged", false}}))), (std::vector<std::string>{newest}));
  EXPECT_EQ(keys(all[0]), (std::vector<std::string>{"acknowledged_at", "acknowledged_by", "alert_type", "created_at",
                                                    "description", "id", "is_acknowledged", "is_resolved",
                                                    "resolution_notes", "resolved_at", "severity", "source_entity_id",
                                                    "source_entity_type", "title"}));
  EXPECT_EQ(all[0]["is_acknowledged"], false);
  EXPECT_EQ(all[0]["created_at"], "2026-01-03 00:00:00");

  set(newest, "is_resolved", "not a number");  // unreadable as a flag: left out
  // The row is skipped and the other two are still listed, so one damaged alert does not block the
  // whole listing.
  EXPECT_EQ(ids(ok("get_security_alerts")), (std::vector<std::string>{middle, oldest}));
}

TEST_F(Alerts, StoredAnomalyRules) {
  // No time window is given, so the 60 minutes checked below are the default.
  auto created = ok("create_anomaly_rule", args({{"ruleType", "failed_logins"}, {"threshold", 5}}));
  EXPECT_EQ(keys(created), (std::vector<std::string>{"id", "is_active", "rule_type", "threshold", "time_window_minutes"}));
  EXPECT_EQ(created["is_active"], true);
  EXPECT_EQ(created["time_window_minutes"], 60);
  EXPECT_EQ(audit_count("created", "anomaly_rule", created["id"]), 1);
  // A rule has no name of its own; the audit log carries its type instead.
  EXPECT_EQ(rows(conn(), "SELECT entity_name FROM audit_log WHERE entity_type = 'anomaly_rule'")[0][0], "failed_logins");

  // Nothing is validated.
  auto odd = ok("create_anomaly_rule", args({{"ruleType", ""}, {"threshold", 0}, {"timeWindowMinutes", -5}}));
  EXPECT_EQ(odd["time_window_minutes"], -5);
  // Both rules may have been created within the same second. Backdating the first one makes the
  // order of the list certain, with the newest first.
  exec_ok(conn(), "UPDATE login_anomaly_rules SET created_at = '2000-01-01 00:00:00' WHERE rule_type = 'failed_logins'");

  auto list = ok("get_anomaly_rules");
  ASSERT_EQ(list.size(), 2u);
  // The listing adds created_at, which the answer of the create command does not have.
  EXPECT_EQ(keys(list[0]),
            (std::vector<std::string>{"created_at", "id", "is_active", "rule_type", "threshold", "time_window_minutes"}));
  EXPECT_EQ(list[0]["id"], odd["id"]);
  EXPECT_EQ(list[0]["threshold"], 0);
  EXPECT_EQ(list[1]["time_window_minutes"], 60);
  EXPECT_EQ(list[1]["is_active"], true);

  // Rules are not held: a global legal hold does not stop the delete, and nothing goes to the trash.
  exec_ok(conn(), "INSERT INTO legal_holds (id, title, hold_reason, is_active) VALUES ('h1', 'all', 'case', 1)");
  EXPECT_EQ(ok("delete_anomaly_rule", args({{"id", created["id"]}})), Json(nullptr));
  // Deleting an unknown id answers null like a real deletion and is audited too.
  EXPECT_EQ(ok("delete_anomaly_rule", args({{"id", "no-such-rule"}})), Json(nullptr));
  EXPECT_EQ(audit_count("deleted", "anomaly_rule", "no-such-rule"), 1);
  // Only the rule with the empty type remains.
  EXPECT_EQ(ok("get_anomaly_rules").size(), 1u);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM trash"), 0);

  // A whole-numbered float is still refused where an integer is expected, so 2.0 does not pass as
  // 2.
  EXPECT_EQ(error("create_anomaly_rule", args({{"ruleType", "x"}, {"threshold", 2.0}})),
            "invalid args `threshold` for command `create_anomaly_rule`: invalid type: floating point `2.0`, expected i32");
}

TEST_F(Alerts, EveryCommandNeedsAnOpenVault) {
  close_vault();
  // All arguments are well formed, so the error can only come from the closed vault and not from
  // reading the arguments.
  const std::pair<const char*, Json> cases[] = {
      {"log_login_attempt", args({{"success", true}, {"method", "password"}})},
      {"get_login_history", Json::object()},
      {"check_login_anomalies", Json::object()},
      {"get_security_alerts", Json::object()},
      {"acknowledge_security_alert", args({{"id", "a"}})},
      {"resolve_security_alert", args({{"id", "a"}})},
      {"get_anomaly_rules", Json::object()},
      {"create_anomaly_rule", args({{"ruleType", "x"}, {"threshold", 1}})},
      {"delete_anomaly_rule", args({{"id", "a"}})},
  };
  for (const auto& [cmd, payload] : cases) EXPECT_EQ(error(cmd, payload), "E_AUTH: database not open") << cmd;
  // The vault is still closed here; the poisoned lock takes precedence over that error.
  app_.db.poison_for_test();
  EXPECT_EQ(error("get_security_alerts"), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace brisel::test
