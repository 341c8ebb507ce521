// The insights through the dispatcher on a real vault. The rules select with
// the database's own clock, which cannot be fixed, so the stored dates are
// computed from the real current time here (the local zone still fixed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "commands/insights/insights.hpp"
#include "json/answer_text.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Runs get_insights on a real vault and looks at the answer as a whole or by record. The tests
// insert rows with SQL, dated relative to today with day_text, because the rules compare stored
// dates with the database's clock. Dates are chosen some days away from a rule's limit where the
// exact limit is not the point.
class Insights : public RecordVault {
 protected:
  void SetUp() override {
    RecordVault::SetUp();
    // Comes after the base SetUp, so that no clock set there stays in force; day_text must count
    // from the same day as the database.
    dates::set_clock_for_tests({});
  }
  // Adds a credential of tenant t1. columns and values are pasted into the statement as they are,
  // so they must match in number and order, and texts need their own SQL quotes. With both empty,
  // the other columns keep their defaults.
  void credential(const std::string& id, const std::string& name, const std::string& columns,
                  const std::string& values) {
    sql("INSERT INTO credentials (id, tenant_id, name" + (columns.empty() ? "" : ", " + columns) + ") VALUES ('" +
        id + "', 't1', '" + name + "'" + (values.empty() ? "" : ", " + values) + ")");
  }
  Json list() { return ok("get_insights"); }
  // The insights of one record.
  Json about(const std::string& id) {
    // Runs the whole command again on each call and filters by id alone, so ids in a test have to
    // differ across credentials, licences and contracts. A record without insights gives an empty
    // array.
    Json out = Json::array();
    for (const auto& i : list())
      if (i["entity_id"] == id) out.push_back(i);
    return out;
  }
};

TEST_F(Insights, EmptyVaultAnswersEmptyList) { EXPECT_EQ(list(), Json::array()); }

TEST_F(Insights, PasswordStrengthAndAge) {
  // rotation_days defaults to 0; NULL and 30 leave the age to the calendar.
  credential("s39", "Schwach", "strength", "39");
  // 39 and 40 sit on either side of the limit: below 40 is weak, 40 itself is not.
  credential("s40", "Genug", "strength", "40");
  credential("snull", "Ohne", "strength", "NULL");
  // The three dates also differ in form, with a space, with a T and without a time, and the rule
  // must read them all.
  credential("a400", "Uralt", "password_changed_at", "'" + day_text(-400) + " 08:00:00'");
  credential("a200", "Alt", "password_changed_at", "'" + day_text(-200) + "T08:00:00'");
  credential("a80", "Neu", "password_changed_at", "'" + day_text(-80) + "'");
  credential("r30", "Rotiert", "password_changed_at, rotation_days", "'" + day_text(-400) + "', 30");
  credential("rnull", "Leer", "password_changed_at, rotation_days", "'" + day_text(-400) + "', NULL");

  const Json weak = about("s39");
  ASSERT_EQ(weak.size(), 1u);
  // Compared as a whole once, so that an added or missing member is noticed; the other insights
  // are checked by member.
  EXPECT_EQ(weak[0], Json::parse(R"({"category":"security","severity":"critical","title":"Schwaches Passwort: Schwach",
    "description":"Stärke nur 39/100. Sollte dringend geändert werden.","entity_type":"credential","entity_id":"s39",
    "tenant_id":"t1","tenant_name":"Kunde","action_hint":"Passwort-Generator nutzen"})"));
  // Sizes cannot be negative, so a sum of 0 means that neither record has an insight.
  EXPECT_EQ(about("s40").size() + about("snull").size(), 0u);

  const Json old = about("a400");
  ASSERT_EQ(old.size(), 1u);
  // The day count is cut to whole days, and the severity rises with it: 400 days is critical, 200
  // days further down a warning.
  EXPECT_EQ(old[0]["title"], "Passwort 400 Tage alt: Uralt");
  EXPECT_EQ(old[0]["severity"], "critical");
  EXPECT_EQ(old[0]["description"], "Passwort wurde seit über einem Jahr nicht geändert.");
  EXPECT_EQ(old[0]["action_hint"], "Rotations-Erinnerung aktivieren");
  const Json older = about("a200");
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0]["title"], "Passwort 200 Tage alt: Alt");
  EXPECT_EQ(older[0]["severity"], "warning");
  EXPECT_EQ(older[0]["description"], "Passwort ist älter als 90 Tage. Rotation empfohlen.");
  // 80 days is still within the 90 allowed. r30 and rnull are 400 days old like a400, so their
  // silence comes from rotation_days alone.
  EXPECT_EQ(about("a80").size() + about("r30").size() + about("rnull").size(), 0u);
}

