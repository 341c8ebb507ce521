// Disclosures of a vulnerability through the dispatcher.
#include "commands/vulnerabilities/disclosures.hpp"

#include "commands/audit/audit.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// Records, lists and deletes disclosures by command name and holds the answers against the rows
// and audit entries left in the vault. SetUp stores one parent vulnerability first, since a
// disclosure is refused without one, and the tests hang their disclosures on its id. A test may
// pin the local clock to fix the order of the list, so TearDown clears the pin before the base
// class tears the vault down.
class Disclosures : public RecordVault {
 protected:
  void SetUp() override {
    RecordVault::SetUp();
    vuln_ = ok("create_vulnerability", args({{"input", {{"tenant_id", "t1"}, {"software_name", "Exim"}}}}))["id"];
  }
  void TearDown() override {
    commands::testing::set_local_timestamp(std::nullopt);
    RecordVault::TearDown();
  }
  Json list(const std::string& id) { return ok("get_vulnerability_disclosures", args({{"vulnerabilityId", id}})); }
  std::string vuln_;
};

TEST_F(Disclosures, ARecordingAnswersWhatItStored) {
  // An empty disclosedTo is accepted and kept as empty text, while the members left out come back
  // as null.
  const Json d = ok("create_vulnerability_disclosure", args({{"vulnerabilityId", vuln_}, {"disclosedTo", ""}}));
  EXPECT_EQ(keys(d),
            (std::vector<std::string>{"created_at", "disclosed_to", "disclosure_date", "escalation_level", "id",
                                      "public_url", "response_date", "response_summary", "vulnerability_id"}));
  EXPECT_EQ(d["disclosed_to"], "");
  EXPECT_EQ(d["escalation_level"], 0);
  for (const char* m : {"public_url", "response_date", "response_summary"}) EXPECT_TRUE(d[m].is_null()) << m;
  EXPECT_EQ(d["vulnerability_id"], vuln_);
  // One local stamp (two hours ahead of the database's UTC) in both columns.
  const std::string stamp = d["created_at"];
  EXPECT_TRUE(is_sqlite_datetime(stamp)) << stamp;
  EXPECT_EQ(d["disclosure_date"], stamp);
  // julianday counts days, so the difference times 24 is hours. Rounding absorbs the moment that
  // passes between the insert and this query.
  EXPECT_EQ(q("SELECT round((julianday('" + stamp + "') - julianday('now')) * 24)")[0][0], "2.0");
  EXPECT_EQ(list(vuln_), Json::array({d}));
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'created' AND entity_type = "
              "'vulnerability_disclosure'"),
            (std::vector<std::vector<std::string>>{{d["id"], ""}}));

  // responseDate takes text that is no date, and the list gives it back unchanged. The new entry
  // stands at index 0 even when both recordings fall in the same second.
  const Json full = ok("create_vulnerability_disclosure", args({{"vulnerabilityId", vuln_},
                                                                {"disclosedTo", "CERT"},
                                                                {"responseDate", "morgen"},
                                                                {"responseSummary", "bestaetigt"},
                                                                {"publicUrl", "https://example.org/a"}}));
  EXPECT_EQ(list(vuln_)[0], full);

  EXPECT_EQ(err("create_vulnerability_disclosure", args({{"vulnerabilityId", "missing"}, {"disclosedTo", "CERT"}})),
            "FOREIGN KEY constraint failed");
  // Both counts stay at the two successful recordings: the refused one left neither a row nor an
  // audit entry.
  EXPECT_EQ(n("SELECT COUNT(*) FROM vulnerability_disclosures"), 2);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'vulnerability_disclosure'"), 2);
}

TEST_F(Disclosures, TheListIsNewestFirstAndADeleteIsFinal) {
  std::vector<std::string> ids;
  // The stamps are out of order on purpose, so insertion order cannot pass for newest first. The
  // last pin, 2026-12-02, stays in force for the recording after the loop.
  for (const char* stamp : {"2026-12-01 10:00:00", "2026-12-03 10:00:00", "2026-12-02 10:00:00"}) {
    commands::testing::set_local_timestamp(std::string(stamp));
    ids.push_back(
        ok("create_vulnerability_disclosure", args({{"vulnerabilityId", vuln_}, {"disclosedTo", stamp}}))["id"]);
  }
  // Two in the same second: the later recording first.
  ids.push_back(
      ok("create_vulnerability_disclosure", args({{"vulnerabilityId", vuln_}, {"disclosedTo", "danach"}}))["id"]);
  std::vector<std::string> order;
  for (const auto& d : list(vuln_)) order.push_back(d["id"]);
  // ids[1] is from the 3rd, ids[3] and ids[2] share the 2nd, and ids[0] is from the 1st.
  EXPECT_EQ(order, (std::vector<std::string>{ids[1], ids[3], ids[2], ids[0]}));
  EXPECT_EQ(list("missing"), Json::array());

  // The second delete finds no row, yet it answers null as well and writes its own audit entry,
  // hence the count of 2 below.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok("delete_vulnerability_disclosure", args({{"id", ids[0]}})), Json(nullptr));
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted' AND entity_type = 'vulnerability_disclosure' "
              "AND entity_id = '" +
              ids[0] + "' AND entity_name = ''"),
            2);
  EXPECT_EQ(list(vuln_).size(), 3u);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);

  lock_vault();
  // One argument object carries the keys of the three commands, so the same call serves them all.
  for (const char* cmd :
       {"get_vulnerability_disclosures", "create_vulnerability_disclosure", "delete_vulnerability_disclosure"})
    EXPECT_EQ(err(cmd, args({{"vulnerabilityId", vuln_}, {"disclosedTo", "x"}, {"id", ids[1]}})),
              "E_AUTH: database not open")
        << cmd;
}

}  // namespace
}  // namespace brisel::test
