// create_backup and its routines, against a real SQLCipher vault.
#include <sqlite3.h>

#include "brisel/core/codec.hpp"
#include "commands/backup/backup.hpp"
#include "db/vault_db.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

namespace backup = commands::backup;

// A connection to `file` with the raw key applied and nothing else.
db::Connection raw_connection(const fs::path& file, const core::Key32* key) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db::Connection c(h);
  if (key) exec_ok(c, "PRAGMA key = \"x'" + core::hex_encode(key->span()) + "'\"");
  return c;
}

// The engine behaviour the backups rest on, checked against the amalgamation we build.
TEST_F(BackupTest, SqlcipherCopiesAndAttachesWithTheMainKey) {
  const fs::path copy = dir_ / "copy.db";
  ASSERT_TRUE(conn().execute("VACUUM INTO ?1", copy.string()));
  const std::string bytes = read_file(copy);
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));

  // Without a key the copy is no database; with the vault's key it is the vault.
  {
    auto plain = raw_connection(copy, nullptr);
    auto n = plain.query_int("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(n);
    EXPECT_NE(n.error().find("not a database"), std::string::npos) << n.error();
  }
  {
    auto keyed = raw_connection(copy, &shared_key());
    EXPECT_GT(count(keyed, "SELECT count(*) FROM sqlite_master"), 10);
  }

  // ATTACH without a key uses the main key; the page check runs on the attached file.
  ASSERT_TRUE(conn().execute("ATTACH DATABASE ?1 AS backup_verify", copy.string()));
  {
    auto st = conn().prepare("PRAGMA backup_verify.cipher_integrity_check");
    ASSERT_TRUE(st) << st.error();
    auto row = st->step();
    ASSERT_TRUE(row) << row.error();
    EXPECT_FALSE(*row) << "a sound copy reports no problem rows";
  }
  EXPECT_GT(count(conn(), "SELECT count(*) FROM backup_verify.sqlite_master"), 10);
  exec_ok(conn(), "DETACH DATABASE backup_verify");

  // A database under another key does not attach (or read) under this one.
  const fs::path other = dir_ / "other.db";
  { auto c = create_vault(other, core::random_key()); }
  auto verified = backup::verify_backup_file(conn(), other);
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with("E_IO: backup verify attach failed: ") ||
              verified.error().starts_with("E_IO: backup integrity check"))
      << verified.error();
  // Whatever failed, nothing stays attached.
  EXPECT_EQ(count(conn(), "SELECT count(*) FROM pragma_database_list WHERE name = 'backup_verify'"), 0);
}

TEST_F(BackupTest, CreateBackupWritesVerifiedCopyAndManifest) {
  const Json answer = ok("create_backup");
  std::vector<std::string> members;
  for (const auto& [k, v] : answer.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"path", "size_bytes", "created_at", "checksum_sha256", "verified"}));

  const std::string stem = "backup-" + dates::local_file_stamp(clock_.now);
  const fs::path file = backups() / (stem + ".brisel-backup");
  const fs::path manifest = backups() / (stem + ".manifest.json");
  EXPECT_EQ(backup_names(), (std::vector<std::string>{stem + ".brisel-backup", stem + ".manifest.json"}));
  EXPECT_EQ(answer["path"], file.string());
  EXPECT_EQ(answer["size_bytes"], fs::file_size(file));
  EXPECT_EQ(answer["created_at"], "2026-03-07T13:05:09.123456700+00:00");
  EXPECT_EQ(answer["checksum_sha256"], sha256sum_of(file));
  EXPECT_EQ(answer["verified"], true);

  for (const auto& f : {file, manifest})
    EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write) << f;

  // Seven members in byte order, two-space indentation.
  const std::string text = read_file(manifest);
  EXPECT_EQ(text, "{\n"
                  "  \"app_version\": \"" BRISEL_VERSION "\",\n"
                  "  \"checksum_sha256\": \"" + sha256sum_of(file) + "\",\n"
                  "  \"created_at\": \"2026-03-07T13:05:09.123456700+00:00\",\n"
                  "  \"db_file\": \"" + stem + ".brisel-backup\",\n"
                  "  \"reason\": \"manual\",\n"
                  "  \"schema_version\": 2,\n"
                  "  \"verified\": true\n"
                  "}");

  // The copy is this vault: it opens with the database key, and the audit
  // entry of its creation stands in the live database.
  { auto c = open_vault(file, shared_key()); }
  EXPECT_EQ(rows(conn(), "SELECT action, entity_type, entity_id, entity_name, details FROM audit_log "
                         "WHERE entity_type = 'backup'"),
            (std::vector<std::vector<std::string>>{
                {"created", "backup", stem + ".brisel-backup", stem + ".brisel-backup", "Reason: manual"}}));
}

TEST_F(BackupTest, ReasonIsTakenAsGiven) {
  ok("create_backup", args({{"reason", ""}}));
  clock_.now += 1s;
  ok("create_backup", args({{"reason", "onboarding_complete"}}));
  EXPECT_EQ(rows(conn(), "SELECT details FROM audit_log WHERE entity_type = 'backup' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"Reason: "}, {"Reason: onboarding_complete"}}));
  std::vector<std::string> reasons;
  for (const auto& name : backup_names()) {
    if (name.ends_with(".manifest.json")) reasons.push_back(read_json(backups() / name)["reason"]);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"", "onboarding_complete"}));
  EXPECT_TRUE(err("create_backup", args({{"reason", 3}}))
                  .starts_with("invalid args `reason` for command `create_backup`"));
}