TEST_F(Insights, LicencesContractsAndCost) {
  // l10 and l-free expire soon, l-far in 60 days is too far off to report, and the last two have
  // no expiry. The costs feed the yearly total checked at the end.
  sql("INSERT INTO licenses (id, tenant_id, software_name, expires_at, cost, cost_interval) VALUES "
      "('l10', 't1', 'Office', '" + day_text(10) + "', 99, NULL),"
      "('l-free', 't1', 'Gratis', '" + day_text(12) + "', NULL, NULL),"
      "('l-far', 't1', 'Später', '" + day_text(60) + "', 100, 'monthly'),"
      "('l-year', 't2', 'Jahr', NULL, 300, 'yearly'),"
      "('l-q', 't2', 'Quartal', NULL, 50, 'quarterly')");
  // The rule covers a window around today: 5 days past and today itself are reported, 40 days in
  // either direction are not.
  sql("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date) VALUES "
      "('c-5', 't1', 'Wartung', '" + day_text(-5) + "'), ('c0', 't1', 'Miete', '" + day_text(0) + "'),"
      "('c-40', 't1', 'Alt', '" + day_text(-40) + "'), ('c40', 't1', 'Fern', '" + day_text(40) + "')");

  EXPECT_EQ(about("l10")[0]["description"], "Ablauf am " + day_text(10) + " (99.00 EUR). Rechtzeitig verlängern.");
  EXPECT_EQ(about("l10")[0]["title"], "Lizenz läuft bald ab: Office");
  // Without a cost the amount in brackets is left out entirely, rather than shown as 0.00.
  EXPECT_EQ(about("l-free")[0]["description"], "Ablauf am " + day_text(12) + ". Rechtzeitig verlängern.");
  EXPECT_EQ(about("l-far").size(), 0u);

  const Json missed = about("c-5");
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(missed[0]["severity"], "critical");
  EXPECT_EQ(missed[0]["category"], "cost");
  EXPECT_EQ(missed[0]["description"], "Kündigungsfrist seit 5 Tagen verpasst!");
  const Json due = about("c0");
  // Day 0 still counts as due and not as missed, so it is a warning.
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0]["severity"], "warning");
  EXPECT_EQ(due[0]["description"], "Noch 0 Tage bis zur Kündigungsfrist.");
  EXPECT_EQ(about("c-40").size() + about("c40").size(), 0u);

  Json total;
  // The total belongs to no single licence, so it is recognised by its type together with a null
  // entity_id.
  for (const auto& i : list())
    if (i["entity_type"] == "license" && i["entity_id"].is_null()) total = i;
  // total starts as null and stays so if nothing matched. Stopping here matters, because indexing
  // a null Json by name would quietly turn it into an object.
  ASSERT_TRUE(total.is_object());
  // 100 a month gives 1200 and 300 a year makes 1500. The 99 without an interval and the quarterly
  // 50 add nothing.
  EXPECT_EQ(total["title"], "Lizenzkosten: 1500.00 EUR/Jahr");
  EXPECT_EQ(total["severity"], "info");
  EXPECT_TRUE(total["tenant_id"].is_string());
}

TEST_F(Insights, DuplicateLoginsArePairs) {
  // Three credentials with one login give 3 * 2 / 2 = 3 pairs, each reported once and not again in
  // reverse.
  for (const char* id : {"d1", "d2", "d3"})
    credential(id, "VPN", "url, username", "'https://vpn.kunde.de', 'admin'");
  // An empty URL is no login to share, so these two must not be paired although their names and
  // users agree.
  credential("e1", "Leer", "url, username", "'', 'admin'");
  credential("e2", "Leer", "url, username", "'', 'admin'");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& i : list())
    if (i["title"] == "Duplikat: VPN") pairs.emplace_back(i["entity_id"], i["description"]);
  ASSERT_EQ(pairs.size(), 3u);
  // Both names are the same because both credentials belong to t1. The escapes are the UTF-8 bytes
  // of the low opening quotation mark.
  EXPECT_EQ(pairs[0].second,
            "Gleicher User + URL bei \xE2\x80\x9E"
            "Kunde\" und \xE2\x80\x9E"
            "Kunde\". Falls identisch, eines davon löschen.");
  EXPECT_EQ(about("e1").size(), 0u);
}

