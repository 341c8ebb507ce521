// The four audit writers on a real vault: the rows they store, the chain
// links of security events, and their failures.
#include <sqlite3.h>

#include "audit/audit_fixture.hpp"
#include "commands/audit/audit_writer.hpp"

namespace brisel::test {
namespace {

using commands::kGenesisHash;

// Writes through each audit writer and reads the tables back with plain SQL, so the stored columns
// are checked without the product's own readers. Security events form a chain: each hash covers
// the hash before it, starting from kGenesisHash, plus six fields joined by bars. The chain helper
// returns those events in order, and several tests recompute the links from it or let
// verify_audit_chain judge them. Failures are provoked on the live connection by a renamed table,
// an authorizer or a trigger, and a later write then shows whether the chain still holds.
class Writers : public AuditVault {
 protected:
  // The details text given here isn't among the hashed fields, which is why the expected hashes
  // below never mention it.
  Status event(std::string_view code, std::string_view name, std::string_view id = "e1") {
    return commands::record_security_event(app_.db, code, "low", "credential", id, name, "Password decrypted/copied");
  }
  // The chained events in chain order: event_hash, created_at, chain_seq.
  std::vector<std::vector<std::string>> chain() {
    // Events of one second share created_at, so chain_seq settles their order. Plain entries have
    // no hash and drop out. The values come back as text, so numbers are compared through
    // to_string.
    return rows(conn(),
                "SELECT event_hash, created_at, chain_seq FROM audit_log WHERE event_hash IS NOT NULL "
                "ORDER BY created_at, chain_seq");
  }
};

TEST_F(Writers, PlainEntryTakesTheColumnDefaults) {
  ASSERT_TRUE(commands::write_audit_entry(app_.db, "created", "tenant", "t1", "Acme", std::nullopt));
  // This variant takes the connection itself, and its outcome shows only in the stored row. Empty
  // id and name must be kept as empty strings, not turned into NULL.
  commands::write_audit_entry_conn(conn(), "deleted", "ticket", "", "", std::string_view("Grund"));
  // The id and time differ on each run, so only their shape is compared: the GLOB and the
  // lower-case test yield 1, and the id is 36 characters long.
  const auto r = rows(conn(),
                      "SELECT action, entity_type, entity_id, entity_name, details, user_id, event_code, "
                      "security_severity, event_hash, source_info, chain_seq, "
                      "created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]', "
                      "length(id), id = lower(id) FROM audit_log ORDER BY action");
  const std::vector<std::vector<std::string>> want = {
      {"created", "tenant", "t1", "Acme", "<NULL>", "<NULL>", "<NULL>", "none", "<NULL>", "<NULL>", "<NULL>", "1", "36",
       "1"},
      {"deleted", "ticket", "", "", "Grund", "<NULL>", "<NULL>", "none", "<NULL>", "<NULL>", "<NULL>", "1", "36", "1"}};
  EXPECT_EQ(r, want);
  // The clock may tick between the write and this query, so the second before is accepted too.
  // Both rows must match, hence 2.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log WHERE created_at = datetime('now') OR "
                          "created_at = datetime('now', '-1 second')"),
            2);  // UTC, as the column default writes it
}

TEST_F(Writers, ConnWriterLogsItsOwnFailure) {
  // With the table renamed away the insert can't find it, and the log line must carry SQLite's own
  // message. The capture starts before the call so that the line isn't missed.
  exec_ok(conn(), "ALTER TABLE audit_log RENAME TO audit_log_old");
  StderrCapture log;
  commands::write_audit_entry_conn(conn(), "created", "tenant", "t1", "Acme", std::nullopt);
  EXPECT_NE(log.text().find("ERROR brisel_lib::commands::audit] Audit-Log Fehler: no such table: audit_log"),
            std::string::npos)
      << log.text();
}

TEST_F(Writers, FirstEventLinksToGenesisAndHashesTheSixFields) {
  commands::testing::set_local_timestamp("2025-03-07 14:05:09");
  // Empty id and name still take their places in the hashed text: after "export" come three bars
  // in a row and then the stamp.
  ASSERT_TRUE(commands::record_security_event(app_.db, "EXPORT_DECRYPTED", "medium", "export", "", "",
                                              std::nullopt));
  const auto r = rows(conn(),
                      "SELECT action, event_code, security_severity, entity_type, entity_id, entity_name, details, "
                      "event_hash, created_at, chain_seq, user_id, source_info FROM audit_log");
  ASSERT_EQ(r.size(), 1u);
  // The reference hash, computed apart from the product's code.
  const std::string want = python(
      "import hashlib\n"
      "print(hashlib.sha256(b'" + std::string(kGenesisHash) + "' + b'EXPORT_DECRYPTED|medium|export|||2025-03-07 14:05:09').hexdigest())\n");
  // The previous hash enters the sum as its text, directly ahead of the joined fields. The event
  // code fills both action and event_code, absent details become NULL, and the first chain_seq is
  // 1.
  EXPECT_EQ(r[0], (std::vector<std::string>{"EXPORT_DECRYPTED", "EXPORT_DECRYPTED", "medium", "export", "", "",
                                            "<NULL>", want, "2025-03-07 14:05:09", "1", "<NULL>", "<NULL>"}));
}