// Backups within one second (the start's automatic one, then the update's)
// each get a name of their own; the first stays as it was.
TEST_F(BackupTest, BackupsInTheSameSecondTakeTheNextCounter) {
  ok("create_backup");
  const auto names = backup_names();
  std::vector<std::string> before;
  for (const auto& n : names) before.push_back(read_file(backups() / n));
  const std::string stem = "backup-" + dates::local_file_stamp(clock_.now);

  clock_.now += 500ms;
  EXPECT_EQ(fs::path(ok("create_backup", args({{"reason", "pre_update"}}))["path"].get<std::string>()).filename(),
            stem + "-2.brisel-backup");
  // A manifest left without its backup keeps its name taken too.
  write_file(backups() / (stem + "-3.manifest.json"), "{}");
  EXPECT_EQ(fs::path(ok("create_backup")["path"].get<std::string>()).filename(), stem + "-4.brisel-backup");
  EXPECT_EQ(backup_names(),
            (std::vector<std::string>{stem + "-2.brisel-backup", stem + "-2.manifest.json", stem + "-3.manifest.json",
                                      stem + "-4.brisel-backup", stem + "-4.manifest.json", stem + ".brisel-backup",
                                      stem + ".manifest.json"}));
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(backups() / names[i]), before[i]);
  EXPECT_EQ(read_json(backups() / (stem + "-2.manifest.json"))["db_file"], stem + "-2.brisel-backup");
  EXPECT_EQ(ok("list_backups").size(), 3u);
}

TEST_F(BackupTest, CopyThatFailsVerificationIsDeletedWithoutManifest) {
  // A keyed database without a single table: the copy is refused.
  auto empty = raw_connection(dir_ / "empty.db", &shared_key());
  auto r = backup::create_backup_file(empty, backups(), "manual");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "E_IO: backup contains no tables");
  EXPECT_TRUE(backup_names().empty());
}

// A backup is written under "<name>.part" and named only when whole and
// verified: what a killed run leaves is never listed, and the next backup
// clears it.
TEST_F(BackupTest, APartialBackupIsNeverListedAndTheNextOneClearsIt) {
  fs::create_directories(backups());
  write_file(backups() / "backup-2026-03-07_13-05-01.brisel-backup.part", "half a copy");
  write_file(backups() / "backup-2026-03-07_13-05-01.brisel-backup.part-wal", "stale");
  EXPECT_EQ(ok("list_backups"), Json::array());
  const std::string stem = "backup-" + dates::local_file_stamp(clock_.now);
  ok("create_backup");
  EXPECT_EQ(backup_names(), (std::vector<std::string>{stem + ".brisel-backup", stem + ".manifest.json"}));
  EXPECT_EQ(ok("list_backups").size(), 1u);
}

TEST_F(BackupTest, AuditFailureDoesNotFailTheBackup) {
  exec_ok(conn(), "CREATE TEMP TRIGGER no_audit BEFORE INSERT ON main.audit_log BEGIN SELECT RAISE(ABORT, 'nope'); END");
  StderrCapture log;
  EXPECT_TRUE(call("create_backup"));
  EXPECT_NE(log.text().find("CRITICAL: Backup audit logging failed: nope"), std::string::npos) << log.text();
  EXPECT_EQ(backup_names().size(), 2u);
}

TEST_F(BackupTest, NeedsAnOpenVault) {
  lock_vault();
  EXPECT_EQ(err("create_backup"), "E_AUTH: database not open");
  EXPECT_EQ(err("check_auto_backup"), "E_AUTH: database not open");
  app_.db.poison_for_test();
  EXPECT_EQ(err("create_backup"), "poisoned lock: another task failed inside");
}

TEST(BackupHash, StreamsLargeFilesAndNamesFailures) {
  TempDir dir;
  const fs::path file = dir / "big.bin";
  std::string bytes(3 * 65536 + 1234, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
  write_file(file, bytes);
  auto sum = backup::backup_file_sha256(file);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(*sum, sha256sum_of(file));
  write_file(dir / "empty", "");
  EXPECT_EQ(backup::backup_file_sha256(dir / "empty").value_or(""), sha256sum_of(dir / "empty"));

  auto missing = backup::backup_file_sha256(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "E_IO: cannot open " + (dir / "missing").string() + ": No such file or directory (os error 2)");
  auto folder = backup::backup_file_sha256(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "E_IO: read failed: Is a directory (os error 21)");
}

TEST(BackupManifestPath, StemRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/b/backup-2026-03-07_14-05-09.brisel-backup", "/b/backup-2026-03-07_14-05-09.manifest.json"},
      {"/b/a.b.c", "/b/a.b.manifest.json"},
      {"/b/plain", "/b/plain.manifest.json"},
      {"/b/.brisel-backup", "/b/.brisel-backup.manifest.json"},
      {"/b/..", "/b/...manifest.json"},
      {"/b/trailing.", "/b/trailing.manifest.json"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(backup::manifest_path_for(in).string(), out) << in;
}

}  // namespace
}  // namespace brisel::test
