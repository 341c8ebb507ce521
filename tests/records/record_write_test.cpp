// The shared frame of record writes: key check, savepoint, audit after release.
#include "commands/records/record_write.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using commands::RecordAudit;
using commands::RecordWrite;

class RecordWriteTest : public RecordFrameTest {
 protected:
  void SetUp() override {
    RecordFrameTest::SetUp();
    ASSERT_TRUE(conn().exec("CREATE TABLE notes_t (x TEXT NOT NULL)"));
  }
  RecordWrite frame(std::optional<RecordAudit> audit = RecordAudit{"created", "thing", "id-1", "Ding", {}}) {
    return RecordWrite{"test_write", "brisel_lib::commands::test", std::move(audit)};
  }
  std::int64_t things() { return count("SELECT COUNT(*) FROM notes_t"); }
  std::int64_t audits() { return count("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'thing'"); }
};

TEST_F(RecordWriteTest, RunsTheBodyThenAuditsWithTheLockReleased) {
  auto w = frame();
  bool in_savepoint = false;
  auto r = commands::write_record(app_, key_, w, [&](db::Connection& c) -> Status {
    in_savepoint = c.in_transaction();
    BRISEL_CHECK(c.execute("INSERT INTO notes_t (x) VALUES ('a')"));
    w.audit->entity_name = "Name aus der Zeile";
    return c.execute("INSERT INTO notes_t (x) VALUES ('b')");
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(in_savepoint);
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(things(), 2);
  // write_audit_entry takes the db lock itself: it ran after the release.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'created' AND entity_type = 'thing' AND entity_id = "
                  "'id-1' AND entity_name = 'Name aus der Zeile' AND details IS NULL"),
            1);

  auto quiet = frame(std::nullopt);
  ASSERT_TRUE(commands::write_record(app_, key_, quiet, [](db::Connection& c) {
    return c.execute("INSERT INTO notes_t (x) VALUES ('c')");
  }));
  EXPECT_EQ(audits(), 1);
}

TEST_F(RecordWriteTest, AnyFailureLeavesNothingWritten) {
  auto w = frame();
  // The second statement fails: the first is rolled back with it.
  EXPECT_EQ(commands::write_record(app_, key_, w, [](db::Connection& c) -> Status {
              BRISEL_CHECK(c.execute("INSERT INTO notes_t (x) VALUES ('a')"));
              return c.execute("INSERT INTO notes_t (x) VALUES (NULL)");
            }).error(),
            "NOT NULL constraint failed: notes_t.x");
  // A key other than the vault's (a password change in between) is refused
  // before the body runs, as is a locked vault.
  bool ran = false;
  auto body = [&](db::Connection&) -> Status {
    ran = true;
    return {};
  };
  EXPECT_EQ(commands::write_record(app_, core::random_key(), w, body).error(), kKeyChanged);
  drop_field_key();
  EXPECT_EQ(commands::write_record(app_, key_, w, body).error(), kKeyChanged);
  EXPECT_EQ(commands::record_field_key(app_).error(), "E_AUTH: vault locked");
  close_vault();
  EXPECT_EQ(commands::write_record(app_, key_, w, body).error(), "E_AUTH: database not open");
  EXPECT_FALSE(ran);
}

TEST_F(RecordWriteTest, AFailingAuditEntryIsOnlyLogged) {
  ASSERT_TRUE(conn().exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'kein "
                          "Audit'); END"));
  auto w = frame();
  EXPECT_TRUE(commands::write_record(app_, key_, w, [](db::Connection& c) {
    return c.execute("INSERT INTO notes_t (x) VALUES ('a')");
  }));
  EXPECT_EQ(things(), 1);
  EXPECT_NE(log_text().find("Audit log warning: kein Audit"), std::string::npos);
}

}  // namespace
}  // namespace brisel::test
