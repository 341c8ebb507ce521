// Dependency vulnerabilities, the dependency scan, security reviews and the
// application-security summary through the dispatcher.
#include "commands/vulnerabilities/app_security.hpp"

#include "commands/audit/audit.hpp"
#include "commands/records/counts.hpp"
#include "support/logged_vault.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Adds short forms for the dependency commands to the vault fixture. Tests change data through
// ok() and err(), which run a command by name, then look at the tables with q() and n(), so both
// the reply and the stored row are checked.
class AppSecurity : public RecordVault {
 protected:
  // The fixed timestamp is cleared before the vault is torn down, otherwise the next test would
  // start with this test's clock.
  void TearDown() override {
    commands::testing::set_local_timestamp(std::nullopt);
    RecordVault::TearDown();
  }
  // Fixes the time that the commands stamp on rows and replies. It holds until the next call or
  // TearDown, so several records can share one second.
  static void at(const char* stamp) { commands::testing::set_local_timestamp(std::string(stamp)); }
  std::string create_dependency(Json a) { return ok("create_dependency_vulnerability", std::move(a))["id"]; }
  Json set_status(const std::string& id, const char* status) {
    return ok("update_dependency_vulnerability_status", args({{"id", id}, {"status", status}}));
  }
  // Expects the row to exist, since the first cell is taken without a check. SQL NULL comes back
  // as the text "<NULL>".
  std::string resolved_at(const std::string& id) {
    return q("SELECT resolved_at FROM dependency_vulnerabilities WHERE id = '" + id + "'")[0][0];
  }
  // Keeps the order of the list, so comparing the result checks sorting as well as membership.
  std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v["id"]);
    return out;
  }
  std::int64_t audits(const std::string& where) { return n("SELECT COUNT(*) FROM audit_log WHERE " + where); }
};

TEST_F(AppSecurity, TheScanScansNothingAndAnswersAFreshStamp) {
  // total_changes() counts the rows that the connection has inserted, updated or deleted since it
  // was opened. An equal value at the end proves that the scan wrote nothing, not even an audit
  // entry.
  const std::int64_t changes = n("SELECT total_changes()");
  at("2026-12-14 01:30:00");
  EXPECT_EQ(ok("scan_dependencies").dump(),
            R"({"backend_dependencies":0,"js_dependencies":0,"last_scan":"2026-12-14 01:30:00",)"
            R"("status":"manual_review_required"})");
  // A second call under a new time shows that the stamp is taken per call and not kept from the
  // first scan.
  at("2026-12-14 01:31:07");
  EXPECT_EQ(ok("scan_dependencies")["last_scan"], "2026-12-14 01:31:07");
  EXPECT_EQ(n("SELECT total_changes()"), changes);

  lock_vault();
  EXPECT_EQ(err("scan_dependencies"), "E_AUTH: database not open");
}

