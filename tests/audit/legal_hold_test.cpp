// Legal holds: the commands, the scopes of the hold check and the guard that
// deletes ask before they delete.
#include "audit/audit_fixture.hpp"
#include "commands/audit/legal_hold.hpp"

namespace brisel::test {
namespace {

// Checks legal holds from two sides: the commands that create, list, check and release them, and
// the functions is_under_legal_hold and ensure_not_under_legal_hold that other code calls
// directly. Most tests store a hold through hold(), ask about records with held() or
// delete_ticket(), then release the hold and ask again. A hold can cover one record, one tenant or
// everything. Two rules run through the tests: a hold that would cover nothing is refused, and a
// check that fails counts as an error, not as "not held".
class Holds : public AuditVault {
 protected:
  void SetUp() override {
    AuditVault::SetUp();
    exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Acme'), ('t2', 'Beta')");
    // k1 and k2 belong to different tenants and k3 to none, so a tenant-wide hold on t1 must reach
    // k1 and spare the other two.
    exec_ok(conn(),
            "INSERT INTO tickets (id, tenant_id, subject) VALUES ('k1', 't1', 'a'), ('k2', 't2', 'b'), "
            "('k3', NULL, 'c')");
  }
  // Fills in the two required texts where the caller left them out, so a test names only the scope
  // it is about. Returns the new id for a later release.
  std::string hold(Json a) {
    if (!a.contains("title")) a["title"] = "Streitfall";
    if (!a.contains("holdReason")) a["holdReason"] = "Klage";
    return ok("create_legal_hold", a)["id"].get<std::string>();
  }
  // A failed check is reported as a test failure here; the false returned after it is not an
  // answer.
  bool held(const std::string& type, const std::string& id, std::optional<std::string> tenant = std::nullopt) {
    auto r = commands::is_under_legal_hold(conn(), type, id, tenant);
    EXPECT_TRUE(r) << r.error();
    return r && *r;
  }
  // What a record subsystem's delete does: ask the guard, then delete.
  Status delete_ticket(const std::string& id) {
    // An error from the guard ends the function before the DELETE. No tenant is passed, so the
    // guard has to look it up in the ticket's row, which must therefore still exist.
    BRISEL_CHECK(commands::ensure_not_under_legal_hold(conn(), "ticket", id));
    return conn().execute("DELETE FROM tickets WHERE id = ?1", id);
  }
};

TEST_F(Holds, CreateListRelease) {
  // A fixed clock makes the timestamps in the answer exact. The second hold is made a day later,
  // so the order of the list does not depend on how fast the test runs.
  commands::testing::set_local_timestamp("2025-05-01 08:00:00");
  const Json created = ok("create_legal_hold", args({{"title", "Streitfall"},
                                                      {"holdReason", "Klage"},
                                                      {"entityType", "ticket"},
                                                      {"entityId", "k1"},
                                                      {"description", nullptr}}));
  EXPECT_EQ(created.dump(),
            R"({"created_at":"2025-05-01 08:00:00","description":null,"entity_id":"k1","entity_type":"ticket",)"
            R"("hold_reason":"Klage","hold_start":"2025-05-01 08:00:00","id":")" +
                created["id"].get<std::string>() +
                R"(","is_active":true,"tenant_id":null,"title":"Streitfall"})");
  commands::testing::set_local_timestamp("2025-05-02 08:00:00");
  const std::string second = hold(args({{"tenantId", "t1"}}));

  const Json all = ok("get_legal_holds");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], second);  // newest first
  EXPECT_EQ(all[0]["entity_type"], nullptr);
  EXPECT_EQ(all[0]["tenant_id"], "t1");
  std::vector<std::string> keys;
  for (auto it = all[1].begin(); it != all[1].end(); ++it) keys.push_back(it.key());
  // The list gives held_by, hold_end and updated_at as well, which the answer of create_legal_hold
  // leaves out.
  EXPECT_EQ(keys, (std::vector<std::string>{"created_at", "description", "entity_id", "entity_type", "held_by",
                                             "hold_end", "hold_reason", "hold_start", "id", "is_active", "tenant_id",
                                             "title", "updated_at"}));
  EXPECT_EQ(all[1]["updated_at"], "2025-05-01 08:00:00");
  EXPECT_EQ(all[1]["held_by"], nullptr);

  EXPECT_EQ(ok("release_legal_hold", args({{"id", created["id"]}})), nullptr);
  // A second release gives the same error as an unknown id, so the first hold_end is not
  // overwritten.
  EXPECT_EQ(err("release_legal_hold", args({{"id", created["id"]}})),
            "E_NOT_FOUND: legal hold not found or already released");
  EXPECT_EQ(err("release_legal_hold", args({{"id", "nope"}})), "E_NOT_FOUND: legal hold not found or already released");
  EXPECT_EQ(ok("get_legal_holds", args({{"activeOnly", true}})).size(), 1u);
  EXPECT_EQ(ok("get_legal_holds", args({{"activeOnly", false}})), ok("get_legal_holds"));
  const Json released = ok("get_legal_holds")[1];
  EXPECT_EQ(released["is_active"], false);
  // Release writes the same time to hold_end and updated_at. The hold still active has no
  // hold_end, so exactly one row counts.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM legal_holds WHERE hold_end = updated_at AND hold_end IS NOT NULL"), 1);

  // The two refused releases left no entry. A release is logged with an empty name, not with NULL
  // or the title of the hold.
  EXPECT_EQ(rows(conn(), "SELECT action, entity_type, entity_id, entity_name, details FROM audit_log ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{
                {"created", "legal_hold", created["id"], "Streitfall", "<NULL>"},
                {"created", "legal_hold", second, "Streitfall", "<NULL>"},
                {"released", "legal_hold", created["id"], "", "<NULL>"}}));
}

