// Records come back from the trash with what hangs on them: a service's asset
// links and the edges on both of its sides, a tenant's compliance reports;
// an edge to a service that is gone for good stays out and is named, one to
// a service in the trash comes back with it. A record
// whose free-text tenant names no tenant comes back as it was stored.
#include <gtest/gtest.h>

#include <map>

#include "fixture.hpp"

namespace brisel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class RestoreLinks : public TrashVault {
 protected:
  std::string service(const std::string& id) {
    sql("INSERT INTO services (id, name, owner) VALUES ('" + id + "', 'Dienst " + id + "', 'Ops')");
    return id;
  }
  void edge(const std::string& id, const std::string& from, const std::string& to) {
    sql("INSERT INTO service_dependencies (id, service_id, depends_on_service_id, description) VALUES ('" + id +
        "', '" + from + "', '" + to + "', 'weil')");
  }
  Result<Json> del(const std::string& cmd, const std::string& id) { return call(cmd, args({{"id", id}})); }
  Result<Json> restore(const std::string& entity_id) {
    return call("restore_from_trash", args({{"trashId", trash_id_of(entity_id)}}));
  }
  std::map<std::string, Rows> tables(std::initializer_list<const char*> names) {
    std::map<std::string, Rows> out;
    for (const char* t : names) out[t] = quoted_rows(t);
    return out;
  }
};

TEST_F(RestoreLinks, AServiceComesBackWithItsAssetLinksAndTheEdgesOnBothSides) {
  const std::string mail = service("mail"), dns = service("dns"), web = service("web");
  sql("INSERT INTO service_assets (id, service_id, asset_type, asset_id, role) VALUES ('a1', 'mail', "
      "'infrastructure', 'srv-1', 'backup'), ('a2', 'dns', 'infrastructure', 'srv-2', 'primary')");
  edge("e1", mail, dns);  // mail depends on dns
  edge("e2", web, mail);  // web depends on mail
  edge("e3", web, dns);   // not mail's
  const auto before = tables({"services", "service_assets", "service_dependencies"});

  ASSERT_TRUE(del("delete_service", mail));
  EXPECT_EQ(q("SELECT id FROM service_dependencies"), (Rows{{"e3"}}));
  EXPECT_EQ(q("SELECT id FROM service_assets"), (Rows{{"a2"}}));
  auto restored = restore(mail);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "OK");
  EXPECT_EQ(tables({"services", "service_assets", "service_dependencies"}), before);

  // Deleted again, then dns goes too and is purged: the edge to dns stays out
  // and is named, the one from web comes back.
  ASSERT_TRUE(del("delete_service", mail));
  ASSERT_TRUE(del("delete_service", dns));
  ASSERT_TRUE(call("permanently_delete", args({{"trashId", trash_id_of(dns)}})));
  restored = restore(mail);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored,
            "Wiederhergestellt mit Warnungen: service_dependencies e1 nicht wiederhergestellt: "
            "depends_on_service_id 'dns' existiert nicht mehr");
  EXPECT_EQ(q("SELECT id, service_id, depends_on_service_id FROM service_dependencies"), (Rows{{"e2", "web", "mail"}}));
  EXPECT_EQ(q("SELECT id FROM service_assets"), (Rows{{"a1"}}));
}

// Two dependent services both in the trash: the edge comes back whichever is
// deleted first and whichever is restored first, and no warning names a
// service that lies in the trash.
TEST_F(RestoreLinks, AnEdgeBetweenTwoTrashedServicesSurvivesEitherRestoreOrder) {
  struct Case {
    const char* deleted_first;
    const char* restored_first;
  };
  const Case cases[] = {{"webshop", "webshop"}, {"webshop", "mail"}, {"mail", "mail"}, {"mail", "webshop"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("deleted first ") + c.deleted_first + ", restored first " + c.restored_first);
    sql("DELETE FROM service_dependencies");
    sql("DELETE FROM services");
    sql("DELETE FROM trash");
    service("webshop");
    service("mail");
    edge("e1", "webshop", "mail");  // the webshop depends on mail
    const Rows before = quoted_rows("service_dependencies");
    const std::string other_deleted = std::string(c.deleted_first) == "mail" ? "webshop" : "mail";
    const std::string other_restored = std::string(c.restored_first) == "mail" ? "webshop" : "mail";

    ASSERT_TRUE(del("delete_service", c.deleted_first));
    ASSERT_TRUE(del("delete_service", other_deleted));
    for (const std::string& s : {std::string(c.restored_first), other_restored}) {
      auto restored = restore(s);
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(*restored, "OK");
    }
    EXPECT_EQ(quoted_rows("service_dependencies"), before);
    EXPECT_EQ(n("SELECT COUNT(*) FROM services"), 2);
    EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  }
}