TEST_F(AppSecurity, ARecordedDependencyStoresItsDefaultsAndWhatWasSent) {
  at("2026-12-14 01:30:00");
  const Json d = ok("create_dependency_vulnerability", args({{"packageName", "openssl"}}));
  // The reply is a short form with five members; the remaining columns are checked in the table
  // below.
  EXPECT_EQ(keys(d), (std::vector<std::string>{"created_at", "id", "package_name", "severity", "status"}));
  EXPECT_EQ(d["created_at"], "2026-12-14 01:30:00");
  EXPECT_EQ(d["package_name"], "openssl");
  EXPECT_EQ(d["severity"], "unknown");
  EXPECT_EQ(d["status"], "open");
  const std::string id = d["id"];
  // Ecosystem and severity fall back to "unknown", while the other optional columns stay NULL.
  // detected_at takes the creation time.
  EXPECT_EQ(q("SELECT package_version, ecosystem, cve_id, severity, cvss_score, description, fixed_version, status, "
              "detected_at, resolved_at, created_at FROM dependency_vulnerabilities WHERE id = '" +
              id + "'"),
            (Rows{{"<NULL>", "unknown", "<NULL>", "unknown", "<NULL>", "<NULL>", "<NULL>", "open",
                   "2026-12-14 01:30:00", "<NULL>", "2026-12-14 01:30:00"}}));
  EXPECT_EQ(audits("action = 'created' AND entity_type = 'dependency_vulnerability' AND entity_id = '" + id +
                   "' AND entity_name = 'openssl'"),
            1);

  // Every member given; the score is any number, not range-checked.
  for (double score : {42.0, -1.0}) {
    // The stamps put the -1.0 row last in time. Newest first, the list is then -1.0, 42.0 and
    // openssl, which the indexes 0, 1 and 2 below rely on.
    at(score > 0 ? "2026-12-14 02:00:00" : "2026-12-14 03:00:00");
    create_dependency(args({{"packageName", "lodash"},
                            {"packageVersion", "4.17.20"},
                            {"ecosystem", "npm"},
                            {"cveId", "CVE-2021-23337"},
                            {"severity", "High"},
                            {"cvssScore", score},
                            {"description", "Befehlsinjektion"},
                            {"fixedVersion", "4.17.21"}}));
  }
  const Json list = ok("get_dependency_vulnerabilities");
  ASSERT_EQ(list.size(), 3u);
  // The id is generated, so the expected text is assembled around the one in the reply. Comparing
  // the whole dump also catches a member that was added or lost.
  EXPECT_EQ(list[1].dump(), R"({"cve_id":"CVE-2021-23337","created_at":"2026-12-14 02:00:00","cvss_score":42.0,)"
                            R"("description":"Befehlsinjektion","detected_at":"2026-12-14 02:00:00",)"
                            R"("ecosystem":"npm","fixed_version":"4.17.21","id":")" +
                                list[1]["id"].get<std::string>() +
                                R"(","package_name":"lodash","package_version":"4.17.20","resolved_at":null,)"
                                R"("severity":"High","status":"open"})");
  EXPECT_EQ(list[0]["cvss_score"], -1.0);
  EXPECT_TRUE(list[2]["cvss_score"].is_null());
}

TEST_F(AppSecurity, BadArgumentsAreRefusedBeforeTheVaultIsLookedAt) {
  const std::string id = create_dependency(args({{"packageName", "zlib"}}));
  const std::int64_t changes = n("SELECT total_changes()");
  const std::string invalid =
      R"(E_VALIDATION: invalid status 'Resolved'. Allowed: ["open", "investigating", "patched", "resolved"])";
  // The match is case-sensitive: "Resolved" is refused although "resolved" is allowed.
  EXPECT_EQ(err("update_dependency_vulnerability_status", args({{"id", id}, {"status", "Resolved"}})), invalid);
  EXPECT_EQ(err("update_dependency_vulnerability_status", args({{"id", id}, {"status", "closed"}})),
            R"(E_VALIDATION: invalid status 'closed'. Allowed: ["open", "investigating", "patched", "resolved"])");
  // The refused calls left no audit entry either, as that would be an inserted row.
  EXPECT_EQ(n("SELECT total_changes()"), changes);
  EXPECT_EQ(q("SELECT status FROM dependency_vulnerabilities"), (Rows{{"open"}}));

  lock_vault();
  // The same message with a locked vault shows that the status is checked before the vault. In the
  // other order this would be E_AUTH.
  EXPECT_EQ(err("update_dependency_vulnerability_status", args({{"id", id}, {"status", "Resolved"}})), invalid);
  // The cases are a missing required member, a number sent as text, a missing review type, a
  // fractional count, and 2147483648, one above the largest 32-bit count.
  const std::pair<const char*, Json> refused[] = {
      {"create_dependency_vulnerability", args({{"severity", "high"}})},
      {"create_dependency_vulnerability", args({{"packageName", "zlib"}, {"cvssScore", "7.5"}})},
      {"create_security_review", args({{"scope", "API"}})},
      {"create_security_review", args({{"reviewType", "pentest"}, {"criticalCount", 2.5}})},
      {"create_security_review", args({{"reviewType", "pentest"}, {"lowCount", 2147483648LL}})},
  };
  // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  for (const auto& [cmd, a] : refused) EXPECT_EQ(err(cmd, a).rfind("invalid args `", 0), 0u) << cmd << " " << a;
  // One argument object satisfies all of these commands, which ignore the members they don't use.
  // With valid arguments the locked vault is the sole reason left to refuse.
  for (const char* cmd :
       {"get_dependency_vulnerabilities", "create_dependency_vulnerability", "update_dependency_vulnerability_status",
        "delete_dependency_vulnerability", "get_security_reviews", "create_security_review", "delete_security_review",
        "get_app_security_summary"})
    EXPECT_EQ(err(cmd, args({{"packageName", "zlib"}, {"reviewType", "pentest"}, {"id", id}, {"status", "open"}})),
              "E_AUTH: database not open")
        << cmd;
}

