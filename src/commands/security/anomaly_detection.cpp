/*
 * Records login attempts, tests them against three fixed rules and keeps the alerts that follow,
 * all in the vault database. Attempts enter through log_login_attempt; check_login_anomalies later
 * counts them in windows measured back from one clock reading and hands each rule that matches to
 * raise_alert, which stores a row and returns its JSON. Alerts are then acknowledged or resolved
 * by id. User-defined rules have a table of their own, which the check does not read. Commands
 * that write an audit entry let go of the vault first.
 */
#include "commands/security/anomaly_detection.hpp"

#include <ctime>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/security/security_support.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::commands::anomaly_detection";

// The fixed detection rules. Windows are open at their start: an attempt
// stamped exactly one hour (or five minutes) before the check is outside.
constexpr std::int64_t kFailedLoginThreshold = 4;
constexpr std::int64_t kRapidLoginThreshold = 6;
// Seconds since local midnight, 21600 and 79200. The start belongs to the workday and the end does
// not: 06:00:00 is a normal time, 22:00:00 already an unusual one.
constexpr std::int32_t kWorkdayStart = 6 * 3600;
constexpr std::int32_t kWorkdayEnd = 22 * 3600;

// The comparison is one of text, which follows time order because created_at and datetime() share
// one form; a different form on either side would break the windows without an error. There is no
// upper bound, so a row stamped later than ?1 counts too.
constexpr std::string_view kCountFailedLastHour =
    "SELECT COUNT(*) FROM login_history WHERE success = 0 AND created_at > datetime(?1, '-1 hour')";
constexpr std::string_view kCountSuccessLast5Min =
    "SELECT COUNT(*) FROM login_history WHERE success = 1 AND created_at > datetime(?1, '-5 minutes')";
constexpr std::string_view kCountAllLast5Min =
    "SELECT COUNT(*) FROM login_history WHERE created_at > datetime(?1, '-5 minutes')";
constexpr std::string_view kInsertAlert =
    "INSERT INTO security_alerts (id, alert_type, severity, title, description, source_entity_type, created_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, 'login_history', ?6)";

// A failing count query counts as no matching attempt.
std::int64_t count_or_zero(db::Connection& conn, std::string_view sql, const std::string& now) {
  // The outer layer is empty when the query failed, the inner one when it gave no value. Both must
  // be tested before the double dereference.
  auto n = conn.query_int(sql, now);
  if (!n || !*n) return 0;
  return **n;
}

// Stores one alert and answers its result object; `extra` is the rule's own
// member ("count" or "hour"), which sorts between alert_type and id.
Result<Json> raise_alert(db::Connection& conn, const std::string& now, std::string_view type,
                         std::string_view severity, std::string_view extra_name, std::int64_t extra,
                         const std::string& title, const std::string& description) {
  const std::string id = core::uuid_v4();
  // The alert is stamped with the check's own clock reading, the one its windows are measured
  // from, not with the database's time.
  BRISEL_CHECK(conn.execute(kInsertAlert, id, type, severity, title, description, now));
  Json alert = Json::object();
  alert["alert_type"] = type;
  alert[std::string(extra_name)] = extra;
  alert["id"] = id;
  alert["severity"] = severity;
  alert["title"] = title;
  return alert;
}

using K = ColumnKind;
// Each list serves twice: column_list makes the SELECT text from it and read_rows reads the result
// by it, so names, order and kinds stay in step. A new entry must name a real column and use an
// Opt kind where NULL can occur.
constexpr ColumnSpec kHistoryColumns[] = {{"created_at", K::Text}, {"id", K::Text},       {"ip_address", K::OptText},
                                          {"method", K::Text},     {"success", K::Flag},  {"user_agent", K::OptText}};
constexpr ColumnSpec kAlertColumns[] = {
    {"acknowledged_at", K::OptText}, {"acknowledged_by", K::OptText}, {"alert_type", K::Text},
    {"created_at", K::Text},         {"description", K::OptText},     {"id", K::Text},
    {"is_acknowledged", K::Flag},    {"is_resolved", K::Flag},        {"resolution_notes", K::OptText},
    {"resolved_at", K::OptText},     {"severity", K::Text},           {"source_entity_id", K::OptText},
    {"source_entity_type", K::OptText}, {"title", K::Text}};
constexpr ColumnSpec kRuleColumns[] = {{"created_at", K::Text}, {"id", K::Text},        {"is_active", K::Flag},
                                       {"rule_type", K::Text},  {"threshold", K::I32}, {"time_window_minutes", K::I32}};

}  // namespace

// Takes both values from a single time_t, so that the UTC text and the local time of day describe
// the same second. At 22:30:15 local time, local_seconds is 22 * 3600 + 30 * 60 + 15 = 81015.
ClockReading system_clock_reading() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  std::tm local{};
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return {buf, local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec};
}

