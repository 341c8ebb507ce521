// The settings and maintenance commands, called through the dispatcher on a
// real vault.
#include <gtest/gtest.h>

#include <future>

#include "commands/core/maintenance.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

using Commands = OpenVaultTest;

// Sends the settings and maintenance commands to an open vault and compares their replies with
// what plain SQL on the same connection finds. Rows that the commands refuse to write, or that
// need an old timestamp, are inserted directly. Several expectations rest on seeded values, such
// as the theme "system", the language "de" and fifty kept versions. One test locks the vault to
// see each command refuse, and the last one calls the size hint directly without a vault.
TEST_F(Commands, GetAndSetSingleSettings) {
  EXPECT_EQ(*call("get_setting", args({{"key", "theme"}})), "system");
  // An unknown key is answered with null and is not an error.
  EXPECT_EQ(*call("get_setting", args({{"key", "no_such_key"}})), Json(nullptr));
  EXPECT_EQ(*call("set_setting", args({{"key", "theme"}, {"value", "dark"}})), Json(nullptr));
  EXPECT_EQ(*call("get_setting", args({{"key", "theme"}})), "dark");
  EXPECT_EQ(*call("get_setting", args({{"key", "Theme"}})), Json(nullptr));  // keys are case-sensitive
  ASSERT_TRUE(call("set_setting", args({{"key", "Theme"}, {"value", "light"}})));
  EXPECT_EQ(*call("get_setting", args({{"key", "theme"}})), "dark");
  // Both an empty key and an empty value are accepted. Reading the key gives "" and not null, so a
  // stored empty value stays distinct from a missing one.
  ASSERT_TRUE(call("set_setting", args({{"key", ""}, {"value", ""}})));
  EXPECT_EQ(*call("get_setting", args({{"key", ""}})), "");
  EXPECT_EQ(call("set_setting", args({{"key", "theme"}})).error(),
            "invalid args `value` for command `set_setting`: command set_setting missing required key value");
}

TEST_F(Commands, AllSettingsIncludeSeedsAndInternalEntries) {
  // Inserted by SQL because set_setting refuses this key. The listing still has to show it.
  ASSERT_TRUE(conn().execute("INSERT INTO settings (key, value) VALUES ('field_key_salt', 'abc')"));
  auto all = call("get_all_settings");
  ASSERT_TRUE(all) << all.error();
  for (const char* k : {"auto_lock_minutes", "clipboard_clear_seconds", "backup_frequency", "backup_retention_days",
                        "language", "theme", "font_size", "trash_retention_days", "max_versions", "field_key_salt"})
    EXPECT_TRUE(all->contains(k)) << k;
  // Values come back as the stored text, so this is the string "50" and not a number.
  EXPECT_EQ((*all)["max_versions"], "50");
  ASSERT_TRUE(conn().execute("INSERT INTO settings (key, value) VALUES ('nullvalue', NULL)"));
  auto again = call("get_all_settings");
  EXPECT_FALSE(again->contains("nullvalue"));
  // The unchanged size shows that the row with a NULL value was left out and did not push out
  // another entry.
  EXPECT_EQ(again->size(), all->size());
}

// Each name is tried through the single and the bulk command, and both must give the same text.
// The read afterwards returns null, so the refused value did not land in the table.
TEST_F(Commands, SystemManagedKeysAreRefusedForWrites) {
  for (const char* k : {"field_key_salt", "field_key_canary", "llm_api_key", "llm_provider", "active_timers", "device_id"}) {
    SCOPED_TRACE(k);
    const std::string want = std::string("E_FORBIDDEN: setting '") + k + "' is managed by the system";
    EXPECT_EQ(call("set_setting", args({{"key", k}, {"value", "x"}})).error(), want);
    // The allowed "language" travels with the refused key. It must still read "de" after the loop,
    // so one refused key stops the whole batch.
    EXPECT_EQ(call("set_settings_bulk", args({{"entries", args({{"language", "en"}, {k, "x"}})}})).error(), want);
    EXPECT_EQ(*call("get_setting", args({{"key", k}})), Json(nullptr));
  }
  EXPECT_EQ(*call("get_setting", args({{"key", "language"}})), "de");
  ASSERT_TRUE(call("set_setting", args({{"key", "llm"}, {"value", "x"}})));  // not the prefix
}

