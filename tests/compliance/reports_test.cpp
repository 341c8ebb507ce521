// Compliance reports through the dispatcher: the tallies of the three control
// lists and the generic assessment, what is stored and audited, and the reads.
#include <ctime>

#include "compliance_vault.hpp"

namespace brisel::test {
namespace {

// Generates reports and boils them down to short strings, so that a test can compare a whole
// report at once. The time stamp is frozen by the base class, which makes titles and periods
// predictable.
class ComplianceReports : public ComplianceVault {
 protected:
  // Without a tenant the member tenantId is left out altogether, which asks for a vault-wide
  // report.
  Json generate(const std::string& standard, const std::optional<std::string>& tenant = std::nullopt) {
    Json a = args({{"standard", standard}});
    if (tenant) a["tenantId"] = *tenant;
    return ok("generate_compliance_report", a);
  }
  // The stored report of a detail read, its controls left out.
  static Json without_controls(Json detail) {
    // Takes the detail by value, so erasing the controls leaves the caller's copy alone. What
    // remains can be compared with the answer of generate, which has no controls.
    EXPECT_TRUE(detail["controls"].is_array());
    detail.erase("controls");
    return detail;
  }
  // "control_id status evidence" of each control of a detail read.
  std::vector<std::string> controls(const Json& report) {
    // Reads the report back by its id, because the answer of generate does not list the controls.
    // The strings therefore show what was stored, in the stored order.
    std::vector<std::string> out;
    const Json detail = ok("get_compliance_report", args({{"id", report["id"]}}));
    for (const auto& c : detail["controls"])
      out.push_back(fmt::format("{} {} {}", c["control_id"].get<std::string>(), c["status"].get<std::string>(),
                                c["evidence"].get<std::string>()));
    return out;
  }
  // "fulfilled/partial/gap total score".
  static std::string tally(const Json& r) {
    // For example "5/2/1 8 62": five fulfilled, two partial and one gap make eight controls, and
    // 500 / 8 is cut to 62.
    return fmt::format("{}/{}/{} {} {}", r["fulfilled_controls"].get<int>(), r["partial_controls"].get<int>(),
                       r["gap_controls"].get<int>(), r["total_controls"].get<int>(), r["score_percent"].get<int>());
  }
};

// Fixture rows, as SQL.
const std::string kVendor = "INSERT INTO vendors (id, name) VALUES ('v1', 'Lieferant')";
// Belongs to the tenant t1, like the infrastructure row below, so it counts in a report for t1.
// The vendor above has no tenant.
const std::string kBackup = "INSERT INTO backup_solutions (id, tenant_id, name) VALUES ('b1', 't1', 'NAS')";
const std::string kInfra =
    "INSERT INTO infrastructure (id, tenant_id, type, name) VALUES ('i1', 't1', 'server', 'srv')";
// With 0 the runbook exists but is inactive, which lets a case show that an inactive runbook does
// not fulfil a control.
std::string runbook(int active) {
  return "INSERT INTO incident_runbooks (id, name, incident_type, is_active) VALUES ('rb', 'R', 'malware', " +
         std::to_string(active) + ")";
}
// The unpatched rows come first: vulnerabilities(1, 2) makes vu0 and vu1 unpatched and vu2
// patched, all for t1. At least one row is needed, since VALUES with nothing after it is no valid
// SQL.
std::string vulnerabilities(int patched, int unpatched) {
  std::string values;
  for (int i = 0; i < patched + unpatched; ++i)
    values += fmt::format("{}('vu{}', 't1', 'S', '{}')", i ? ", " : "", i, i < unpatched ? "unpatched" : "patched");
  return "INSERT INTO vulnerabilities (id, tenant_id, software_name, patch_status) VALUES " + values;
}

TEST_F(ComplianceReports, TalliesFollowTheRegisters) {
  // The fixture holds SQL statements run before the report is made. The findings are the texts of
  // the controls that are not fulfilled, one to a line in catalogue order, or a fixed sentence
  // when there are none.
  struct Case {
    const char* name;
    const char* standard;
    std::optional<std::string> tenant;
    std::vector<std::string> fixture;
    const char* tally;
    const char* findings;
  };
  // Without a tenant its checks count as fulfilled, hence 7 of 8 for ISO 27001 with no records at
  // all. With t1 the missing backup is a gap and missing infrastructure is partial. In the
  // password case c1 to c4 count, while c5 has no date, c6 is fresh and c7 belongs to t2. Having
  // no vulnerabilities passes ISO 27001 but is partial in ISO 27032. A standard that matches no
  // catalogue name exactly gets the generic report with one fulfilled control.
  const Case cases[] = {
      {"27001 vault-wide, no vendors",
       "ISO 27001",
       std::nullopt,
       {},
       "7/1/0 8 87",
       "A.5.19: Keine Lieferanten dokumentiert"},
      {"27001 for a tenant with no records",
       "ISO 27001",
       "t1",
       {},
       "5/2/1 8 62",
       "A.8.13: Keine Backup-Loesungen konfiguriert\nA.8.9: Keine Infrastruktur dokumentiert\n"
       "A.5.19: Keine Lieferanten dokumentiert"},
      {"27001 with four old passwords",
       "ISO 27001",
       "t1",
       {"INSERT INTO credentials (id, tenant_id, name, password_changed_at) VALUES "
        "('c1', 't1', 'a', '2020-01-01 00:00:00'), ('c2', 't1', 'b', '2021-05-01'), "
        "('c3', 't1', 'c', '2019-01-01'), ('c4', 't1', 'd', '2022-02-02'), "
        "('c5', 't1', 'e', NULL), ('c6', 't1', 'f', datetime('now')), ('c7', 't2', 'g', '2020-01-01')"},
       "4/3/1 8 50",
       "A.8.13: Keine Backup-Loesungen konfiguriert\nA.8.9: Keine Infrastruktur dokumentiert\n"
       "A.5.17: 4 Passwoerter aelter als 365 Tage\nA.5.19: Keine Lieferanten dokumentiert"},
      {"27001 with every check passing",
       "ISO 27001",
       "t1",
       {kVendor, kBackup, kInfra, vulnerabilities(1, 0)},
       "8/0/0 8 100",
       "No deviations found"},
      {"27001 unpatched is a gap",
       "ISO 27001",
       "t1",
       {kVendor, kBackup, kInfra, vulnerabilities(0, 3)},
       "7/0/1 8 87",
       "A.8.8: 3 ungepatchte Schwachstellen"},
      {"22301 in an empty vault",
       "ISO 22301",
       std::nullopt,
       {},
       "2/2/1 5 40",
       "8.5: Keine erfolgreichen DR-Tests dokumentiert\n8.4: Keine aktiven Incident-Runbooks vorhanden\n"
       "10.1: Kein Change-Management-Prozess dokumentiert"},
      {"22301 with a DR test recorded as success",
       "ISO 22301",
       std::nullopt,
       {"INSERT INTO dr_tests (id, result) VALUES ('d1', 'success'), ('d2', 'failed')"},
       "3/1/1 5 60",
       "8.4: Keine aktiven Incident-Runbooks vorhanden\n10.1: Kein Change-Management-Prozess dokumentiert"},
      {"22301 with a DR test recorded as passed",
       "ISO 22301",
       std::nullopt,
       {"INSERT INTO dr_tests (id, result) VALUES ('d1', 'passed')"},
       "3/1/1 5 60",
       "8.4: Keine aktiven Incident-Runbooks vorhanden\n10.1: Kein Change-Management-Prozess dokumentiert"},
      {"27032 without vulnerabilities and runbooks",
       "ISO 27032",
       "t1",
       {runbook(0)},
       "2/1/1 4 50",
       "Vulnerability Management: Kein Tracking aktiv\nIncident Response: Keine Runbooks konfiguriert"},
      {"27032 with two of three unpatched and a runbook",
       "ISO 27032",
       "t1",
       {vulnerabilities(1, 2), runbook(1)},
       "3/1/0 4 75",
       "Vulnerability Management: 2 ungepatchte Schwachstellen"},
      {"lower case is no catalogue",
       "iso 27001",
       "t1",
       {},
       "1/0/0 1 100",
       "Generische Bewertung — detaillierte Analyse erfordert manuelle Pruefung"},
      {"a trailing blank is no catalogue",
       "ISO 27001 ",
       std::nullopt,
       {},
       "1/0/0 1 100",
       "Generische Bewertung — detaillierte Analyse erfordert manuelle Pruefung"},
      {"an empty standard",
       "",
       std::nullopt,
       {},
       "1/0/0 1 100",
       "Generische Bewertung — detaillierte Analyse erfordert manuelle Pruefung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one vault, so the tables that the checks read are emptied first; otherwise a
    // vendor from one case would fulfil A.5.19 in the next.
    for (const char* table : {"vendors", "backup_solutions", "infrastructure", "credentials", "vulnerabilities",
                              "dr_tests", "incident_runbooks"})
      sql(std::string("DELETE FROM ") + table);
    for (const auto& row : c.fixture) sql(row);
    const Json r = generate(c.standard, c.tenant);
    EXPECT_EQ(tally(r), c.tally);
    EXPECT_EQ(r["findings"], c.findings);
    // The standard comes back exactly as given, including the trailing blank and the empty text,
    // although neither selects a catalogue.
    EXPECT_EQ(r["standard"], c.standard);
    // A vault-wide report has a null tenant, not an empty text.
    EXPECT_EQ(r["tenant_id"], c.tenant ? Json(*c.tenant) : Json(nullptr));
  }
}

TEST_F(ComplianceReports, TheStoredReportIsTheAnswerAndIsAudited) {
  const Json r = generate("ISO 27001");
  // The controls are not among the members; they come with the detail read alone.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"id", "tenant_id", "standard", "title", "score_percent",
                                               "total_controls", "fulfilled_controls", "partial_controls",
                                               "gap_controls", "findings", "generated_by", "signed_by",
                                               "report_period_start", "report_period_end", "created_at"}));
  // The title is built from the standard and the date part of the frozen stamp.
  EXPECT_EQ(r["title"], "ISO 27001 Compliance Report - 2026-12-14");
  EXPECT_EQ(r["generated_by"], "BRISEL");
  EXPECT_EQ(r["signed_by"], nullptr);
  EXPECT_EQ(r["report_period_start"], "2026-12-14");
  EXPECT_EQ(r["report_period_end"], "2026-12-14");
  EXPECT_EQ(r["created_at"], kStamp);
  // The detail read gives back the same members and values as the answer, so the answer does not
  // differ from what was stored.
  EXPECT_EQ(without_controls(ok("get_compliance_report", args({{"id", r["id"]}}))), r);
  EXPECT_EQ(
      audits("compliance_report", "generated"),
      (std::vector<std::vector<std::string>>{{r["id"].get<std::string>(), r["title"].get<std::string>(), "<NULL>"}}));
}