// The login index changes how the pairs are found, never which ten are
// answered or their order: the answer is compared with the one the same
// vault gives without the index, over logins shared by many credentials of
// several tenants (one of them missing), empty and missing URLs and user names.
TEST_F(Insights, DuplicatePairsAreTheSameWithAndWithoutTheLoginIndex) {
  // Needed because tx is no tenant in the database, and its credentials could not be inserted
  // otherwise.
  sql("PRAGMA foreign_keys = OFF");
  // Few values over 300 rows force many shared logins. The two spellings that differ just in case
  // show whether both ways of finding pairs compare text alike. NULL is a marker that is written
  // without quotes further down.
  const char* urls[] = {"https://a.de", "https://b.de", "https://c.de", "", "NULL", "https://A.de", "x"};
  const char* users[] = {"'admin'", "'root'", "NULL", "'Admin'", "''"};
  const char* tenants[] = {"t1", "t2", "tx"};
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    sql("DELETE FROM credentials");
    // std::mt19937 gives the same numbers for a seed on each run, so a failure can be repeated
    // with the seed named in the trace.
    std::mt19937 pick(seed);
    for (int i = 0; i < 300; ++i) {
      const std::string url = urls[pick() % 7];
      char id[17];
      // Two numbers of 8 hex digits and the closing null fill the 17 bytes. Random ids keep the
      // order by id unlike the order of insertion.
      std::snprintf(id, sizeof id, "%08x%08x", static_cast<unsigned>(pick()), static_cast<unsigned>(pick()));
      sql(std::string("INSERT INTO credentials (id, tenant_id, name, url, username) VALUES ('") + id + "', '" +
          tenants[pick() % 3] + "', 'Zugang " + std::to_string(i) + "', " + (url == "NULL" ? url : "'" + url + "'") +
          ", " + users[pick() % 5] + ")");
    }
    const Json with_index = list();
    std::size_t pairs = 0;
    // Adds 1 for a title that matches and 0 otherwise.
    for (const auto& i : with_index) pairs += i["title"].get<std::string>().starts_with("Duplikat: ");
    // Far more than ten pairs exist, so the limit applies; without that, a different choice of ten
    // could not be seen.
    EXPECT_EQ(pairs, 10u);
    sql("DROP INDEX idx_credentials_login");
    EXPECT_EQ(list(), with_index);
    // Put back for the next seed, whose first answer would otherwise also be made without the
    // index.
    sql("CREATE INDEX idx_credentials_login ON credentials(url, username, id)");
  }
}

TEST_F(Insights, CriticalThenWarningThenInfoEachInRuleOrder) {
  // The rows are inserted in an order unlike the expected one, so the result cannot come from
  // insertion order.
  sql("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date) VALUES ('c-5', 't1', 'Wartung', '" +
      day_text(-5) + "')");
  credential("idle", "Ruhend", "last_used", "'" + day_text(-200) + "'");
  credential("old", "Uralt", "password_changed_at", "'" + day_text(-400) + "'");
  credential("warn", "Alt", "password_changed_at", "'" + day_text(-200) + "'");
  credential("weak", "Schwach", "strength", "10");
  std::vector<std::string> order;
  for (const auto& i : list()) order.push_back(i["entity_id"]);
  // weak, old and c-5 are all critical and follow the order of their rules: strength, age,
  // cancellation. The warning comes next and the idle credential, which is just info, last.
  EXPECT_EQ(order, (std::vector<std::string>{"weak", "old", "c-5", "warn", "idle"}));
}