TEST_F(Commands, BulkWritesAreAllOrNothing) {
  // An empty batch succeeds and needs no special handling by the caller.
  EXPECT_EQ(*call("set_settings_bulk", args({{"entries", Json::object()}})), Json(nullptr));
  EXPECT_EQ(*call("set_settings_bulk", args({{"entries", args({{"theme", "dark"}, {"new_key", "1"}})}})), Json(nullptr));
  EXPECT_EQ(*call("get_setting", args({{"key", "theme"}})), "dark");
  EXPECT_EQ(*call("get_setting", args({{"key", "new_key"}})), "1");

  // Sorted by key, so the later comparisons do not depend on the order in which SQLite returns
  // rows.
  const auto before = rows(conn(), "SELECT key, value FROM settings ORDER BY key");
  // RAISE(ABORT) undoes only the statement that fired the trigger. Entries written before "bad"
  // can therefore vanish only if the command rolls back its own transaction.
  exec_ok(conn(), "CREATE TRIGGER refuse_bad BEFORE INSERT ON settings WHEN NEW.key = 'bad'"
                  " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  auto r = call("set_settings_bulk", args({{"entries", args({{"theme", "light"}, {"bad", "x"}, {"later", "y"}})}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused by the test");
  EXPECT_EQ(rows(conn(), "SELECT key, value FROM settings ORDER BY key"), before);
  // A transaction left open here would swallow the writes of later commands.
  EXPECT_FALSE(conn().in_transaction());

  // A number is not converted to text: the batch is refused while its arguments are read. The
  // comparison at the end covers this call and the null value after it.
  auto typed = call("set_settings_bulk", args({{"entries", args({{"theme", "light"}, {"n", 5}})}}));
  EXPECT_EQ(typed.error(), "invalid args `entries` for command `set_settings_bulk`: invalid type: integer `5`, "
                           "expected a string");
  auto null = call("set_settings_bulk", args({{"entries", args({{"n", nullptr}})}}));
  EXPECT_FALSE(null);
  EXPECT_EQ(rows(conn(), "SELECT key, value FROM settings ORDER BY key"), before);
}

TEST_F(Commands, EveryCommandNeedsAnOpenVault) {
  lock_vault();
  // The arguments are valid, so a refusal can only come from the state of the vault.
  const std::pair<const char*, Json> cases[] = {
      {"get_setting", args({{"key", "theme"}})},
      {"set_setting", args({{"key", "theme"}, {"value", "x"}})},
      {"get_all_settings", Json::object()},
      {"set_settings_bulk", args({{"entries", Json::object()}})},
      {"get_db_stats", Json::object()},
  };
  for (const auto& [cmd, a] : cases) EXPECT_EQ(call(cmd, a).error(), "E_AUTH: database not open") << cmd;
  // Kept out of the table because this command reports a locked vault with a text of its own.
  EXPECT_EQ(call("vacuum_database").error(), "E_AUTH: vault locked");
  // The vault is still locked at this point, yet the poison text is what comes back, so that state
  // is reported ahead of the closed database.
  app_.db.poison_for_test();
  EXPECT_EQ(call("get_setting", args({{"key", "theme"}})).error(), kPoisonText);
}

TEST_F(Commands, VacuumOnACleanVault) {
  // Finding nothing to remove is still a success, and the zero counts stay in the message.
  EXPECT_EQ(*call("vacuum_database"), "Aufger\u00e4umt: 0 Papierkorb, 0 Audit-Eintr\u00e4ge entfernt. Datenbank optimiert.");
}