TEST_F(ComplianceReports, TheDetailListsEveryControlWithItsStatusAndEvidence) {
  // One old password, two unpatched vulnerabilities and one infrastructure row, but no backup and
  // no vendor, so that one report shows fulfilled, partial and gap together.
  sql("INSERT INTO credentials (id, tenant_id, name, password_changed_at) VALUES ('c1', 't1', 'a', '2020-01-01')");
  sql(vulnerabilities(0, 2));
  sql(kInfra);
  // The evidence of a control that is not fulfilled is its finding, with the id in front; a
  // fulfilled control has a text of its own. The last three controls do not depend on any row
  // inserted here.
  EXPECT_EQ(controls(generate("ISO 27001", "t1")),
            (std::vector<std::string>{
                "A.8.13 gap A.8.13: Keine Backup-Loesungen konfiguriert",
                "A.8.9 fulfilled Infrastruktur dokumentiert",
                "A.5.17 partial A.5.17: 1 Passwoerter aelter als 365 Tage",
                "A.8.8 gap A.8.8: 2 ungepatchte Schwachstellen",
                "A.5.19 partial A.5.19: Keine Lieferanten dokumentiert",
                "A.5.15 fulfilled Zugriffsschutz des Tresors: Master-Passwort und automatische Sperre",
                "A.8.24 fulfilled Verschlüsselung der Daten: SQLCipher und AES-256-GCM",
                "A.8.15 fulfilled Protokollierung: verketteter Audit-Trail",
            }));
  // Vault-wide, the tenant's controls were not checked; the two 8.4 controls stay apart.
  sql(runbook(1));
  // The unchecked controls are stored as fulfilled, so this report counts 3 fulfilled, 1 partial
  // and 1 gap. The second 8.4 is fulfilled by the active runbook just inserted.
  EXPECT_EQ(controls(generate("ISO 22301")), (std::vector<std::string>{
                                                 "8.2 fulfilled Nicht geprüft: Bericht ohne Mandant",
                                                 "8.4 fulfilled Nicht geprüft: Bericht ohne Mandant",
                                                 "8.5 partial 8.5: Keine erfolgreichen DR-Tests dokumentiert",
                                                 "8.4 fulfilled Aktive Incident-Runbooks vorhanden",
                                                 "10.1 gap 10.1: Kein Change-Management-Prozess dokumentiert",
                                             }));
  // The same two unpatched vulnerabilities that are a gap under A.8.8 are only partial here: the
  // two catalogues weigh them differently.
  EXPECT_EQ(controls(generate("ISO 27032", "t1")),
            (std::vector<std::string>{
                "Vulnerability Management partial Vulnerability Management: 2 ungepatchte Schwachstellen",
                "Incident Response fulfilled Aktive Runbooks konfiguriert",
                "Verschlüsselung fulfilled Verschlüsselung der Daten: SQLCipher und AES-256-GCM",
                "Zugriffsschutz fulfilled Zugriffsschutz des Tresors: Master-Passwort und automatische Sperre",
            }));
  // For a standard without a catalogue the single control takes the standard's own name as its id.
  EXPECT_EQ(controls(generate("NIS2")),
            (std::vector<std::string>{
                "NIS2 fulfilled Generische Bewertung — detaillierte Analyse erfordert manuelle Pruefung"}));
  // Each control's count agrees with the tallies of its report.
  for (const auto& r : ok("get_compliance_reports")) {
    int fulfilled = 0;
    const Json detail = ok("get_compliance_report", args({{"id", r["id"]}}));
    // The comparison adds 1 or 0, which recounts the fulfilled controls independently of the
    // stored number.
    for (const auto& c : detail["controls"]) fulfilled += c["status"] == "fulfilled";
    EXPECT_EQ(detail["controls"].size(), r["total_controls"].get<std::size_t>()) << r["standard"];
    EXPECT_EQ(fulfilled, r["fulfilled_controls"].get<int>()) << r["standard"];
  }
}