// The weak, old and idle rules read the credentials in one pass; each
// rule's insights are the rows, in the order, that its own statement gives
// over tenants whose credentials interleave.
TEST_F(Insights, CredentialRulesMatchOneStatementEach) {
  // The tenants share one name, so sorting by tenant name could not settle the order.
  for (int t = 1; t <= 3; ++t) sql("INSERT INTO tenants (id, name) VALUES ('o" + std::to_string(t) + "', 'Kunde')");
  // The values lie on both sides of the limits: 39 and 40 for strength, 91 and 80 days for age,
  // 181 and 100 days for use.
  const int kStrength[] = {10, 39, 40, 70};
  const int kChanged[] = {-400, -200, -80, -91, 0};
  const int kUsed[] = {-300, -181, -100, 0};
  // The NULLs recur every 7, 6 and 9 rows and the values every 4 or 5, so the rules select
  // overlapping but different sets of rows. Neighbouring rows go to different tenants.
  for (int i = 0; i < 120; ++i) {
    const std::string changed = i % 7 == 0 ? "NULL" : "'" + day_text(kChanged[i % 5]) + " 08:00:00'";
    const std::string used = i % 6 == 0 ? "NULL" : "'" + day_text(kUsed[i % 4]) + "'";
    // Ids count down from c1000 to c881 while rows are added, so an order by id differs from the
    // order of insertion.
    sql("INSERT INTO credentials (id, tenant_id, name, strength, password_changed_at, rotation_days, last_used) "
        "VALUES ('c" +
        std::to_string(1000 - i) + "', '" + (i % 4 ? "o" + std::to_string(i % 4) : "t1") + "', 'Zugang " +
        std::to_string(i) + "', " + (i % 9 == 0 ? "NULL" : std::to_string(kStrength[i % 4])) + ", " + changed + ", " +
        (i % 10 == 0 ? "30" : "0") + ", " + used + ")");
  }
  auto ids_of = [&](const std::string& where) {
    std::vector<std::string> ids;
    auto st = conn().prepare("SELECT c.id FROM credentials c JOIN tenants t ON c.tenant_id = t.id WHERE " + where);
    // EXPECT and an explicit return, because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(st);
    if (!st) return ids;
    // Stops at the end of the rows or at a failed step.
    for (auto row = st->step(); row && *row; row = st->step()) ids.push_back(*st->column_text(0));
    return ids;
  };
  // One plain statement for each rule, used as the reference. The position in this array is also
  // the index into kTitles and seen.
  const std::vector<std::string> rules[] = {
      ids_of("c.strength IS NOT NULL AND c.strength < 40"),
      ids_of("c.password_changed_at IS NOT NULL AND c.rotation_days = 0 AND julianday('now') - "
             "julianday(c.password_changed_at) > 90"),
      ids_of("c.last_used IS NOT NULL AND julianday('now') - julianday(c.last_used) > 180")};
  // Insights are assigned to rules by how their title starts. No entry is the beginning of
  // another, so at most one can match.
  const std::string_view kTitles[] = {"Schwaches Passwort: ", "Passwort ", "Unbenutzt seit "};
  std::vector<std::string> seen[3];
  const Json all = list();
  for (const auto& i : all) {
    const std::string title = i["title"];
    for (int r = 2; r >= 0; --r)
      if (title.starts_with(kTitles[r])) {
        seen[r].push_back(i["entity_id"]);
        break;
      }
  }
  for (int r = 0; r < 3; ++r) {
    // An empty reference would make the comparisons below pass without testing anything.
    EXPECT_FALSE(rules[r].empty());
    // The answer orders by severity; within one severity each rule keeps its rows' order.
    std::vector<std::string> expected;
    // Severity is the outer loop and the rule's rows the inner one. For the age rule this puts all
    // the critical rows, such as those of 400 days, before the warnings, even where they alternate
    // in the table.
    for (const std::string severity : {"critical", "warning", "info"})
      for (const auto& id : rules[r])
        for (const auto& i : all)
          if (i["entity_id"] == id && i["severity"] == severity && std::string(i["title"]).starts_with(kTitles[r]))
            expected.push_back(id);
    EXPECT_EQ(seen[r], expected) << "rule " << r;
    // expected is picked from the answer itself, so an insight missing there would be missing from
    // both sides. Comparing the sorted ids with the plain statement catches that.
    std::vector<std::string> sorted_seen = seen[r], sorted_rule = rules[r];
    std::sort(sorted_seen.begin(), sorted_seen.end());
    std::sort(sorted_rule.begin(), sorted_rule.end());
    EXPECT_EQ(sorted_seen, sorted_rule) << "rule " << r;
  }
}