TEST_F(Commands, VacuumRemovesOldMaterial) {
  // The audit entry "old" is one second past 365 days and goes, while "recent" at 364 days stays.
  // "chained" is 800 days old but has an event_hash and stays. In the trash, "gone" has expired
  // and "kept" has not. "held" has expired too, but a legal hold on the same entity type and id
  // keeps it.
  exec_ok(conn(), R"sql(
    INSERT INTO tenants (id, name) VALUES ('t', 'Kunde');
    INSERT INTO audit_log (id, action, created_at) VALUES
      ('old', 'updated', datetime('now', '-365 days', '-1 seconds')),
      ('recent', 'updated', datetime('now', '-364 days'));
    INSERT INTO audit_log (id, action, created_at, event_hash) VALUES
      ('chained', 'password_revealed', datetime('now', '-800 days'), 'abc123');
    INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES
      ('gone', 'credential', 'c1', '{"tenant_id":"x"}', datetime('now', '-1 days')),
      ('kept', 'credential', 'c2', '{}', datetime('now', '+1 days')),
      ('held', 'credential', 'c3', '{}', datetime('now', '-1 days'));
    INSERT INTO legal_holds (id, title, entity_type, entity_id, hold_reason) VALUES
      ('h', 'Verfahren', 'credential', 'c3', 'Gericht');
  )sql");
  // Versions: a with 1..51, b with 1..50, c with 1, 2, 2, 3..51 (ties are not newer).
  exec_ok(conn(), R"sql(
    WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 51)
    INSERT INTO entity_versions (id, entity_type, entity_id, version)
      SELECT 'a' || v, 'tenant', 'a', v FROM n
      UNION ALL SELECT 'b' || v, 'tenant', 'b', v FROM n WHERE v <= 50
      UNION ALL SELECT 'c' || v, 'tenant', 'c', v FROM n
      UNION ALL SELECT 'c-dup', 'tenant', 'c', 2;
  )sql");
  // One trash row and one audit row are counted. The versions removed in the same run do not
  // appear in the message.
  EXPECT_EQ(*call("vacuum_database"), "Aufger\u00e4umt: 1 Papierkorb, 1 Audit-Eintr\u00e4ge entfernt. Datenbank optimiert.");
  EXPECT_EQ(rows(conn(), "SELECT id FROM audit_log ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"chained"}, {"recent"}}));
  EXPECT_EQ(rows(conn(), "SELECT id FROM trash ORDER BY id"), (std::vector<std::vector<std::string>>{{"held"}, {"kept"}}));
  // A version goes once 50 rows of its entity have a higher number. For a, version 1 has 50 above
  // it and goes. For b it has 49 and stays. For c, version 1 goes, but both rows numbered 2 have
  // only 3 to 51 above them, which is 49, so 51 rows remain.
  EXPECT_EQ(rows(conn(), "SELECT entity_id, COUNT(*), MIN(version) FROM entity_versions GROUP BY entity_id"),
            (std::vector<std::vector<std::string>>{{"a", "50", "2"}, {"b", "50", "1"}, {"c", "51", "2"}}));
}

TEST_F(Commands, DbStatsOfTheOpenVault) {
  // One tenant, one credential and one time entry match the total of 3, while trash and audit rows
  // have counts of their own. The rows are only counted, so odd dates such as 'z' do no harm.
  exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t', 'Kunde');"
                  "INSERT INTO credentials (id, tenant_id, name) VALUES ('c', 't', 'n');"
                  "INSERT INTO time_entries (id, tenant_id, task, started_at) VALUES ('e', 't', 'x', 'now');"
                  "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES ('x', 'a', 'b', '{}', 'z');"
                  "INSERT INTO audit_log (id, action) VALUES ('a1', 'x'), ('a2', 'y');");
  auto stats = call("get_db_stats");
  ASSERT_TRUE(stats) << stats.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : stats->items()) keys.push_back(k);
  // Comparing vectors also fixes the order of the fields, so moving one in the reply fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"size_bytes", "total_entries", "trash_entries", "audit_entries",
                                            "fragmentation_hint"}));
  EXPECT_EQ((*stats)["size_bytes"].get<std::uint64_t>(), fs::file_size(db_path()));
  // Without this, the comparison above would also pass if both sizes were zero.
  EXPECT_GT((*stats)["size_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ((*stats)["total_entries"], 3);
  EXPECT_EQ((*stats)["trash_entries"], 1);
  EXPECT_EQ((*stats)["audit_entries"], 2);
  EXPECT_EQ((*stats)["fragmentation_hint"], "Optimal");
}

// The limits are decimal and inclusive: 10,000,000 bytes is still "Optimal", and one byte more
// gives the next hint. The same holds at 50,000,000.
TEST(FragmentationHint, BoundariesBelongToTheLowerHint) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "Optimal"},
      {10'000'000, "Optimal"},
      {10'000'001, "Guter Zustand"},
      {50'000'000, "Guter Zustand"},
      {50'000'001, "Aufr\u00e4umen empfohlen"},
  };
  for (const auto& [size, hint] : cases) EXPECT_EQ(commands::fragmentation_hint(size), hint) << size;
}

}  // namespace
}  // namespace brisel::test