// An entry written before services embedded their links restores as it did.
TEST_F(RestoreLinks, AnOlderServiceEntryWithoutLinksRestoresTheRowAlone) {
  trash_row("service", "old",
            R"({"id":"old","name":"Alt","description":null,"owner":null,"criticality":"high","status":"active",)"
            R"("created_at":"2026-01-01 00:00:00","updated_at":"2026-01-02 00:00:00"})");
  auto restored = restore("old");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "OK");
  EXPECT_EQ(q("SELECT id, name, criticality, updated_at FROM services"),
            (Rows{{"old", "Alt", "high", "2026-01-02 00:00:00"}}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM service_dependencies") + n("SELECT COUNT(*) FROM service_assets"), 0);
}

TEST_F(RestoreLinks, ATenantsComplianceReportsGoIntoItsTrashEntryAndComeBack) {
  tenant("t1", "Acme");
  tenant("t2", "Beta");
  sql("INSERT INTO compliance_reports (id, tenant_id, standard, title, score_percent, total_controls, "
      "fulfilled_controls, partial_controls, gap_controls, findings, generated_by, signed_by, report_period_start, "
      "report_period_end, created_at) VALUES ('r1', 't1', 'ISO27001', 'Jahresbericht', 82, 93, 70, 12, 11, "
      "'[\"A.5\"]', 'Anna', 'Bert', '2026-01-01', '2026-12-31', '2026-12-01 10:00:00'), "
      "('r2', 't1', 'NIS2', 'Quartal', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "'2026-12-02 10:00:00'), ('r3', 't2', 'ISO27001', 'Anderer', 50, 10, 5, 0, 5, NULL, NULL, NULL, NULL, NULL, "
      "'2026-12-03 10:00:00')");
  const Rows before = quoted_rows("compliance_reports");

  ASSERT_TRUE(del("delete_tenant", "t1"));
  EXPECT_EQ(q("SELECT id FROM compliance_reports"), (Rows{{"r3"}}));
  EXPECT_EQ(q("SELECT entity_id FROM trash WHERE entity_type = 'compliance_report' ORDER BY entity_id"),
            (Rows{{"r1"}, {"r2"}}));
  auto restored = restore("t1");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "OK");
  EXPECT_EQ(quoted_rows("compliance_reports"), before);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
}

// The records whose tenant_id is free text: one naming no tenant at all comes
// back as stored; while its tenant waits in the trash, the tenant comes first.
TEST_F(RestoreLinks, AFreeTextTenantIdThatNamesNoTenantIsRestoredAsStored) {
  struct Case {
    const char* command;
    const char* table;
    const char* insert;
  };
  const Case cases[] = {
      {"delete_dr_test", "dr_tests", "INSERT INTO dr_tests (id, tenant_id, findings) VALUES ('x', 'nobody', 'ok')"},
      {"delete_problem", "problems", "INSERT INTO problems (id, tenant_id, title) VALUES ('x', 'nobody', 'Ausfall')"},
      {"delete_change_request", "change_requests",
       "INSERT INTO change_requests (id, tenant_id, title) VALUES ('x', 'nobody', 'Firewall')"},
      {"delete_business_function", "business_functions",
       "INSERT INTO business_functions (id, tenant_id, name) VALUES ('x', 'nobody', 'Lager')"},
  };
  tenant("gone", "Weg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    sql(c.insert);
    const Rows before = quoted_rows(c.table);
    ASSERT_TRUE(del(c.command, "x"));
    auto restored = restore("x");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(quoted_rows(c.table), before);
    sql(std::string("DELETE FROM ") + c.table);
  }

  // A tenant in the trash (deleted, or merged away) still stops its records.
  sql("INSERT INTO dr_tests (id, tenant_id) VALUES ('x', 'gone')");
  ASSERT_TRUE(del("delete_dr_test", "x"));
  ASSERT_TRUE(del("delete_tenant", "gone"));
  const std::string conflict =
      "E_CONFLICT: the tenant of this entry no longer exists (deleted or merged) \u2014 restore the tenant from the "
      "trash first";
  auto refused = restore("x");
  EXPECT_EQ(refused ? std::string("<restored>") : refused.error(), conflict);

  // Where tenant_id is a foreign key, a tenant that does not exist refuses.
  trash_row("credential", "c1", R"({"id":"c1","tenant_id":"nobody","name":"Router"})");
  refused = restore("c1");
  EXPECT_EQ(refused ? std::string("<restored>") : refused.error(), conflict);
}

}  // namespace
}  // namespace brisel::test