TEST_F(Insights, UnreadableRowsAreSkippedAndMissingTablesFail) {
  credential("weak", "Schwach", "strength", "10");
  credential("odd", "Komisch", "strength", "12.5");  // selected, but no integer
  // The cost is a text that cannot be read as a number. The licence would otherwise be reported,
  // as it expires in 5 days.
  sql("INSERT INTO licenses (id, tenant_id, software_name, expires_at, cost) VALUES ('l-bad', 't1', 'Kaputt', '" +
      day_text(5) + "', 'teuer')");
  // A bad row costs just its own insight; the credential beside it is still answered.
  EXPECT_EQ(about("weak").size(), 1u);
  EXPECT_EQ(about("odd").size(), 0u);
  EXPECT_EQ(about("l-bad").size(), 0u);
  // A missing table is different from a bad row: the whole command fails and no partial list is
  // returned.
  sql("DROP TABLE contracts");
  EXPECT_EQ(err("get_insights"), "no such table: contracts");
}

// The answer is sent as text written insight by insight: byte for byte the
// dump of the insights' objects, with texts that need escaping or are no
// valid UTF-8 and the members that are null.
TEST_F(Insights, AnswerTextIsTheDumpOfTheInsightObjects) {
  // Collects a quote, a backslash, a newline, a control character, a valid umlaut and, at the end,
  // a byte pair that is no UTF-8.
  const std::string name = "Zitat \" \\ Zeile\n\x01 Gerät kaputt \xC3\x28";
  const std::string tenant = "Kunde \xFF \"Ä\"";
  // The texts are bound as parameters, so their quotes and broken bytes reach the table unchanged.
  // The tenant id holds a single backslash, which SQL does not treat specially.
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('t\\9', ?1)", tenant));
  ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name, strength) VALUES (?1, 't\\9', ?2, 10)",
                             "c\"1", name));
  const std::string expires = day_text(5);
  ASSERT_TRUE(
      conn().execute("INSERT INTO licenses (id, tenant_id, software_name, expires_at, cost, cost_interval) "
                     "VALUES ('l\\1', 't\\9', ?1, ?2, 10, 'monthly')",
                     name, expires));
  // Builds one expected object. Json keeps the order of its members, so the order here is part of
  // the bytes compared. An absent id becomes a JSON null and makes the type license, as in the
  // cost total.
  auto insight = [&tenant](const char* category, const char* severity, const std::string& title,
                           const std::string& description, const std::optional<std::string>& id, const char* hint) {
    return Json{{"category", category},
                {"severity", severity},
                {"title", title},
                {"description", description},
                {"entity_type", id ? "credential" : "license"},
                {"entity_id", id ? Json(*id) : Json(nullptr)},
                {"tenant_id", "t\\9"},
                {"tenant_name", tenant},
                {"action_hint", hint}};
  };
  Json expected = Json::array();
  expected.push_back(insight("security", "critical", "Schwaches Passwort: " + name,
                             "Stärke nur 10/100. Sollte dringend geändert werden.", "c\"1",
                             "Passwort-Generator nutzen"));
  Json licence = insight("maintenance", "warning", "Lizenz läuft bald ab: " + name,
                         "Ablauf am " + expires + " (10.00 EUR). Rechtzeitig verlängern.", "l\\1", "Lizenz verlängern");
  // This licence does have an id, for which the helper assumes a credential.
  licence["entity_type"] = "license";
  expected.push_back(licence);
  // 10 a month makes 120.00 a year.
  expected.push_back(insight("cost", "info", "Lizenzkosten: 120.00 EUR/Jahr",
                             "Gesamtkosten aller aktiven Lizenzen über alle Mandanten.", std::nullopt,
                             "Einsparpotential prüfen"));
  // Calls the command directly, because ok() hands back parsed Json and the exact text is what
  // counts here.
  auto answer = commands::get_insights(app_);
  ASSERT_TRUE(answer) << answer.error();
  // Compact, with non-ASCII letters left as they are. The replace handler writes the replacement
  // character for broken bytes, where the default would throw.
  EXPECT_EQ(answer_text(*answer), expected.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace brisel::test