// The insert names no created_at, so the stamp is left to the table. It has to come out in UTC and
// in the text form of ClockReading::utc for the windows of the check to work.
Result<Json> log_login_attempt(AppState& state, bool success, const std::string& method) {
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_CHECK((*db)->execute("INSERT INTO login_history (id, success, method) VALUES (?1, ?2, ?3)", core::uuid_v4(),
                              success ? 1 : 0, method));
  return Json(nullptr);
}

Result<Json> get_login_history(AppState& state, std::optional<std::int32_t> limit) {
  // An absent limit means 50 rows, while an explicit 0 is passed on and lists none.
  constexpr std::int32_t kDefaultLimit = 50;
  BRISEL_TRY(auto db, open_vault(state));
  // A negative limit lists every row (the database's rule for LIMIT). The
  // stamps count whole seconds, so attempts of one second are put newest
  // first by their insertion order.
  BRISEL_TRY(auto st, (*db)->prepare("SELECT " + column_list(kHistoryColumns) +
                                     " FROM login_history ORDER BY created_at DESC, rowid DESC LIMIT ?1"));
  st.bind(1, limit.value_or(kDefaultLimit));
  return read_rows(st, kHistoryColumns, StepFailure::Fails);
}

// Runs the rules independently, so one check can raise up to three alerts. Six failures within two
// minutes and no other attempts give failed_logins and rapid_logins, both with count 6. Earlier
// alerts are not looked up: another check inside the same window stores new ones. The answer is an
// array, empty when no rule matched.
Result<Json> check_login_anomalies(AppState& state, const SecurityClock& clock) {
  // The lock is held across all counts and inserts, so no attempt can be
  // recorded between the rules of one check.
  BRISEL_TRY(auto db, open_vault(state));
  db::Connection& conn = **db;
  // Read after the vault is open, so that a wait for the lock does not make the windows stale.
  const ClockReading now = clock();
  Json raised = Json::array();

  if (const auto failed = count_or_zero(conn, kCountFailedLastHour, now.utc); failed >= kFailedLoginThreshold) {
    BRISEL_TRY(Json a, raise_alert(conn, now.utc, "failed_logins", "high", "count", failed,
                                   fmt::format("{} fehlgeschlagene Anmeldeversuche in der letzten Stunde", failed),
                                   fmt::format("{} fehlgeschlagene Anmeldeversuche erkannt. Moeglicher "
                                               "Brute-Force-Angriff.",
                                               failed)));
    raised.push_back(std::move(a));
  }

  // The unusual hours wrap around midnight and therefore need an "or": 05:59:59 is 21599 and meets
  // the first test, 22:00:00 is 79200 and meets the second.
  const bool off_hours = now.local_seconds < kWorkdayStart || now.local_seconds >= kWorkdayEnd;
  // The time of the check decides, not the stamp of the login. During the workday the count query
  // is skipped.
  if (off_hours && count_or_zero(conn, kCountSuccessLast5Min, now.utc) > 0) {
    // Integer division keeps the whole hour: 81015 / 3600 gives 22.
    const std::int32_t hour = now.local_seconds / 3600;
    BRISEL_TRY(Json a, raise_alert(conn, now.utc, "unusual_hours", "medium", "hour", hour,
                                   fmt::format("Anmeldung zu ungewoehnlicher Uhrzeit ({}:00)", hour),
                                   "Erfolgreiche Anmeldung ausserhalb der normalen Arbeitszeiten (06:00-22:00)."));
    raised.push_back(std::move(a));
  }

  if (const auto all = count_or_zero(conn, kCountAllLast5Min, now.utc); all >= kRapidLoginThreshold) {
    BRISEL_TRY(Json a, raise_alert(conn, now.utc, "rapid_logins", "high", "count", all,
                                   fmt::format("{} Anmeldeversuche in 5 Minuten", all),
                                   fmt::format("{} Anmeldeversuche in den letzten 5 Minuten erkannt. Ungewoehnliche "
                                               "Aktivitaet.",
                                               all)));
    raised.push_back(std::move(a));
  }
  return raised;
}

Result<Json> get_security_alerts(AppState& state, std::optional<bool> acknowledged) {
  BRISEL_TRY(auto db, open_vault(state));
  std::string sql = "SELECT " + column_list(kAlertColumns) + " FROM security_alerts";
  if (acknowledged) sql += " WHERE is_acknowledged = ?1";
  sql += " ORDER BY created_at DESC";
  BRISEL_TRY(auto st, (*db)->prepare(sql));
  // Must follow the same condition as the WHERE clause above, since ?1 exists in the statement
  // only then.
  if (acknowledged) st.bind(1, *acknowledged ? 1 : 0);
  return read_rows(st, kAlertColumns, StepFailure::Fails);
}

// Acknowledging again sets acknowledged_at anew, unlike resolve_security_alert, which keeps the
// first time.
Result<Json> acknowledge_security_alert(AppState& state, const std::string& id) {
  {
    // The inner block ends the hold on the vault before audit_or_warn, which is handed the state
    // and not this connection. A failed update returns from inside the block and so leaves no
    // audit entry.
    BRISEL_TRY(auto db, open_vault(state));
    BRISEL_CHECK((*db)->execute(
        "UPDATE security_alerts SET is_acknowledged = 1, acknowledged_at = datetime('now') WHERE id = ?1", id));
  }
  audit_or_warn(state, kLogTarget, "acknowledged", "security_alert", id, "");
  return Json(nullptr);
}

