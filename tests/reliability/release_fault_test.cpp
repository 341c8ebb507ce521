// Every writer whose savepoint or transaction fails at its release: the
// command fails, the connection is left outside any transaction, nothing of
// the failed write is kept, and the next write survives a restart.
#include <functional>

#include "fixture.hpp"

namespace brisel::test {
namespace {

constexpr const char* kFull = "database or disk is full";

class ReleaseFault : public VaultTest {
 protected:
  void SetUp() override { open_copy(); }
};

struct Writer {
  const char* name;
  // Prepares what the write needs and answers the write itself.
  std::function<std::function<Result<Json>()>(ReleaseFault&)> prepare;
  // What the failed write must not have left, read after the restart.
  const char* absent_sql;
};

TEST_F(ReleaseFault, EveryWriterRollsBackAndTheNextWriteSurvivesARestart) {
  const std::vector<Writer> writers = {
      {"set_settings_bulk",
       [](ReleaseFault& t) {
         return [&t] { return t.s.call("set_settings_bulk", args({{"entries", {{"ui_a", "1"}, {"ui_b", "2"}}}})); };
       },
       "SELECT COUNT(*) FROM settings WHERE key IN ('ui_a', 'ui_b')"},
      {"update_tenant",
       [](ReleaseFault& t) {
         const std::string id = t.create_tenant("Alt");
         return [&t, id] { return t.s.call("update_tenant", args({{"id", id}, {"input", {{"name", "Umbenannt"}}}})); };
       },
       "SELECT COUNT(*) FROM tenants WHERE name = 'Umbenannt'"},
      {"create_ticket",
       [](ReleaseFault& t) {
         return [&t] { return t.s.call("create_ticket", args({{"input", {{"subject", "Drucker"}}}})); };
       },
       "SELECT COUNT(*) FROM tickets"},
      {"delete_ticket",
       [](ReleaseFault& t) {
         const std::string id = t.ok("create_ticket", args({{"input", {{"subject", "Bleibt"}}}})).value("id", "");
         return [&t, id] { return t.s.call("delete_ticket", args({{"id", id}})); };
       },
       "SELECT COUNT(*) FROM trash"},
      {"delete_tenant",
       [](ReleaseFault& t) {
         const std::string id = t.create_tenant("Bleibt");
         return [&t, id] { return t.s.call("delete_tenant", args({{"id", id}})); };
       },
       "SELECT COUNT(*) FROM trash"},
      {"merge_tenants",
       [](ReleaseFault& t) {
         const std::string a = t.create_tenant("Quelle");
         const std::string b = t.create_tenant("Ziel");
         return [&t, a, b] { return t.s.call("merge_tenants", args({{"sourceId", a}, {"targetId", b}})); };
       },
       "SELECT COUNT(*) FROM trash"},
      {"restore_from_trash",
       [](ReleaseFault& t) {
         t.ok("delete_tenant", args({{"id", t.create_tenant("Zurueck")}}));
         const std::string trash_id = rows(t.s.conn(), "SELECT id FROM trash")[0][0];
         return [&t, trash_id] { return t.s.call("restore_from_trash", args({{"trashId", trash_id}})); };
       },
       "SELECT COUNT(*) FROM tenants WHERE name = 'Zurueck'"},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    auto write = w.prepare(*this);
    std::vector<std::string> released;
    db::set_release_fault_for_tests([&](std::string_view name) -> std::optional<std::string> {
      released.emplace_back(name);
      return std::string(kFull);
    });
    auto r = write();
    db::set_release_fault_for_tests({});
    ASSERT_FALSE(r) << "answered " << r->dump();
    EXPECT_NE(r.error().find(kFull), std::string::npos) << r.error();
    EXPECT_FALSE(released.empty()) << "the writer went past the guard";
    EXPECT_FALSE(s.conn().in_transaction());

    const std::string after = std::string("Nach ") + w.name;
    create_tenant(after);
    restart();
    EXPECT_TRUE(has_tenant(after));
    EXPECT_EQ(count(s.conn(), w.absent_sql), 0);
    exec_ok(s.conn(), "DELETE FROM trash");
  }
}

// A connection that a failure left inside a transaction is rolled back
// before the next command runs, and that command's write is committed.
TEST_F(ReleaseFault, ACommandNeverStartsInsideALeftOverTransaction) {
  exec_ok(s.conn(), "BEGIN");
  exec_ok(s.conn(), "INSERT INTO tenants (id, name) VALUES ('t-open', 'Nie committet')");
  StderrCapture log;
  create_tenant("Danach");
  EXPECT_FALSE(s.conn().in_transaction());
  EXPECT_NE(log.text().find("Verbindung in offener Transaktion vorgefunden"), std::string::npos) << log.text();
  restart();
  EXPECT_TRUE(has_tenant("Danach"));
  EXPECT_FALSE(has_tenant("Nie committet"));
}

// A nested savepoint whose release fails leaves its enclosing transaction
// unable to commit half its work.
TEST_F(ReleaseFault, ANestedReleaseFailureNeverCommitsHalfTheWork) {
  db::Connection& c = s.conn();
  {
    auto tx = db::Transaction::begin(c);
    ASSERT_TRUE(tx);
    exec_ok(c, "INSERT INTO tenants (id, name) VALUES ('t-outer', 'Aussen')");
    auto sp = db::Savepoint::begin(c, "inner");
    ASSERT_TRUE(sp);
    exec_ok(c, "INSERT INTO tenants (id, name) VALUES ('t-inner', 'Innen')");
    db::set_release_fault_for_tests([](std::string_view name) -> std::optional<std::string> {
      if (name == "inner") return std::string(kFull);
      return std::nullopt;
    });
    EXPECT_FALSE(sp->commit());
    db::set_release_fault_for_tests({});
    EXPECT_TRUE(c.in_transaction()) << "the enclosing transaction goes on";
    ASSERT_TRUE(tx->commit());
  }
  restart();
  EXPECT_TRUE(has_tenant("Aussen"));
  EXPECT_FALSE(has_tenant("Innen"));
}

}  // namespace
}  // namespace brisel::test
