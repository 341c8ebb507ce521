// get_risk_dashboard through the dispatcher on a real vault; today is
// 14 December 2026 (local date).
#include "commands/risk/dashboard.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Checks the risk dashboard's JSON reply against a vault whose rows the tests insert by hand with
// plain SQL. The insert helpers take the values a rule depends on and fill in the rest, and
// findings() flattens a reply into one string per finding, so a test compares whole lists, order
// included. Rows stay until clear_records() runs, so a test with several scenarios has to empty
// the tables between them. Due dates come from day_text(), which counts days from the fixed today.
class Dashboard : public RecordVault {
 protected:
  Json dashboard(const std::string& tenant = "t1") { return ok("get_risk_dashboard", args({{"tenantId", tenant}})); }
  // Each finding as "risk_name|description|severity|level|source_type|source_id".
  std::vector<std::string> findings(const std::string& tenant = "t1") {
    std::vector<std::string> out;
    // The reply needs a name because the loop refers into it: before C++23, looping over
    // dashboard(tenant)["auto_risks"] directly would destroy the reply before the first pass.
    const Json d = dashboard(tenant);
    for (const auto& a : d["auto_risks"]) {
      out.push_back(a["risk_name"].get<std::string>() + "|" + a["description"].get<std::string>() + "|" +
                    std::to_string(a["severity"].get<int>()) + "|" + a["level"].get<std::string>() + "|" +
                    a["source_type"].get<std::string>() + "|" + a["source_id"].get<std::string>());
    }
    return out;
  }
  void clear_records() {
    // backup_solutions names its host in infra_id, so it is emptied before infrastructure and no
    // row points at a deleted host in between.
    for (const char* t :
         {"backup_solutions", "credentials", "licenses", "contracts", "infrastructure", "risk_assessments"}) {
      sql(std::string("DELETE FROM ") + t);
    }
  }
  // A credential with a password; `otp` adds a one-time secret.
  void credential(const std::string& id, const std::optional<std::string>& changed, bool otp = true) {
    // The findings depend on which of these columns are NULL, so a one-byte blob is enough for the
    // password and the one-time secret.
    sql("INSERT INTO credentials (id, tenant_id, name, password_encrypted, otp_secret_encrypted, password_changed_at) "
        "VALUES ('" +
        id + "', 't1', 'Login " + id + "', x'01', " + (otp ? "x'02'" : "NULL") + ", " +
        (changed ? "'" + *changed + "'" : "NULL") + ")");
  }
  void license(const std::string& id, const std::string& expires) {
    sql("INSERT INTO licenses (id, tenant_id, software_name, expires_at) VALUES ('" + id + "', 't1', 'Office', '" +
        expires + "')");
  }
  void infra(const std::string& id, const std::string& tenant = "t1", const std::string& expires = "") {
    // The id "c" gets a NULL type, which gives the coverage test an item whose type must come out
    // as JSON null. An empty expiry is stored as NULL.
    sql("INSERT INTO infrastructure (id, tenant_id, name, type, expires_at) VALUES ('" + id + "', '" + tenant +
        "', 'Host " + id + "', " + (id == "c" ? "NULL" : "'server'") + ", " +
        (expires.empty() ? "NULL" : "'" + expires + "'") + ")");
  }
  void backup(const std::string& id, const std::string& tenant, const std::string& infra_id) {
    sql("INSERT INTO backup_solutions (id, tenant_id, infra_id, name) VALUES ('" + id + "', '" + tenant + "', '" +
        infra_id + "', 'B')");
  }
  void risk(const std::string& id, const std::string& probability, const std::string& impact) {
    // Both values go into the SQL unquoted, so a caller can pass 2 for a number or 'x' with its
    // own quotes for a text.
    sql("INSERT INTO risk_assessments (id, tenant_id, category, risk_name, probability, impact) VALUES ('" + id +
        "', 't1', 'it', 'R', " + probability + ", " + impact + ")");
  }
};

TEST_F(Dashboard, AnEmptyTenantByteForByte) {
  const std::string kEmpty =
      R"({"overall_score":0.0,"total_risks":0,"critical_count":0,"high_count":0,"medium_count":0,"low_count":0,)"
      R"("backup_coverage_percent":100.0,"auto_risks":[],"unprotected_infra":[]})";
  EXPECT_EQ(dashboard().dump(), kEmpty);
  EXPECT_EQ(dashboard("nobody").dump(), kEmpty);
  // An item of t2 must not show up for t1. Coverage stays at 100.0 because t1 still has no
  // infrastructure to cover.
  infra("x", "t2");
  EXPECT_EQ(dashboard().dump(), kEmpty);
}