TEST_F(ComplianceReports, AGivenTitleAndPeriodAreStoredAndBlanksFallBack) {
  struct Case {
    const char* name;
    Json input;
    const char* title;
    const char* start;
    const char* end;
  };
  // Title, start and end fall back one by one: the second case keeps its start while its end comes
  // from the stamp. The default title carries the date of generation, not the period, so it says
  // 2026-12-14 even when the period starts on 2026-10-01. A title of blanks counts as not given.
  const Case cases[] = {
      {"title and period",
       {{"title", "Audit Q4"}, {"report_period_start", "2026-10-01"}, {"report_period_end", "2026-12-31"}},
       "Audit Q4",
       "2026-10-01",
       "2026-12-31"},
      {"blank title, start only",
       {{"title", "  "}, {"report_period_start", "2026-10-01"}},
       "ISO 27001 Compliance Report - 2026-12-14",
       "2026-10-01",
       "2026-12-14"},
      {"nulls",
       {{"title", nullptr}, {"report_period_end", nullptr}},
       "ISO 27001 Compliance Report - 2026-12-14",
       "2026-12-14",
       "2026-12-14"},
      {"an empty input", Json::object(), "ISO 27001 Compliance Report - 2026-12-14", "2026-12-14", "2026-12-14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = ok("generate_compliance_report", args({{"standard", "ISO 27001"}, {"input", c.input}}));
    EXPECT_EQ(r["title"], c.title);
    EXPECT_EQ(r["report_period_start"], c.start);
    EXPECT_EQ(r["report_period_end"], c.end);
    EXPECT_EQ(without_controls(ok("get_compliance_report", args({{"id", r["id"]}}))), r);
    // Earlier rounds have left their entries, so the last one is the one to check; position 1
    // holds the entity's name, which is the title in use.
    EXPECT_EQ(audits("compliance_report", "generated").back().at(1), c.title);
  }
  // A title of the wrong type is refused before anything is stored.
  const auto stored = n("SELECT COUNT(*) FROM compliance_reports");
  EXPECT_TRUE(refused_by_reader(
      err("generate_compliance_report", args({{"standard", "ISO 27001"}, {"input", {{"title", 7}}}}))));
  // Compared with the count taken just before, because the cases above have already stored
  // reports.
  EXPECT_EQ(n("SELECT COUNT(*) FROM compliance_reports"), stored);
}

TEST_F(ComplianceReports, ListsAreNewestFirstAndATenantsListLeavesOutVaultWideReports) {
  EXPECT_EQ(ok("get_compliance_reports", args({{"tenantId", "t1"}})), Json::array());
  // The stamps are set an hour apart so that the order by creation time is certain; under one
  // frozen stamp the reports would share the same time.
  stamp("2026-12-14 08:00:00");
  const Json first = generate("ISO 27001", "t1");
  stamp("2026-12-14 09:00:00");
  const Json second = generate("ISO 27001", "t1");
  stamp("2026-12-14 10:00:00");
  const Json wide = generate("ISO 22301");
  // The score is a text that cannot be read as a number. The row belongs to t1 and has the latest
  // date, so it would head both lists below if it were not left out.
  sql("INSERT INTO compliance_reports (id, tenant_id, standard, title, score_percent, created_at) VALUES "
      "('bad', 't1', 'X', 'X', 'hoch', '2026-12-15 00:00:00')");

  EXPECT_EQ(ok("get_compliance_reports", args({{"tenantId", "t1"}})), (Json::array({second, first})));
  // Without a tenant the list holds the reports of tenants as well as the vault-wide one.
  EXPECT_EQ(ok("get_compliance_reports"), (Json::array({wide, second, first})));
  // A null tenant means the same as none, and the unreadable row is missing here too: three
  // reports out of four rows.
  EXPECT_EQ(ok("get_compliance_reports", args({{"tenantId", nullptr}})).size(), 3u);
  // Another tenant sees neither the reports of t1 nor the vault-wide one.
  EXPECT_EQ(ok("get_compliance_reports", args({{"tenantId", "t2"}})), Json::array());
}

TEST_F(ComplianceReports, RefusalsWriteNothing) {
  EXPECT_EQ(err("get_compliance_report", args({{"id", "nope"}})), "Query returned no rows");
  EXPECT_TRUE(refused_by_reader(err("generate_compliance_report", args({{"tenantId", "t1"}}))));
  // A number is not taken as the name of a standard, even though its digits would fit one.
  EXPECT_TRUE(refused_by_reader(err("generate_compliance_report", args({{"standard", 27001}}))));

  // A count that cannot be read fails the report rather than passing A.8.8.
  sql("DROP TABLE vulnerabilities");
  // Taken before the failing calls, so that the count at the end shows whether they wrote an
  // entry.
  const auto before = audit_count();
  EXPECT_EQ(err("generate_compliance_report", args({{"standard", "ISO 27001"}, {"tenantId", "t1"}})),
            "no such table: vulnerabilities");
  // The second catalogue that counts vulnerabilities fails in the same way, with the database's
  // message passed on.
  EXPECT_EQ(err("generate_compliance_report", args({{"standard", "ISO 27032"}, {"tenantId", "t1"}})),
            "no such table: vulnerabilities");
  // Vault-wide, the tenant checks do not run and nothing reads the table.
  EXPECT_EQ(tally(generate("ISO 27032")), "3/0/1 4 75");
  // The one report and the one audit entry belong to the vault-wide call that succeeded; the calls
  // that failed, before and after the table was dropped, added neither.
  EXPECT_EQ(n("SELECT COUNT(*) FROM compliance_reports"), 1);
  EXPECT_EQ(audit_count(), before + 1);

  // Locked last, because the counts above still need the open vault. The arguments cover all three
  // commands, so none is refused for a missing member.
  lock_vault();
  for (const char* cmd : {"generate_compliance_report", "get_compliance_reports", "get_compliance_report"})
    EXPECT_EQ(err(cmd, args({{"standard", "ISO 27001"}, {"id", "x"}})), "E_AUTH: database not open") << cmd;
}

TEST_F(ComplianceReports, DatesAreTheLocalDateOfGeneration) {
  // Drops the frozen stamp so that the real clock is used. The time zone set next lies 14 hours
  // ahead of UTC, so a stamp taken in UTC would fall far outside the range checked below at
  // whatever hour the test runs.
  commands::testing::set_local_timestamp(std::nullopt);
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();
  // Writes the time in the same form as created_at. Year first and fixed widths make comparing the
  // texts the same as comparing the times.
  auto local_now = [] {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  // Read before and after the call, so the creation time must lie between the two. Both ends are
  // inclusive, since all three can fall within the same second.
  const std::string before = local_now();
  const Json r = generate("ISO 22301");
  const std::string after = local_now();
  const std::string created = r["created_at"].get<std::string>();
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // The first ten characters are the date. It is taken from created_at and not from another look
  // at the clock, so period and title must agree with the report's own creation time.
  EXPECT_EQ(r["report_period_start"], created.substr(0, 10));
  EXPECT_EQ(r["report_period_end"], created.substr(0, 10));
  EXPECT_EQ(r["title"], "ISO 22301 Compliance Report - " + created.substr(0, 10));
}

}  // namespace
}  // namespace brisel::test