TEST_F(Holds, ScopesOfTheCheck) {
  struct Case {
    const char* what;
    Json hold;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>, bool>> checks;
    // True for a scope that create_legal_hold refuses, so the row has to be inserted directly.
    bool stored = false;
  };
  // Each check gives type, id, optional tenant and the expected answer. The first hold names k1
  // together with t2, though k1 belongs to t1: it holds k1 and does not spread to k2, which is in
  // t2. Under the tenant-wide hold, the ticket "gone" has no row, so only the tenant passed in can
  // tie it to t1. For k1 an empty tenant changes nothing, because its row still leads to t1.
  const Case cases[] = {
      {"one record",
       args({{"entityType", "ticket"}, {"entityId", "k1"}, {"tenantId", "t2"}}),
       {{"ticket", "k1", std::nullopt, true},
        {"ticket", "k2", std::nullopt, false},
        {"Ticket", "k1", std::nullopt, false},
        {"tenant", "t2", std::nullopt, false}}},
      {"type without id holds nothing",
       args({{"entityType", "ticket"}}),
       {{"ticket", "k1", std::nullopt, false}},
       true},
      {"id alone holds nothing", args({{"entityId", "k1"}}), {{"ticket", "k1", std::nullopt, false}}, true},
      {"type with a tenant holds nothing",
       args({{"entityType", "ticket"}, {"tenantId", "t1"}}),
       {{"ticket", "k1", std::nullopt, false}, {"tenant", "t1", std::nullopt, false}},
       true},
      {"tenant-wide",
       args({{"tenantId", "t1"}}),
       {{"ticket", "k1", std::nullopt, true},
        {"tenant", "t1", std::nullopt, true},
        {"ticket", "k2", std::nullopt, false},
        {"ticket", "k3", std::nullopt, false},
        {"vendor", "v1", std::nullopt, false},
        {"ticket", "gone", std::string("t1"), true},
        {"ticket", "gone", std::string(""), false},
        {"ticket", "k1", std::string(""), true}}},
      {"global",
       args({}),
       {{"ticket", "k3", std::nullopt, true}, {"vendor", "v1", std::nullopt, true}, {"", "", std::nullopt, true}}},
      {"empty entity type matches only itself",
       args({{"entityType", ""}, {"entityId", "k1"}}),
       {{"", "k1", std::nullopt, true}, {"ticket", "k1", std::nullopt, false}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must be judged by its own hold alone, and the fixed id "stored" is used again by
    // later cases.
    exec_ok(conn(), "DELETE FROM legal_holds");
    // The combinations that hold nothing are refused by create_legal_hold;
    // such holds stored earlier are written here as they were.
    std::string id = "stored";
    if (!c.stored) {
      id = hold(c.hold);
    } else {
      // A missing key becomes NULL while an empty string stays an empty string. The check treats
      // the two differently, as the last case shows.
      const auto column = [&](const char* name) {
        return c.hold.contains(name) ? std::optional<std::string>(c.hold[name].get<std::string>()) : std::nullopt;
      };
      ASSERT_TRUE(
          conn().execute("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id, tenant_id) "
                         "VALUES ('stored', 'Alt', 'Klage', ?1, ?2, ?3)",
                         column("entityType"), column("entityId"), column("tenantId")));
    }
    for (const auto& [type, entity, tenant, want] : c.checks) {
      SCOPED_TRACE(type + "/" + entity);
      EXPECT_EQ(held(type, entity, tenant), want);
    }
    // Release accepts only an active hold, so its success also proves that a stored hold was
    // active when it held nothing. Afterwards every check must answer false.
    ASSERT_TRUE(call("release_legal_hold", args({{"id", id}})));
    for (const auto& [type, entity, tenant, want] : c.checks) EXPECT_FALSE(held(type, entity, tenant));
  }
}

// A hold must name a scope the check covers; the refusal names those scopes
// and stores nothing.
TEST_F(Holds, CreateRefusesAScopeThatHoldsNothing) {
  // Empty strings do not count as a scope. An empty tenantId is refused and not read as absent,
  // which would have turned the request into a global hold.
  const Json refused[] = {
      args({{"entityType", "credential"}}),
      args({{"entityId", "k1"}}),
      args({{"entityType", "credential"}, {"tenantId", "t1"}}),
      args({{"entityId", "k1"}, {"entityType", nullptr}}),
      args({{"entityType", ""}, {"entityId", "k1"}}),
      args({{"entityType", "ticket"}, {"entityId", ""}}),
      args({{"tenantId", ""}}),
  };
  for (const Json& a : refused) {
    SCOPED_TRACE(a.dump());
    // Title and reason are added so that the scope is the only ground left for a refusal.
    Json full = a;
    full["title"] = "Streitfall";
    full["holdReason"] = "Klage";
    EXPECT_EQ(err("create_legal_hold", full), commands::kLegalHoldScopeRefusal);
  }
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM legal_holds"), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log"), 0);
  // The three that hold, nulls given or left out alike.
  hold(args({{"entityType", nullptr}, {"entityId", nullptr}, {"tenantId", nullptr}}));
  // An id without a type is refused on its own but accepted beside a tenant. A type without an id
  // stays refused even with a tenant.
  hold(args({{"tenantId", "t1"}, {"entityId", "k1"}}));
  hold(args({{"entityType", "ticket"}, {"entityId", "k1"}, {"tenantId", "t1"}}));
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM legal_holds"), 3);
}

