// get_security_events and get_field_access_log through the dispatcher.
#include "audit/audit_fixture.hpp"
#include "commands/audit/audit_writer.hpp"

#include <algorithm>

namespace brisel::test {
namespace {

// Reads back, through the dispatcher, audit rows that each test first writes with the audit
// writers. The event helper pins the clock stamp before it writes, so a test decides the order the
// reader must produce, and names reduces an answer to one member so that order and filtering show
// in a single comparison. Events and field reads live in separate tables and are checked apart.
// The last test leaves the shared app_.db closed and then poisoned, so its steps can't be
// reordered.
class Queries : public AuditVault {
 protected:
  // The stamp goes in before the write because the event takes its created_at from it. An ASSERT
  // inside a helper only returns from the helper; the calling test goes on and fails later on the
  // missing row.
  void event(std::string_view severity, const std::string& name, const std::string& stamp) {
    commands::testing::set_local_timestamp(stamp);
    ASSERT_TRUE(commands::record_security_event(app_.db, "CREDENTIAL_READ", severity, "credential", "c1", name,
                                                std::nullopt));
  }
  // A JSON null becomes "<null>" instead of being skipped, so the result keeps one entry per row
  // and positions still match. A member that is neither null nor a string makes get throw.
  static std::vector<std::string> names(const Json& list, const char* member) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[member].is_null() ? "<null>" : item[member].get<std::string>());
    return out;
  }
};

TEST_F(Queries, SecurityEventsNewestFirstWithoutPlainEntries) {
  // The stamps run against the writing order: c is written last but lies a second before b.
  // Sorting by time gives b, c, a, while sorting by insertion would give c, b, a.
  event("low", "a", "2025-01-01 10:00:00");
  event("medium", "b", "2025-01-01 10:00:02");
  event("low", "c", "2025-01-01 10:00:01");
  // This row has no event hash, so the name "plain" must not turn up in any answer below.
  ASSERT_TRUE(commands::write_audit_entry(app_.db, "copied", "credential", "c1", "plain", std::nullopt));
  const Json all = ok("get_security_events");
  EXPECT_EQ(names(all, "entity_name"), (std::vector<std::string>{"b", "c", "a"}));
  std::vector<std::string> keys;
  // The full member list is compared, so adding, dropping or renaming a member of the answer fails
  // here.
  for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "created_at", "details", "entity_id", "entity_name",
                                             "entity_type", "event_code", "event_hash", "id", "security_severity",
                                             "source_info"}));
  // Unset columns must arrive as members holding null, not be left out.
  EXPECT_EQ(all[0]["details"], nullptr);
  EXPECT_EQ(all[0]["source_info"], nullptr);

  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  // Severity matches by exact case, so "LOW" finds nothing. "none" is the severity of the plain
  // entry, which stays hidden even when asked for. A limit of 0 gives no rows, -1 lifts the bound,
  // and an explicit null counts as an argument not given.
  const Case cases[] = {
      {args({{"severity", "low"}}), {"c", "a"}},
      {args({{"severity", "LOW"}}), {}},
      {args({{"severity", "none"}}), {}},
      {args({{"limit", 0}}), {}},
      {args({{"limit", 1}}), {"b"}},
      {args({{"limit", -1}}), {"b", "c", "a"}},
      {args({{"severity", nullptr}, {"limit", nullptr}}), {"b", "c", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(names(ok("get_security_events", c.args), "entity_name"), c.want);
  }
  // The fraction is refused, not cut down to 2. Finding the text at position 0 with rfind is a
  // prefix test, so the rest of the message stays open.
  EXPECT_EQ(err("get_security_events", args({{"limit", 2.5}})).rfind("invalid args `limit`", 0), 0u);
}

TEST_F(Queries, DefaultLimitIsAHundredAndEqualSecondsKeepTheWritingOrder) {
  // With one stamp for all 120 events, created_at can't order them. Newest first starts at 119,
  // and the hundredth entry is 119 - 99 = 20.
  for (int i = 0; i < 120; ++i) event("low", std::to_string(i), "2025-01-01 10:00:00");
  const Json list = ok("get_security_events");
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["entity_name"], "119");
  EXPECT_EQ(list[99]["entity_name"], "20");
}

