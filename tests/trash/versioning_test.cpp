// Entity versions: recorded before an update, listed newest first, restored
// inside a savepoint, and pruned to the newest 50 by the maintenance command.
#include <gtest/gtest.h>

#include "commands/trash/versioning.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using namespace commands;

// Drives version recording, listing, restoring and pruning against a vault seeded with one tenant
// and one credential. Recording goes straight to record_entity_version on the fixture's
// connection, while listing, restore and maintenance run as commands through call(). Both sides
// meet in the entity_versions table, where rows are found by version number, starting at 1. Where
// a restore needs special input, the test records a genuine version first and then overwrites its
// snapshot through set_snapshot.
class Versions : public TrashVault {
 protected:
  void SetUp() override {
    TrashVault::SetUp();
    tenant("t1", "Acme");
    credential("c1", "t1");
  }
  Status record(const std::string& type, const std::string& id, std::optional<std::string_view> fields = "name") {
    return record_entity_version(conn(), type, id, fields);
  }
  std::string version_id(int version) {
    // Looks up by number alone, so a test must record versions for one entity only, and the row
    // must exist before [0][0] is read.
    return q("SELECT id FROM entity_versions WHERE version = " + std::to_string(version))[0][0];
  }
  Result<Json> restore(const std::string& id) { return call("restore_version", args({{"versionId", id}})); }
  void set_snapshot(int version, const std::string& snapshot) {
    // A failed ASSERT leaves this helper but not the calling test, which would go on with the old
    // snapshot.
    ASSERT_TRUE(conn().execute("UPDATE entity_versions SET snapshot = ?1 WHERE version = ?2", snapshot, version));
  }
};

TEST_F(Versions, RecordedOnUpdateListedAndRestored) {
  const auto before = q("SELECT name, port, hex(password_encrypted), notes_encrypted FROM credentials");
  ASSERT_TRUE(record("credential", "c1", "name,port"));
  // Runs after the first recording, so version 1 holds the original values and version 2, recorded
  // next, holds 'Switch'.
  sql("UPDATE credentials SET name = 'Switch', port = 22, password_encrypted = x'00' WHERE id = 'c1'");
  ASSERT_TRUE(record("credential", "c1", std::nullopt));

  auto listed = call("get_versions", args({{"entityType", "credential"}, {"entityId", "c1"}}));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["version"], 2);
  EXPECT_EQ((*listed)[0]["changed_fields"], nullptr);
  EXPECT_EQ((*listed)[1]["changed_fields"], "name,port");
  ASSERT_TRUE((*listed)[1]["snapshot"].is_string());
  // The snapshot travels as a string that itself holds JSON, hence the second parse.
  const Json snap = Json::parse((*listed)[1]["snapshot"].get<std::string>());
  EXPECT_EQ(snap.size(), 13u);
  EXPECT_EQ(snap["notes_encrypted"], "");
  // Blobs are stored in the snapshot as hex text, equal to SQL's hex() digit for digit.
  EXPECT_EQ(snap["password_encrypted"], before[0][2]);
  // The type is part of the lookup: the id "c1" under another type gives an empty list, not an
  // error.
  EXPECT_EQ(*call("get_versions", args({{"entityType", "license"}, {"entityId", "c1"}})), Json::array());

  // A date far in the past makes the new timestamp visible even if the whole test runs within one
  // second.
  sql("UPDATE credentials SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(*restore((*listed)[1]["id"].get<std::string>()), Json(nullptr));
  EXPECT_EQ(q("SELECT name, port, hex(password_encrypted), notes_encrypted FROM credentials"), before);
  EXPECT_NE(q("SELECT updated_at FROM credentials")[0][0], "2000-01-01 00:00:00");
  auto after = call("get_versions", args({{"entityType", "credential"}, {"entityId", "c1"}}));
  ASSERT_EQ(after->size(), 3u);
  // The restore first records the state it is about to replace, so 'Switch' can itself be brought
  // back.
  EXPECT_EQ((*after)[0]["changed_fields"], "pre_restore");
  EXPECT_EQ(Json::parse((*after)[0]["snapshot"].get<std::string>())["name"], "Switch");
  EXPECT_EQ(q("SELECT action, entity_type, entity_id, entity_name FROM audit_log"),
            (std::vector<std::vector<std::string>>{{"restored", "credential", "c1", ""}}));
}

TEST_F(Versions, RecordingEdgeCases) {
  ASSERT_TRUE(record("credential", "c1"));
  ASSERT_TRUE(record("credential", "c1"));
  const auto two = q("SELECT version, snapshot FROM entity_versions ORDER BY version");
  // Recording an unchanged entity still adds a version; equal snapshots are not merged.
  EXPECT_EQ(two[0][1], two[1][1]);
  EXPECT_EQ(two[1][0], "2");
  // A missing entity counts as success and an unsupported type as an error, yet neither writes a
  // row: the count stays 2.
  EXPECT_TRUE(record("credential", "nope"));
  EXPECT_EQ(record("credentials", "c1").error(), "E_VALIDATION: versioning for 'credentials' not supported");
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 2);
}

