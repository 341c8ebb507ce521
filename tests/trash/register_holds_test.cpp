// Every register delete a legal hold can cover asks the hold check before it
// writes anything: a hold refuses with the one refusal text, a check that
// cannot be answered refuses too, and without a hold the same delete goes
// through (so the refusal was the hold's, not the fixture's).
#include <gtest/gtest.h>

#include "commands/audit/legal_hold.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

struct HeldDelete {
  const char* command;
  const char* table;
  const char* insert;  // the record 'x', beside the owners made in SetUp
  // The record this one belongs to, whose hold keeps it too ("" for none).
  const char* owner_type = "";
  const char* owner_id = "";
};

const HeldDelete kDeletes[] = {
    {"delete_ai_system", "ai_systems", "INSERT INTO ai_systems (id, name, purpose) VALUES ('x', 'Chatbot', 'Support')"},
    {"delete_ai_risk_assessment", "ai_risk_assessments",
     "INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category) VALUES ('x', 'ai-1', 'bias')", "ai_system",
     "ai-1"},
    {"delete_security_review", "security_reviews",
     "INSERT INTO security_reviews (id, review_type) VALUES ('x', 'pentest')"},
    {"delete_dependency_vulnerability", "dependency_vulnerabilities",
     "INSERT INTO dependency_vulnerabilities (id, package_name) VALUES ('x', 'openssl')"},
    {"delete_vendor_assessment", "vendor_assessments",
     "INSERT INTO vendor_assessments (id, vendor_id, category) VALUES ('x', 'vendor-1', 'Security')", "vendor",
     "vendor-1"},
    {"delete_classification_policy", "classification_policies",
     "INSERT INTO classification_policies (id, level, label) VALUES ('x', 'secret', 'Geheim')"},
    {"delete_vulnerability_disclosure", "vulnerability_disclosures",
     "INSERT INTO vulnerability_disclosures (id, vulnerability_id, disclosed_to) VALUES ('x', 'vuln-1', 'CERT')",
     "vulnerability", "vuln-1"},
    {"delete_vulnerability", "vulnerabilities",
     "INSERT INTO vulnerabilities (id, tenant_id, software_name) VALUES ('x', 't1', 'nginx')"},
    {"delete_vendor", "vendors", "INSERT INTO vendors (id, name) VALUES ('x', 'Lieferant')"},
    {"delete_service", "services", "INSERT INTO services (id, name) VALUES ('x', 'Mail')"},
    {"delete_dr_test", "dr_tests", "INSERT INTO dr_tests (id, tenant_id) VALUES ('x', 't1')"},
    {"delete_problem", "problems", "INSERT INTO problems (id, tenant_id, title) VALUES ('x', 't1', 'Ausfall')"},
    {"delete_change_request", "change_requests",
     "INSERT INTO change_requests (id, tenant_id, title) VALUES ('x', 't1', 'Firewall')"},
    {"delete_business_function", "business_functions",
     "INSERT INTO business_functions (id, tenant_id, name) VALUES ('x', 't1', 'Lager')"},
    {"delete_risk_assessment", "risk_assessments",
     "INSERT INTO risk_assessments (id, tenant_id, category, risk_name) VALUES ('x', 't1', 'IT', 'Brand')"},
    {"delete_backup_solution", "backup_solutions",
     "INSERT INTO backup_solutions (id, tenant_id, name) VALUES ('x', 't1', 'NAS')"},
};

class RegisterHolds : public TrashVault {
 protected:
  void SetUp() override {
    TrashVault::SetUp();
    tenant("t1", "Acme");
    sql("INSERT INTO ai_systems (id, name, purpose) VALUES ('ai-1', 'Scoring', 'Bonitaet')");
    sql("INSERT INTO vendors (id, name) VALUES ('vendor-1', 'Hoster')");
    sql("INSERT INTO vulnerabilities (id, tenant_id, software_name) VALUES ('vuln-1', 't1', 'exim')");
  }
  std::string refusal(const HeldDelete& d) {
    auto r = call(d.command, args({{"id", "x"}}));
    return r ? std::string("<deleted>") : r.error();
  }
  // Nothing of the delete happened: the row, no trash entry, no audit entry.
  void expect_untouched(const HeldDelete& d) {
    EXPECT_EQ(n(std::string("SELECT COUNT(*) FROM ") + d.table + " WHERE id = 'x'"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted' AND entity_id = 'x'"), 0);
  }
};

TEST_F(RegisterHolds, EveryRegisterDeleteIsRefusedUnderAHoldAndWhenTheCheckFails) {
  const std::string held(commands::kLegalHoldRefusal);
  for (const auto& d : kDeletes) {
    SCOPED_TRACE(d.command);
    sql(d.insert);

    sql("INSERT INTO legal_holds (id, title, hold_reason, is_active) VALUES ('vault', 'Alles', 'Pruefung', 1)");
    EXPECT_EQ(refusal(d), held);
    expect_untouched(d);
    sql("DELETE FROM legal_holds");

    if (*d.owner_type) {
      ASSERT_TRUE(
          conn().execute("INSERT INTO legal_holds (id, title, hold_reason, is_active, entity_type, entity_id) "
                         "VALUES ('owner', 'Teil', 'Pruefung', 1, ?1, ?2)",
                         std::string(d.owner_type), std::string(d.owner_id)));
      EXPECT_EQ(refusal(d), held);
      expect_untouched(d);
      sql("DELETE FROM legal_holds");
    }

    // Fail closed: holds that cannot be read block the delete.
    sql("ALTER TABLE legal_holds RENAME TO legal_holds_away");
    EXPECT_EQ(refusal(d), "E_DB: legal hold check failed: no such table: legal_holds");
    expect_untouched(d);
    sql("ALTER TABLE legal_holds_away RENAME TO legal_holds");

    EXPECT_EQ(refusal(d), "<deleted>");
    EXPECT_EQ(n(std::string("SELECT COUNT(*) FROM ") + d.table + " WHERE id = 'x'"), 0);
    sql("DELETE FROM trash");
    sql("DELETE FROM audit_log WHERE entity_id = 'x' AND event_hash IS NULL");
  }
}

}  // namespace
}  // namespace brisel::test