TEST_F(AppSecurity, OnlyResolvedStampsResolvedAt) {
  const std::string id = create_dependency(args({{"packageName", "libxml2"}}));
  at("2026-12-14 04:00:00");
  EXPECT_EQ(set_status(id, "resolved"), Json(nullptr));
  EXPECT_EQ(resolved_at(id), "2026-12-14 04:00:00");
  // Leaving "resolved" clears the stamp, and "patched" sets none of its own, although the summary
  // counts both as resolved.
  set_status(id, "patched");
  EXPECT_EQ(resolved_at(id), "<NULL>");
  set_status(id, "resolved");
  at("2026-12-14 05:00:00");
  // Setting "resolved" again is not skipped as unchanged: the stamp moves from 04:00 to 05:00.
  set_status(id, "resolved");
  EXPECT_EQ(resolved_at(id), "2026-12-14 05:00:00");
  for (const char* s : {"open", "investigating"}) {
    // Resolving first gives the row a stamp, so the NULL below proves that the next status cleared
    // it.
    set_status(id, "resolved");
    set_status(id, s);
    EXPECT_EQ(q("SELECT status, resolved_at FROM dependency_vulnerabilities"), (Rows{{s, "<NULL>"}}));
  }
  // Four changes before the loop and two in each of its two rounds make eight; setting the same
  // status again is audited too.
  EXPECT_EQ(audits("action = 'updated' AND entity_type = 'dependency_vulnerability' AND entity_id = '" + id + "'"), 8);
  // For a status change the audit entry's entity_name holds the new status, not the package name.
  EXPECT_EQ(audits("action = 'updated' AND entity_name = 'investigating'"), 1);

  // An unknown id changes nothing and is still audited; so is its delete.
  EXPECT_EQ(set_status("missing", "patched"), Json(nullptr));
  EXPECT_EQ(ok("delete_dependency_vulnerability", args({{"id", "missing"}})), Json(nullptr));
  EXPECT_EQ(audits("entity_id = 'missing' AND entity_type = 'dependency_vulnerability' AND "
                   "((action = 'updated' AND entity_name = 'patched') OR (action = 'deleted' AND entity_name = ''))"),
            2);
  EXPECT_EQ(ok("delete_dependency_vulnerability", args({{"id", id}})), Json(nullptr));
  EXPECT_EQ(n("SELECT COUNT(*) FROM dependency_vulnerabilities"), 0);
  // The delete is final: the row doesn't move to the trash table.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
}