TEST_F(Writers, EachEventLinksToTheNewestOneEvenWithinOneSecond) {
  // One stamp for all ten means created_at can't tell which event is the newest; a lookup by time
  // alone could link to the wrong one.
  commands::testing::set_local_timestamp("2025-03-07 14:05:09");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(event("CREDENTIAL_READ", "n" + std::to_string(i)));
  const auto c = chain();
  ASSERT_EQ(c.size(), 10u);
  std::string previous(kGenesisHash);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(c[i][2], std::to_string(i + 1));
    // The expected link is rebuilt from the stored hash before it: n0 from the genesis hash, n1
    // from the hash of n0, and so on. One wrong predecessor fails at its own index.
    EXPECT_EQ(c[i][0], commands::chain_hash(previous, "CREDENTIAL_READ|low|credential|e1|n" + std::to_string(i) +
                                                          "|2025-03-07 14:05:09"));
    previous = c[i][0];
  }
  // The order lives in the rows, not in their physical position.
  exec_ok(conn(), "VACUUM");
  // VACUUM may renumber the rowids of a table without an INTEGER PRIMARY KEY, so an order that
  // leaned on them could change here.
  EXPECT_EQ(chain(), c);
  EXPECT_EQ(ok("verify_audit_chain")["valid"], true);
}

TEST_F(Writers, AfterEveryEventIsGoneTheNextLinksToGenesisAgain) {
  ASSERT_TRUE(event("CREDENTIAL_READ", "a"));
  ASSERT_TRUE(commands::write_audit_entry(app_.db, "copied", "credential", "e1", "a", std::nullopt));
  // The plain entry written above survives, so the table isn't empty. The lookup has to pass over
  // rows without a hash to arrive at the genesis hash.
  exec_ok(conn(), "DELETE FROM audit_log WHERE event_hash IS NOT NULL");
  commands::testing::set_local_timestamp("2025-03-07 14:05:10");
  ASSERT_TRUE(event("CREDENTIAL_READ", "b"));
  const auto c = chain();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0][0], commands::chain_hash(kGenesisHash, "CREDENTIAL_READ|low|credential|e1|b|2025-03-07 14:05:10"));
}

// The lookup of the predecessor reads created_at; the insert does not. An
// authorizer that refuses that one read makes only the lookup fail.
int refuse_created_at(void*, int action, const char* table, const char* column, const char*, const char*) {
  // SQLite passes null names for some other actions, so both are tested before a string_view is
  // built from them.
  if (action == SQLITE_READ && table && column && std::string_view(table) == "audit_log" &&
      std::string_view(column) == "created_at")
    return SQLITE_DENY;
  return SQLITE_OK;
}

TEST_F(Writers, AFailingPredecessorLookupFailsTheWriteInsteadOfRestartingTheChain) {
  ASSERT_TRUE(event("CREDENTIAL_READ", "a"));
  sqlite3_set_authorizer(conn().handle(), refuse_created_at, nullptr);
  auto r = event("CREDENTIAL_READ", "b");
  // The authorizer comes off before the assertions: a failing ASSERT would leave it installed, and
  // chain reads created_at itself and would be refused.
  sqlite3_set_authorizer(conn().handle(), nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "access to audit_log.created_at is prohibited");
  EXPECT_EQ(chain().size(), 1u);
  // The event c must link to a, with no trace of the refused b; a chain restarted at genesis would
  // make the verification fail.
  ASSERT_TRUE(event("CREDENTIAL_READ", "c"));
  EXPECT_EQ(ok("verify_audit_chain")["valid"], true);
}

TEST_F(Writers, AFailedEventLeavesTheChainAsItWas) {
  ASSERT_TRUE(event("CREDENTIAL_READ", "a"));
  // The trigger refuses only the name b, so the event c can follow without removing it. The RAISE
  // text comes back unchanged as the writer's error.
  exec_ok(conn(),
          "CREATE TRIGGER refuse_b BEFORE INSERT ON audit_log WHEN NEW.entity_name = 'b' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = event("CREDENTIAL_READ", "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  ASSERT_TRUE(event("CREDENTIAL_READ", "c"));
  EXPECT_EQ(chain().size(), 2u);
  EXPECT_EQ(ok("verify_audit_chain")["chain_breaks"], 0);
}

TEST_F(Writers, FieldAccessRowIsStampedInUtc) {
  // The stamp must lie within the last five seconds of UTC. Text in this format sorts by time, so
  // plain comparison works, and a local time from another zone would fall outside the window.
  ASSERT_TRUE(commands::log_field_access(app_.db, "credential", "c1", "password"));
  EXPECT_EQ(rows(conn(),
                 "SELECT entity_type, entity_id, field_name, accessed_by, access_reason, "
                 "accessed_at >= datetime('now', '-5 seconds') AND accessed_at <= datetime('now') FROM field_access_log"),
            (std::vector<std::vector<std::string>>{{"credential", "c1", "password", "<NULL>", "<NULL>", "1"}}));
}

TEST_F(Writers, FailuresWithoutAVaultOrWithAPoisonedLock) {
  close_vault();
  // The plain writer words a closed vault differently from the other two, and both texts are fixed
  // here.
  EXPECT_EQ(commands::write_audit_entry(app_.db, "created", "t", "i", "n", std::nullopt).error(),
            "E_AUTH: database not open");
  EXPECT_EQ(event("CREDENTIAL_READ", "a").error(), "DB not open");
  EXPECT_EQ(commands::log_field_access(app_.db, "credential", "c1", "password").error(), "DB not open");
  app_.db.poison_for_test();
  // The braced list needs one common type, so the three writers must go on returning the same
  // Status.
  for (const auto& r : {commands::write_audit_entry(app_.db, "created", "t", "i", "n", std::nullopt),
                        event("CREDENTIAL_READ", "a"), commands::log_field_access(app_.db, "c", "i", "f")})
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace brisel::test