TEST_F(Holds, CheckCommandAndTheDeleteGuard) {
  // The hold names only the tenant, so both the command and the guard must find out that k1
  // belongs to t1 and k2 to t2.
  const std::string id = hold(args({{"tenantId", "t1"}}));
  EXPECT_EQ(ok("check_legal_hold", args({{"entityType", "ticket"}, {"entityId", "k1"}})), true);
  EXPECT_EQ(ok("check_legal_hold", args({{"entityType", "ticket"}, {"entityId", "k2"}})), false);
  EXPECT_EQ(delete_ticket("k1").error(), "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM tickets WHERE id = 'k1'"), 1);
  ASSERT_TRUE(delete_ticket("k2"));
  ASSERT_TRUE(call("release_legal_hold", args({{"id", id}})));
  ASSERT_TRUE(delete_ticket("k1"));  // a released hold protects nothing
}

TEST_F(Holds, AFailingCheckRefusesTheDelete) {
  // Renaming the table makes the query itself fail, which is different from a table without holds.
  exec_ok(conn(), "ALTER TABLE legal_holds RENAME TO legal_holds_unreadable");
  EXPECT_EQ(err("check_legal_hold", args({{"entityType", "ticket"}, {"entityId", "k1"}})),
            "no such table: legal_holds");
  StderrCapture log;
  // The command passes on the bare database message, while the guard adds its own prefix and logs
  // a warning. The ticket must survive, because nobody could tell whether it was held.
  EXPECT_EQ(delete_ticket("k1").error(), "E_DB: legal hold check failed: no such table: legal_holds");
  EXPECT_NE(log.text().find("WARN  brisel_lib::commands::ediscovery]"), std::string::npos) << log.text();
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM tickets WHERE id = 'k1'"), 1);

  // A failing tenant lookup is a failed check too, not an unknown tenant.
  exec_ok(conn(), "ALTER TABLE legal_holds_unreadable RENAME TO legal_holds");
  // legal_holds has its name back first, so only the lookup of the ticket's tenant can fail now.
  // Answering false here would let a delete pass although a tenant-wide hold might cover the
  // ticket.
  exec_ok(conn(), "ALTER TABLE tickets RENAME TO tickets_unreadable");
  EXPECT_EQ(err("check_legal_hold", args({{"entityType", "ticket"}, {"entityId", "k1"}})), "no such table: tickets");
}

TEST_F(Holds, AuditFailureDoesNotFailTheCommand) {
  // The trigger rejects every insert into audit_log. The hold matters more than its log entry, so
  // the command must succeed and leave just a warning.
  exec_ok(conn(),
          "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  StderrCapture log;
  EXPECT_TRUE(call("create_legal_hold", args({{"title", "T"}, {"holdReason", "R"}})));
  EXPECT_NE(log.text().find("WARN  brisel_lib::commands::ediscovery] Audit log warning: audit refused"),
            std::string::npos)
      << log.text();
}

TEST_F(Holds, WithoutAVault) {
  close_vault();
  for (const auto& [cmd, a] : std::vector<std::pair<std::string, Json>>{
           {"create_legal_hold", args({{"title", "T"}, {"holdReason", "R"}})},
           {"get_legal_holds", Json::object()},
           {"release_legal_hold", args({{"id", "x"}})},
           {"check_legal_hold", args({{"entityType", "ticket"}, {"entityId", "k1"}})}})
    EXPECT_EQ(err(cmd, a), "E_AUTH: database not open") << cmd;
  // The vault is still closed, yet the missing argument is what gets reported, so arguments are
  // checked before the vault.
  EXPECT_EQ(err("create_legal_hold", args({{"title", "T"}})).rfind("invalid args `holdReason`", 0), 0u);
}

}  // namespace
}  // namespace brisel::test