TEST_F(Dashboard, FindingsOnTheFixedClock) {
  struct Case {
    // Run by the loop below and not while the table is built, so every case starts from emptied
    // tables.
    std::function<void()> records;
    std::vector<std::string> found;
  };
  // The dates sit on both sides of the limits. A password changed 365 days ago gives nothing, 366
  // days is reported; a licence with 29 or 0 days left is running out, one with 30 is not.
  // 31.12.2023 is read as day, month, year: up to 31.12.2026 it is 366 + 365 + 365 = 1096 days,
  // less 17 makes 1079.
  const std::vector<Case> cases = {
      {[&] { credential("p", day_text(-365)); }, {}},
      {[&] { credential("p", day_text(-366)); },
       {"Passwort veraltet|Login p: Passwort seit >365 Tagen nicht geändert|15|orange|credential|p"}},
      {[&] { credential("p", "15.12.2025 00:00"); }, {}},  // no date read
      {[&] { credential("p", std::nullopt); }, {}},
      // Without a one-time secret: a password is needed for the finding.
      {[&] {
         credential("p", std::nullopt, false);
         sql("INSERT INTO credentials (id, tenant_id, name) VALUES ('np', 't1', 'Ohne Passwort')");
       },
       {"No 2FA|Login p: Kein 2FA konfiguriert|6|yellow|credential|p"}},
      {[&] { license("l", day_text(29)); }, {"Lizenz läuft bald ab|Office: läuft in 29 Tagen ab|15|orange|license|l"}},
      {[&] { license("l", day_text(0)); }, {"Lizenz läuft bald ab|Office: läuft in 0 Tagen ab|15|orange|license|l"}},
      {[&] { license("l", day_text(30)); }, {}},
      {[&] { license("l", day_text(-1)); }, {"Lizenz abgelaufen|Office: seit 1 Tagen abgelaufen|20|red|license|l"}},
      {[&] { license("l", "31.12.2023"); }, {"Lizenz abgelaufen|Office: seit 1079 Tagen abgelaufen|20|red|license|l"}},
      {[&] { license("l", "2023-12-31T00:00:00Z"); }, {}},
      {[&] {
         // k1's date was yesterday and k2's is today, so a deadline counts as missed only when its
         // day is over.
         sql("INSERT INTO contracts (id, tenant_id, title, next_cancellation_date) VALUES "
             "('k1', 't1', 'Wartung', '" +
             day_text(-1) + "'), ('k2', 't1', 'Miete', '" + day_text(0) + "')");
       },
       {"Kündigungsfrist verpasst|Wartung: Kündigungsfrist bereits verstrichen|15|orange|contract|k1"}},
      {[&] {
         infra("a", "t1", day_text(-1));
         infra("b", "t1", day_text(0));
         // With both hosts backed up, no missing-backup finding appears, and the expiry date alone
         // decides. Host b expires today and is not reported yet.
         backup("ba", "t1", "a");
         backup("bb", "t1", "b");
       },
       {"Zertifikat/Domain abgelaufen|Host a: Ablaufdatum überschritten|20|red|infrastructure|a"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    clear_records();
    cases[i].records();
    EXPECT_EQ(findings(), cases[i].found) << "case " << i;
  }
}

TEST_F(Dashboard, CoverageAndUnprotectedItems) {
  infra("a");
  infra("b");
  infra("c");
  // Two solutions for the same host count once: one covered host out of three is 33.3, not 66.7.
  backup("b1", "t1", "b");
  backup("b2", "t1", "b");
  const Json d = dashboard();
  EXPECT_EQ(d["backup_coverage_percent"].dump(), "33.3");
  EXPECT_EQ(d["unprotected_infra"].dump(),
            R"([{"id":"a","name":"Host a","type":"server"},{"id":"c","name":"Host c","type":null}])");
  EXPECT_EQ(findings(), (std::vector<std::string>{
                            "No backup configured|Host a: Keine Backup-Lösung hinterlegt|20|red|infrastructure|a",
                            "No backup configured|Host c: Keine Backup-Lösung hinterlegt|20|red|infrastructure|c"}));
  EXPECT_EQ(d["critical_count"], 2);
  EXPECT_EQ(d["overall_score"].dump(), "10.0");

  // Another tenant's solution protects the item but does not raise this
  // tenant's coverage; this tenant's solution for another tenant's item does.
  backup("b3", "t2", "a");
  const Json e = dashboard();
  EXPECT_EQ(e["backup_coverage_percent"].dump(), "33.3");
  EXPECT_EQ(e["unprotected_infra"].size(), 1u);
  infra("x", "t2");
  backup("b4", "t1", "x");
  backup("b5", "t1", "c");
  backup("b6", "t1", "a");
  // The solutions of t1 now name four different hosts, b, x, c and a, while t1 owns three: 4 / 3
  // gives 133.3, and the value is not cut off at 100.
  EXPECT_EQ(dashboard()["backup_coverage_percent"].dump(), "133.3");
}

TEST_F(Dashboard, ScoresBucketsAndOrder) {
  license("l", day_text(-1));
  // The stored risk scores 2 * 2 = 4 and is low; the expired licence is critical. The expected 5.5
  // is the mean of 10 and 1, in line with the 10.0 that two critical findings alone give above.
  risk("r1", "2", "2");
  Json d = dashboard();
  EXPECT_EQ(d["critical_count"], 1);
  EXPECT_EQ(d["low_count"], 1);
  EXPECT_EQ(d["total_risks"], 2);
  EXPECT_EQ(d["overall_score"].dump(), "5.5");

  clear_records();
  risk("r1", "5", "6");    // 30: above the scale, low
  risk("r2", "3", "3");    // medium
  risk("r3", "2", "5");    // high
  // The text probability takes r4 out of the counts altogether, so three risks remain: 9 is
  // medium, 10 is high and 30 is low.
  risk("r4", "'x'", "3");  // not read
  d = dashboard();
  EXPECT_EQ(std::vector<Json>({d["critical_count"], d["high_count"], d["medium_count"], d["low_count"]}),
            std::vector<Json>({0, 1, 1, 1}));
  EXPECT_EQ(d["overall_score"].dump(), "4.0");
  // Stored assessments enter the counts and the score but are never listed as automatic findings.
  EXPECT_EQ(d["auto_risks"], Json::array());

  // Severities 20, 15, 6 whatever the kind; equal ones in collection order.
  clear_records();
  // This one credential yields two findings, 15 for the old password and 6 for the missing
  // one-time secret, and the sort pulls them apart. Host z is inserted before licence l, yet l
  // comes first among the 20s: collection order goes by kind, not by insertion.
  credential("p", day_text(-400), false);
  infra("z");
  license("l", day_text(-2));
  license("m", day_text(5));
  std::vector<std::string> order;
  const Json mixed = dashboard();
  for (const auto& a : mixed["auto_risks"])
    order.push_back(a["source_id"].get<std::string>() + ":" + std::to_string(a["severity"].get<int>()));
  EXPECT_EQ(order, (std::vector<std::string>{"l:20", "z:20", "p:15", "m:15", "p:6"}));
}

TEST_F(Dashboard, AFailingCountIsTheAnswerNotFullCoverage) {
  // With the table gone the count itself fails. The error must reach the caller, since an empty
  // tenant's 100.0 would look like full coverage.
  sql("ALTER TABLE infrastructure RENAME TO infrastructure_gone");
  EXPECT_EQ(err("get_risk_dashboard", args({{"tenantId", "t1"}})), "no such table: infrastructure");
}

TEST_F(Dashboard, BothCoverageLookupsAgree) {
  infra("a");
  infra("b");
  // The only solution belongs to t2, so both lookups must accept another tenant's backup for host
  // a and leave just b unprotected.
  backup("b1", "t2", "a");
  license("l", day_text(-1));
  auto set = commands::compute_risk_dashboard(conn(), "t1", commands::CoverageLookup::CoveredSet);
  auto per_item = commands::compute_risk_dashboard(conn(), "t1", commands::CoverageLookup::CountPerItem);
  // Both results are checked before they are dereferenced below.
  ASSERT_TRUE(set && per_item);
  EXPECT_EQ(commands::to_json(*set), commands::to_json(*per_item));
  EXPECT_EQ(set->unprotected_infra.size(), 1u);
}

TEST_F(Dashboard, NeedsAnOpenVaultButNoFieldKey) {
  infra("a");
  // Without the field key the dashboard still answers; only the closed database below turns it
  // into an error.
  drop_field_key();
  EXPECT_EQ(dashboard()["unprotected_infra"].size(), 1u);
  close_vault();
  EXPECT_EQ(err("get_risk_dashboard", args({{"tenantId", "t1"}})), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