TEST_F(AppSecurity, TheListFiltersByExactStatusNewestFirst) {
  std::vector<std::string> ids;
  // The creation order differs from the time order, so a list sorted by insertion would fail.
  for (const char* stamp : {"2026-12-01 10:00:00", "2026-12-03 10:00:00", "2026-12-02 10:00:00"}) {
    at(stamp);
    ids.push_back(create_dependency(args({{"packageName", stamp}})));
  }
  // The clock still stands at 2026-12-02 10:00:00, so this row ties with ids[2]. It was stored
  // later and is expected ahead of it.
  ids.push_back(create_dependency(args({{"packageName", "same second"}})));
  set_status(ids[0], "investigating");
  set_status(ids[2], "investigating");
  // Rows another writer left: an infinite score lists as null, an id that is
  // no text (a blob) cannot be read and is left out.
  sql("INSERT INTO dependency_vulnerabilities (id, package_name, cvss_score, status, created_at) VALUES "
      "('inf', 'big', 9e999, 'Investigating', '2026-11-01 00:00:00'), "
      "(X'07', 'numbered', NULL, 'investigating', '2026-11-02 00:00:00')");

  // By time this is 12-03, the two rows of 12-02, 12-01 and then "inf" of November. The blob row
  // is left out without failing the whole list.
  EXPECT_EQ(ids_of(ok("get_dependency_vulnerabilities")),
            (std::vector<std::string>{ids[1], ids[3], ids[2], ids[0], "inf"}));
  // Neither the differently cased status nor the blob row, whose status does match, appears here.
  EXPECT_EQ(ids_of(ok("get_dependency_vulnerabilities", args({{"status", "investigating"}}))),
            (std::vector<std::string>{ids[2], ids[0]}));
  const Json odd = ok("get_dependency_vulnerabilities", args({{"status", "Investigating"}}));
  ASSERT_EQ(ids_of(odd), std::vector<std::string>{"inf"});
  // SQLite reads 9e999 as infinity, which JSON can't express as a number.
  EXPECT_TRUE(odd[0]["cvss_score"].is_null());
  // An unknown status is an error when set but merely an empty result as a filter, so
  // "Investigating" above could be used to find the odd row.
  EXPECT_EQ(ok("get_dependency_vulnerabilities", args({{"status", "gone"}})), Json::array());
  // An explicit null means no filter, the same as leaving the member out: the five readable rows
  // return.
  EXPECT_EQ(ok("get_dependency_vulnerabilities", args({{"status", nullptr}})).size(), 5u);
}

TEST_F(AppSecurity, AReviewStoresItsCountsAsSentAndListsLatestFirst) {
  at("2026-12-10 09:00:00");
  const Json r = ok("create_security_review", args({{"reviewType", "pentest"}}));
  EXPECT_EQ(keys(r), (std::vector<std::string>{"created_at", "findings_count", "id", "review_type", "status"}));
  EXPECT_EQ(r["findings_count"], 0);
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["created_at"], "2026-12-10 09:00:00");
  // Counts that were not sent are stored as 0 and not NULL, and review_date takes the creation
  // time while next_review_date stays empty.
  EXPECT_EQ(q("SELECT scope, findings_count, critical_count, high_count, medium_count, low_count, reviewer, "
              "review_date, next_review_date, status, notes, created_at FROM security_reviews"),
            (Rows{{"<NULL>", "0", "0", "0", "0", "0", "<NULL>", "2026-12-10 09:00:00", "<NULL>", "completed", "<NULL>",
                   "2026-12-10 09:00:00"}}));
  EXPECT_EQ(audits("action = 'created' AND entity_type = 'security_review' AND entity_name = 'pentest'"), 1);

  at("2026-12-12 09:00:00");
  // The total is not derived or checked: the four counts add up to 5 - 2 + 3 + 4 = 10, yet
  // findingsCount stays 1. A negative count and a due date that is no date are stored as sent.
  const Json full = ok("create_security_review", args({{"reviewType", "code review"},
                                                       {"scope", "API"},
                                                       {"findingsCount", 1},
                                                       {"criticalCount", 5},
                                                       {"highCount", -2},
                                                       {"mediumCount", 3},
                                                       {"lowCount", 4},
                                                       {"reviewer", "Eva"},
                                                       {"nextReviewDate", "bald"},
                                                       {"notes", "ok"}}));
  EXPECT_EQ(full["findings_count"], 1);
  // Created last but dated between the other two, so the list below must follow review_date and
  // not insertion.
  at("2026-12-11 09:00:00");
  const std::string middle = ok("create_security_review", args({{"reviewType", "audit"}}))["id"];
  // A NULL count cannot be read: the row is left out.
  sql("INSERT INTO security_reviews (id, review_type, critical_count, review_date) VALUES "
      "('nullcount', 'x', NULL, '2026-12-13 00:00:00')");

  const Json list = ok("get_security_reviews");
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{full["id"], middle, r["id"]}));
  EXPECT_EQ(list[0].dump(), R"({"created_at":"2026-12-12 09:00:00","critical_count":5,"findings_count":1,)"
                            R"("high_count":-2,"id":")" +
                                full["id"].get<std::string>() +
                                R"(","low_count":4,"medium_count":3,"next_review_date":"bald","notes":"ok",)"
                                R"("review_date":"2026-12-12 09:00:00","review_type":"code review",)"
                                R"("reviewer":"Eva","scope":"API","status":"completed"})");

  // The second round finds no row and still succeeds. It is audited as well, hence the two entries
  // below.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok("delete_security_review", args({{"id", middle}})), Json(nullptr));
  EXPECT_EQ(audits("action = 'deleted' AND entity_type = 'security_review' AND entity_id = '" + middle +
                   "' AND entity_name = ''"),
            2);
  // The full review, the first one and the row with the NULL count remain; the latter is in the
  // table though the list leaves it out.
  EXPECT_EQ(n("SELECT COUNT(*) FROM security_reviews"), 3);
}