TEST_F(Versions, RestoreRefusalsWriteNothing) {
  ASSERT_TRUE(record("credential", "c1"));
  // Sealed under a random key, so the value is valid hex but does not open with the vault's key.
  const std::string stale = sealed_hex("pw", core::random_key());
  const struct {
    std::string snapshot;
    std::string error;
  } cases[] = {
      {"[1]", "E_VALIDATION: snapshot is not a JSON object"},
      {R"({"password_encrypted":"ABC"})", "E_CRYPTO: snapshot field 'password_encrypted' is not valid hex"},
      {R"({"notes_encrypted":5})", "E_VALIDATION: snapshot field 'notes_encrypted' has invalid type"},
      {R"({"otp_secret_encrypted":")" + stale + "\"}",
       "E_CRYPTO: snapshot field 'otp_secret_encrypted' cannot be decrypted \u2014 the snapshot likely predates a "
       "master password change and cannot be restored"},
      {R"({"tags":["a"]})", "E_NOT_FOUND: no restorable fields in snapshot"},
      {R"({"name":null})", "NOT NULL constraint failed: credentials.name"},
  };
  const auto before = q("SELECT * FROM credentials");
  for (const auto& c : cases) {
    set_snapshot(1, c.snapshot);
    EXPECT_EQ(restore(version_id(1)).error(), c.error) << c.snapshot;
  }
  // The null name gets as far as the database constraint, so unchanged rows here also show that a
  // failed update is undone.
  EXPECT_EQ(q("SELECT * FROM credentials"), before);
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 1);  // no "pre_restore" left behind
  EXPECT_EQ(restore("nope").error(), "Query returned no rows");
  // A restorable snapshot again, so that the deleted credential is the sole reason for the
  // refusal.
  set_snapshot(1, R"({"name":"N"})");
  sql("DELETE FROM credentials");
  EXPECT_EQ(restore(version_id(1)).error(), "E_NOT_FOUND: entity to restore no longer exists");
  (**app_.field_key.lock()).reset();
  // The same call gave E_NOT_FOUND a moment ago; with the key gone the lock is reported ahead of
  // the missing entity.
  EXPECT_EQ(restore(version_id(1)).error(), "E_AUTH: vault locked");
}

TEST_F(Versions, TenantRestoreSealsContactDataAndClearsThePlainColumns) {
  sql("UPDATE tenants SET contact_email = 'legacy@x', contact_phone = '123' WHERE id = 't1'");
  ASSERT_TRUE(record("tenant", "t1"));
  // The email has outer blanks to be trimmed before sealing; the phone is blanks only and must end
  // as NULL, not as a sealed empty string.
  set_snapshot(1, R"({"contact_email":" new@x ","contact_email_encrypted":"","contact_phone":"  "})");
  ASSERT_TRUE(restore(version_id(1)));
  EXPECT_EQ(q("SELECT contact_email, contact_phone, contact_phone_encrypted FROM tenants")[0],
            (std::vector<std::string>{"<NULL>", "<NULL>", "<NULL>"}));
  auto st = conn().prepare("SELECT contact_email_encrypted FROM tenants");
  ASSERT_TRUE(st->step());
  auto plain = core::decrypt_bytes(st->column_blob(0), key_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->vec().begin(), plain->vec().end()), "new@x");
  // A tenant accepts a snapshot without fields, unlike the credential case above that ends in "no
  // restorable fields".
  set_snapshot(1, "{}");
  EXPECT_TRUE(restore(version_id(1)));
}

TEST_F(Versions, MaintenanceKeepsTheNewestFifty) {
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(record("credential", "c1"));
  auto vacuum = call("vacuum_database");
  ASSERT_TRUE(vacuum) << vacuum.error();
  // 60 recorded minus 50 kept removes versions 1 to 10.
  EXPECT_EQ(q("SELECT MIN(version), MAX(version), COUNT(*) FROM entity_versions")[0],
            (std::vector<std::string>{"11", "60", "50"}));
  ASSERT_TRUE(record("credential", "c1"));
  // Numbering continues from the highest version left, 60 + 1, not from the row count, which would
  // give 51.
  EXPECT_EQ(n("SELECT MAX(version) FROM entity_versions"), 61);
}

TEST_F(Versions, MaintenancePurgesExpiredTrash) {
  test::write_file(dir_ / "attachments" / "doc.pdf", "x");
  // The last argument is an SQL expression for the expiry; d1 lapsed yesterday, while d2 takes the
  // helper's default and stays.
  trash_row("document", "d1", R"({"id":"d1","file_path":"attachments/doc.pdf"})", "datetime('now', '-1 day')");
  trash_row("document", "d2", R"({"id":"d2"})");
  auto vacuum = call("vacuum_database");
  ASSERT_TRUE(vacuum) << vacuum.error();
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(vacuum->get<std::string>().rfind("Aufger\u00e4umt: 1 Papierkorb", 0), 0u) << vacuum->dump();
  EXPECT_FALSE(fs::exists(dir_ / "attachments" / "doc.pdf"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 1);
}

}  // namespace
}  // namespace brisel::test