TEST_F(Queries, UnreadableRowsAreLeftOut) {
  event("low", "a", "2025-01-01 10:00:00");
  event("low", "b", "2025-01-01 10:00:01");
  event("low", "c", "2025-01-01 10:00:02");
  // SQLite doesn't convert a blob to text, so the reader meets a value of the wrong type in b. The
  // call still succeeds and returns the rows around it.
  exec_ok(conn(), "UPDATE audit_log SET details = x'07' WHERE entity_name = 'b'");
  EXPECT_EQ(names(ok("get_security_events"), "entity_name"), (std::vector<std::string>{"c", "a"}));
}

TEST_F(Queries, FieldAccessLogFiltersAndCapsAtTwoHundred) {
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(commands::log_field_access(app_.db, "credential", "c1", std::to_string(i)));
  ASSERT_TRUE(commands::log_field_access(app_.db, "credential", "c2", "password"));
  ASSERT_TRUE(commands::log_field_access(app_.db, "license", "l1", "license_key"));
  // 250 of the 252 rows match both filters, so the cap decides the size, and the newest, 249,
  // comes first.
  const Json one = ok("get_field_access_log", args({{"entityType", "credential"}, {"entityId", "c1"}}));
  ASSERT_EQ(one.size(), 200u);
  EXPECT_EQ(one[0]["field_name"], "249");
  std::vector<std::string> keys;
  for (auto it = one[0].begin(); it != one[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"access_reason", "accessed_at", "accessed_by", "entity_id", "entity_name",
                                            "entity_type", "field_name", "id", "tenant_id", "tenant_name"}));
  EXPECT_EQ(one[0]["entity_name"], nullptr) << "no such credential";
  EXPECT_EQ(ok("get_field_access_log").size(), 200u);
  EXPECT_EQ(ok("get_field_access_log").front()["field_name"], "license_key");
  // An id without a type filters nothing: only one row carries l1, yet the answer equals the
  // unfiltered list of 200.
  EXPECT_EQ(ok("get_field_access_log", args({{"entityId", "l1"}})), ok("get_field_access_log"));
  const Json licenses = ok("get_field_access_log", args({{"entityType", "license"}}));
  EXPECT_EQ(names(licenses, "entity_id"), (std::vector<std::string>{"l1"}));
  // The type is compared by exact case, and no match is an empty array, not an error.
  EXPECT_EQ(ok("get_field_access_log", args({{"entityType", "License"}})), Json::array());
}

// A read names the record read and its tenant; a record deleted since, or an
// id of the other type, leaves them null.
TEST_F(Queries, FieldAccessLogNamesTheRecordAndItsTenant) {
  exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Muster GmbH'), ('t2', 'Andere AG')");
  exec_ok(conn(), "INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', 't1', 'Router')");
  exec_ok(conn(), "INSERT INTO licenses (id, tenant_id, software_name) VALUES ('l1', 't2', 'Office')");
  commands::testing::set_local_timestamp("2025-01-01 10:00:00");
  ASSERT_TRUE(commands::log_field_access(app_.db, "credential", "c1", "password"));
  ASSERT_TRUE(commands::log_field_access(app_.db, "license", "l1", "license_key"));
  ASSERT_TRUE(commands::log_field_access(app_.db, "credential", "gone", "password"));
  ASSERT_TRUE(commands::log_field_access(app_.db, "license", "c1", "license_key"));
  std::vector<std::string> shown;
  for (const auto& row : ok("get_field_access_log")) {
    // dump keeps the quotes around strings, so a real null can't be mistaken for the text "null".
    shown.push_back(row["entity_id"].get<std::string>() + ": " + row["entity_name"].dump() + " " +
                    row["tenant_id"].dump() + " " + row["tenant_name"].dump());
  }
  // Sorting takes the order of the answer out of the comparison. Of the two c1 rows the named one
  // comes first, since a quote sorts before the n of null.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{R"(c1: "Router" "t1" "Muster GmbH")", "c1: null null null",
                                             "gone: null null null", R"(l1: "Office" "t2" "Andere AG")"}));
}

TEST_F(Queries, WithoutAVaultOrWithAPoisonedLock) {
  close_vault();
  EXPECT_EQ(err("get_security_events"), "DB not open");
  EXPECT_EQ(err("get_field_access_log"), "DB not open");
  // The vault is already closed here, yet the message changes, so a poisoned lock is reported
  // ahead of a missing vault.
  app_.db.poison_for_test();
  EXPECT_EQ(err("get_security_events"), "poisoned lock: another task failed inside");
  EXPECT_EQ(err("get_field_access_log"), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace brisel::test