// Sets resolution and acknowledgement in one statement, so the two cannot come apart halfway.
// Resolving again replaces resolved_at and the notes.
Result<Json> resolve_security_alert(AppState& state, const std::string& id, const std::optional<std::string>& notes) {
  {
    BRISEL_TRY(auto db, open_vault(state));
    // A resolved alert is always acknowledged; an earlier acknowledgement keeps its time.
    BRISEL_CHECK((*db)->execute("UPDATE security_alerts SET is_resolved = 1, resolved_at = datetime('now'),"
                                " resolution_notes = ?2, is_acknowledged = 1,"
                                " acknowledged_at = COALESCE(acknowledged_at, datetime('now')) WHERE id = ?1",
                                id, notes));
  }
  audit_or_warn(state, kLogTarget, "resolved", "security_alert", id, "");
  return Json(nullptr);
}

Result<Json> get_anomaly_rules(AppState& state) {
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_TRY(auto st, (*db)->prepare("SELECT " + column_list(kRuleColumns) +
                                     " FROM login_anomaly_rules ORDER BY created_at DESC"));
  return read_rows(st, kRuleColumns, StepFailure::Fails);
}

// Stores the rule as active and builds the answer from the values just written, not from a second
// query. That is why created_at is missing here, though get_anomaly_rules lists it.
Result<Json> create_anomaly_rule(AppState& state, const std::string& rule_type, std::int32_t threshold,
                                 std::optional<std::int32_t> time_window_minutes) {
  constexpr std::int32_t kDefaultWindow = 60;
  const std::string id = core::uuid_v4();
  const std::int32_t window = time_window_minutes.value_or(kDefaultWindow);
  {
    BRISEL_TRY(auto db, open_vault(state));
    BRISEL_CHECK((*db)->execute("INSERT INTO login_anomaly_rules (id, rule_type, threshold, time_window_minutes,"
                                " is_active) VALUES (?1, ?2, ?3, ?4, 1)",
                                id, rule_type, threshold, window));
  }
  audit_or_warn(state, kLogTarget, "created", "anomaly_rule", id, rule_type);
  Json j = Json::object();
  j["id"] = id;
  j["is_active"] = true;
  j["rule_type"] = rule_type;
  j["threshold"] = threshold;
  j["time_window_minutes"] = window;
  return j;
}

// Removes the row itself instead of clearing is_active. Alerts are not touched.
Result<Json> delete_anomaly_rule(AppState& state, const std::string& id) {
  {
    BRISEL_TRY(auto db, open_vault(state));
    BRISEL_CHECK((*db)->execute("DELETE FROM login_anomaly_rules WHERE id = ?1", id));
  }
  audit_or_warn(state, kLogTarget, "deleted", "anomaly_rule", id, "");
  return Json(nullptr);
}

// Handlers read their arguments first and return on the first that fails, so a malformed call does
// not reach the vault. Argument names such as ruleType belong to the callers and differ from the
// column names in the answers.
void register_anomaly_detection_commands(dispatch::Registry& r, SecurityClock clock) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("log_login_attempt", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(bool success, a.boolean("success"));
    BRISEL_TRY(auto method, a.text("method"));
    return log_login_attempt(ctx.app, success, method);
  });
  r.sync("get_login_history", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto limit, a.opt_i32("limit"));
    return get_login_history(ctx.app, limit);
  });
  // The closure must own the clock, because it is called after this function has returned and its
  // parameter is gone.
  r.sync("check_login_anomalies", [clock = std::move(clock)](Context& ctx, const ArgReader&) -> Result<Json> {
    return check_login_anomalies(ctx.app, clock);
  });
  r.sync("get_security_alerts", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto acknowledged, a.opt_boolean("acknowledged"));
    return get_security_alerts(ctx.app, acknowledged);
  });
  r.sync("acknowledge_security_alert", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return acknowledge_security_alert(ctx.app, id);
  });
  r.sync("resolve_security_alert", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto notes, a.opt_text("notes"));
    return resolve_security_alert(ctx.app, id, notes);
  });
  r.sync("get_anomaly_rules", [](Context& ctx, const ArgReader&) -> Result<Json> { return get_anomaly_rules(ctx.app); });
  r.sync("create_anomaly_rule", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto type, a.text("ruleType"));
    BRISEL_TRY(auto threshold, a.i32("threshold"));
    BRISEL_TRY(auto window, a.opt_i32("timeWindowMinutes"));
    return create_anomaly_rule(ctx.app, type, threshold, window);
  });
  r.sync("delete_anomaly_rule", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_anomaly_rule(ctx.app, id);
  });
}

void register_anomaly_detection_commands(dispatch::Registry& r) {
  // Passes the function itself and not a reading, so the time is taken anew at each check.
  register_anomaly_detection_commands(r, system_clock_reading);
}

}  // namespace brisel::commands