TEST(SecurityScore, IsHeldBetweenZeroAndAHundredWithoutOverflow) {
  struct Case {
    std::int32_t critical, high, medium, low, score;
  };
  // The scores fit deductions of 20, 10, 5 and 1: counts of 0, 1, 2 and 3 lose 10 + 10 + 3 = 23
  // and leave 77. With 200,000,000 criticals the deduction is 4,000,000,000, which would wrap to a
  // negative number in 32 bits and give 100 instead of 0. Five negative lows would give 105 and
  // are held at 100.
  for (const auto& c : {Case{0, 0, 0, 0, 100}, Case{2, 1, 0, 0, 50}, Case{0, 1, 2, 3, 77}, Case{6, 0, 0, 0, 0},
                        Case{200'000'000, 0, 0, 0, 0}, Case{0, 0, 0, 2'147'483'647, 0},
                        Case{2'147'483'647, 2'147'483'647, 2'147'483'647, 2'147'483'647, 0}, Case{0, 0, 0, -5, 100}})
    EXPECT_EQ(commands::security_score(c.critical, c.high, c.medium, c.low), c.score)
        << c.critical << " " << c.high << " " << c.medium << " " << c.low;
}

TEST_F(AppSecurity, TheSummaryCountsOpenAndResolvedAndTheReviewDates) {
  // The first two texts are spliced into a SQL VALUES list, so they must be complete rows in
  // quotes; an empty text stands for no rows.
  struct Case {
    const char* name;
    const char* dependencies;  // (severity, status) rows
    const char* reviews;       // (review_date, next_review_date) rows
    const char* answer;
  };
  // Open covers "open" and "investigating", resolved covers "patched" and "resolved", and other
  // statuses enter neither. The total takes in severities outside the four, but the score doesn't:
  // of the four open rows in the mixed case, medium and low cost 5 + 1, which leaves 94. The
  // earliest due date wins even when it has passed, and NULL dates are passed over.
  const Case cases[] = {
      {"empty vault", "", "",
       R"({"latest_review_date":null,"next_review_due":null,"open_vulnerabilities":{"critical":0,"high":0,"low":0,)"
       R"("medium":0,"total":0},"resolved_vulnerabilities":0,"security_score":100,"total_reviews":0})"},
      {"two critical and an investigated high", "('critical','open'),('critical','open'),('high','investigating')", "",
       R"({"latest_review_date":null,"next_review_due":null,"open_vulnerabilities":{"critical":2,"high":1,"low":0,)"
       R"("medium":0,"total":3},"resolved_vulnerabilities":0,"security_score":50,"total_reviews":0})"},
      {"a patched critical is resolved",
       "('critical','open'),('critical','open'),('high','investigating'),('critical','patched'),('low','resolved')", "",
       R"({"latest_review_date":null,"next_review_due":null,"open_vulnerabilities":{"critical":2,"high":1,"low":0,)"
       R"("medium":0,"total":3},"resolved_vulnerabilities":2,"security_score":50,"total_reviews":0})"},
      {"six critical",
       "('critical','open'),('critical','open'),('critical','open'),('critical','open'),('critical','open'),"
       "('critical','investigating')",
       "",
       R"({"latest_review_date":null,"next_review_due":null,"open_vulnerabilities":{"critical":6,"high":0,"low":0,)"
       R"("medium":0,"total":6},"resolved_vulnerabilities":0,"security_score":0,"total_reviews":0})"},
      {"severities outside the four and unknown statuses",
       "('unknown','open'),('High','open'),('medium','open'),('low','investigating'),('critical','Open'),"
       "('critical','closed')",
       "",
       R"({"latest_review_date":null,"next_review_due":null,"open_vulnerabilities":{"critical":0,"high":0,"low":1,)"
       R"("medium":1,"total":4},"resolved_vulnerabilities":0,"security_score":94,"total_reviews":0})"},
      {"review dates, the earliest due date even when past", "",
       "('2026-12-01 10:00:00','2027-06-01'),('2026-12-10 10:00:00',NULL),('2025-01-01 10:00:00','2025-06-01')",
       R"({"latest_review_date":"2026-12-10 10:00:00","next_review_due":"2025-06-01","open_vulnerabilities":)"
       R"({"critical":0,"high":0,"low":0,"medium":0,"total":0},"resolved_vulnerabilities":0,"security_score":100,)"
       R"("total_reviews":3})"},
      {"reviews without a due date", "", "('2026-12-01 10:00:00',NULL)",
       R"({"latest_review_date":"2026-12-01 10:00:00","next_review_due":null,"open_vulnerabilities":)"
       R"({"critical":0,"high":0,"low":0,"medium":0,"total":0},"resolved_vulnerabilities":0,"security_score":100,)"
       R"("total_reviews":1})"},
  };
  for (const auto& c : cases) {
    // The cases share one vault, so rows of the previous case would otherwise be added to this
    // one's figures.
    sql("DELETE FROM dependency_vulnerabilities; DELETE FROM security_reviews");
    // VALUES without a row is a syntax error, so an empty text skips the insert. SQLite names the
    // columns of a VALUES list column1 and column2, and randomblob() gives each row its own id.
    if (*c.dependencies)
      sql(std::string("INSERT INTO dependency_vulnerabilities (id, package_name, severity, status) SELECT "
                      "lower(hex(randomblob(16))), 'p', column1, column2 FROM (VALUES ") +
          c.dependencies + ")");
    if (*c.reviews)
      sql(std::string("INSERT INTO security_reviews (id, review_type, review_date, next_review_date) SELECT "
                      "lower(hex(randomblob(16))), 'r', column1, column2 FROM (VALUES ") +
          c.reviews + ")");
    // Comparing the whole dump pins the null dates and the zero counts too, not just the figures a
    // case is about.
    EXPECT_EQ(ok("get_app_security_summary").dump(), c.answer) << c.name;
  }
}

// A count of a security figure is read or is the error, never a made-up 0.
TEST_F(AppSecurity, ACountIsReadWholeOrIsTheError) {
  struct Case {
    const char* sql;
    const char* error;  // "" for a count
    std::int32_t value;
  };
  // Both ends of the 32-bit range are read, and one above it is an error. A bare COUNT(*) returns
  // a row even for an empty table, so GROUP BY over no rows is used to get a result without any.
  for (const auto& c : {Case{"SELECT 2147483647", "", 2147483647}, Case{"SELECT -2147483648", "", -2147483648LL},
                        Case{"SELECT 2147483648", "Integer 2147483648 out of range at index 0", 0},
                        Case{"SELECT COUNT(*) FROM audit_log WHERE 0 GROUP BY id", "Query returned no rows", 0},
                        Case{"SELECT COUNT(*) AS cnt FROM nowhere", "no such table: nowhere", 0}}) {
    auto n = commands::record_support::read_count(conn(), c.sql);
    if (*c.error) {
      // A count that was read by mistake turns into an empty text here and so fails against the
      // expected message.
      EXPECT_EQ(n ? "" : n.error(), c.error) << c.sql;
    } else {
      // Both expected counts differ from 0, so an error replaced by the fallback 0 can't pass.
      EXPECT_EQ(n.value_or(0), c.value) << c.sql;
    }
  }
  // The index in the message is the column, counted from 0. Cut to 32 bits, 4294967296 would be 0
  // and look like a real count; one bad column also withholds the good one before it.
  auto several = commands::record_support::read_counts(conn(), "SELECT 1, 4294967296");
  EXPECT_EQ(several ? "" : several.error(), "Integer 4294967296 out of range at index 1");
  EXPECT_EQ(commands::record_support::read_counts(conn(), "SELECT 3, -1, 0").value_or(std::vector<std::int32_t>{}),
            (std::vector<std::int32_t>{3, -1, 0}));
}

TEST_F(AppSecurity, ATableThatCannotBeReadIsTheSummarysAnswer) {
  ok("create_dependency_vulnerability", args({{"packageName", "openssl"}, {"severity", "critical"}}));
  // The open critical vulnerability could still be counted, but the summary must fail as a whole
  // instead of reporting half of its figures.
  sql("DROP TABLE security_reviews");
  EXPECT_EQ(err("get_app_security_summary"), "no such table: security_reviews");
  sql("DROP TABLE dependency_vulnerabilities");
  // With both tables gone the error names the dependencies, so they are read before the reviews.
  EXPECT_EQ(err("get_app_security_summary"), "no such table: dependency_vulnerabilities");
  EXPECT_EQ(ok("scan_dependencies")["status"], "manual_review_required") << "the scan reads no table";
}

// A refused audit entry keeps the change and is logged under the module's
// target.
class AppSecurityLogged : public LoggedVaultTest {};

TEST_F(AppSecurityLogged, AFailedAuditEntryOnlyWarns) {
  // The trigger makes every audit insert fail while the vault's other tables stay writable, so a
  // failure can come from the audit step alone.
  exec_ok(conn(), "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  auto created = call("create_dependency_vulnerability", args({{"packageName", "zlib"}}));
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  EXPECT_TRUE(call("update_dependency_vulnerability_status", args({{"id", id}, {"status", "resolved"}})));
  // Read from the table, not the reply: the status change itself was kept although its audit entry
  // was refused.
  EXPECT_EQ(rows(conn(), "SELECT status FROM dependency_vulnerabilities"), (Rows{{"resolved"}}));
  EXPECT_TRUE(call("create_security_review", args({{"reviewType", "pentest"}})));
  EXPECT_TRUE(call("delete_dependency_vulnerability", args({{"id", id}})));
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM dependency_vulnerabilities"), 0);
  const std::string log = log_text();
  // The text starts inside the bracket, after the variable front part of the log line. It includes
  // the module's target, so a warning logged under another target isn't counted.
  const std::string warning = "brisel_lib::commands::app_security] Audit log warning: audit refused";
  std::size_t warnings = 0;
  // The search resumes one character after each hit, so it moves on and ends at npos.
  for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++warnings;
  // Two creates, one status change and one delete make four refused entries, with one warning
  // each.
  EXPECT_EQ(warnings, 4u) << log;
}

}  // namespace
}  // namespace brisel::test
