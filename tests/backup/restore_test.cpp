// restore_backup against real vault folders set up through the dispatcher.
#include <thread>

#include "brisel/core/codec.hpp"
#include "commands/backup/backup.hpp"
#include "db/vault_db.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each test starts with an open session on a folder copied from the template vault. Commands go
// through s.call, while results are also checked on disk, past the session. A restore that
// succeeds leaves the session locked, so a test that needs the session's connection afterwards has
// to call open_session() again.
class RestoreTest : public ::testing::Test {
 protected:
  // The template has to be in the folder before open_session() opens brisel.db there. A fatal
  // failure in either step makes GoogleTest skip the test body.
  void SetUp() override {
    copy_template_into(s);
    open_session();
  }
  // The hook is installed through a free function and outlives the test unless it is cleared. The
  // tests' hooks capture the fixture or local variables by reference, so one left behind would
  // reach into destroyed objects.
  void TearDown() override { commands::backup::set_restore_hook_for_tests({}); }

  // The vault opened straight into the session, as an unlock would leave it.
  void open_session() {
    // The keys come from the template, so no password is checked on this path. ASSERT_TRUE needs a
    // function returning void, and a failure returns from this helper only; a test body that
    // called it goes on.
    ASSERT_TRUE(commands::install_session(s.app, open_vault(live(), template_db_key()), template_field_key(), s.dir()));
  }
  fs::path live() const { return s.dir() / "brisel.db"; }
  fs::path backups() const { return s.dir() / "backups"; }

  // Writes through the session's own connection, so the session must be open. The fresh id lets a
  // test add as many tenants as it likes.
  void add_tenant(const std::string& name) {
    ASSERT_TRUE(s.conn().execute("INSERT INTO tenants (id, name) VALUES (?1, ?2)", core::uuid_v4(), name));
  }
  // Tenant names in the live database, read through a connection of its own.
  std::vector<std::string> tenants_on_disk(const fs::path& file) {
    // Works while the session is locked, and on a copy in the backups folder as well as on the
    // live file, as long as the file opens under the template's database key. Sorting by name
    // keeps the expected lists independent of the order of insertion.
    auto c = open_vault(file, template_db_key());
    std::vector<std::string> out;
    for (const auto& r : rows(c, "SELECT name FROM tenants ORDER BY name")) out.push_back(r[0]);
    return out;
  }
  // Returns the bare file name, the form restore_backup takes, or an empty string after a recorded
  // failure.
  std::string backup_now() {
    auto r = s.call("create_backup");
    EXPECT_TRUE(r) << r.error();
    // Whatever the test writes next gets a later second than this backup.
    clock.now += 1s;
    return r ? fs::path((*r)["path"].get<std::string>()).filename().string() : "";
  }
  // The defaults are the ordinary case: the template's password and no force. Tests override just
  // the argument they are about.
  Result<Json> restore(const std::string& name, bool force = false, const char* password = kPassword) {
    return s.call("restore_backup", args({{"fileName", name}, {"password", password}, {"force", force}}));
  }
  // The suffix test skips manifests and the -wal and -shm companions. The names come sorted and
  // the first match wins: with two copies of one second, "-2.brisel-backup" sorts before
  // ".brisel-backup", because '-' comes before '.', so the later copy would be returned. Call this
  // while there is just one.
  std::string pre_restore_file() const {
    for (const auto& n : names_in(backups()))
      if (n.starts_with("pre-restore-") && n.ends_with(".brisel-backup")) return n;
    return "";
  }
  // A live set the gate cannot open, with companions as a crash leaves them:
  // written once the gate has passed (opening the set would reset them).
  void damage_live_set() {
    // The session closes first, so that no open connection is still working on the file when its
    // content is overwritten.
    ASSERT_TRUE(commands::close_vault_session(s.app));
    write_file(live(), std::string(8192, 'y'));
    commands::backup::set_restore_hook_for_tests([this](std::string_view point) -> Status {
      if (point == "body") {
        write_file(s.dir() / "brisel.db-wal", "previous wal");
        write_file(s.dir() / "brisel.db-shm", "previous shm");
      }
      // An empty Status means success, and the restore carries on past the point.
      return {};
    });
  }
  // Locked means three things here: no open database, no field key, and a refused command. Either
  // refusal text will do, as callers care that the command is turned away.
  void expect_locked() {
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.has_field_key());
    auto r = s.call("get_tenants");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == "E_AUTH: database not open" || r.error() == "E_AUTH: vault locked") << r.error();
  }

  // Declared before the session, so the test time is set before the session is built and stays
  // until it has been destroyed.
  TestClock clock;
  Session s;
};

TEST_F(RestoreTest, GatesBeforeTheSessionCloses) {
  const std::string name = backup_now();
  // Separators of either kind and ".." are refused by the form of the name, before any file is
  // looked for. "x..y" shows that two dots are enough, even where they climb out of no folder.
  for (const char* bad : {"../vault.json", "sub/x.brisel-backup", "a\\b", "x..y"}) {
    auto r = restore(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "E_VALIDATION: invalid backup file name") << bad;
  }
  // An empty name passes the check of its form and fails as a missing file.
  for (const char* missing : {"nothing.brisel-backup", ""}) {
    auto r = restore(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "E_NOT_FOUND: backup file not found") << missing;
  }
  auto wrong = restore(name, false, kOtherPassword);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "E_AUTH: wrong master password");
  // The count is exactly 1: the six refusals above carried the right password and added nothing to
  // it.
  EXPECT_EQ(s.lockout()["failed_attempts"], 1) << "a wrong password counts towards the lock-out";
  // The refusals so far must leave no trace: the session stays usable, and neither a working copy
  // nor a pre-restore copy has been written.
  EXPECT_TRUE(s.is_open());
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp"));
  EXPECT_EQ(pre_restore_file(), "");
}

TEST_F(RestoreTest, ReplacesTheDatabaseAndKeepsThePreviousOne) {
  // "Vorher" goes into the backup and "Nachher" only into the live database. After the restore the
  // live file must hold the first alone, and the pre-restore copy both.
  add_tenant("Vorher");
  const std::string name = backup_now();
  add_tenant("Nachher");
  // Leftovers of an earlier attempt do not disturb this one.
  write_file(s.dir() / "brisel.db.restore-tmp", "half a copy");
  // SQLite pairs a database with a -wal file of the same name beside it, so a stale one must not
  // be there when the new working copy is opened.
  write_file(s.dir() / "brisel.db.restore-tmp-wal", "stale");

  auto r = restore(name);
  ASSERT_TRUE(r) << r.error();
  // Success carries no data, just a JSON null.
  EXPECT_EQ(*r, nullptr);
  expect_locked();
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp"));
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp-wal"));

  const std::string pre = pre_restore_file();
  ASSERT_FALSE(pre.empty());
  const auto manifest = read_json(commands::backup::manifest_path_for(backups() / pre));
  EXPECT_EQ(manifest["reason"], "pre-restore");
  EXPECT_EQ(manifest["verified"], false);
  EXPECT_EQ(manifest["db_file"], pre);
  EXPECT_EQ(manifest["schema_version"], 2);
  // The expected value comes from the sha256sum program, so the manifest's checksum is held
  // against something other than the project's own hashing.
  EXPECT_EQ(manifest["checksum_sha256"], sha256sum_of(backups() / pre));
  EXPECT_EQ(tenants_on_disk(backups() / pre), (std::vector<std::string>{"Nachher", "Vorher"}));

  // Unlocked again, the vault holds the backup's content and the restore's audit row.
  open_session();
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Vorher"}));
  // The row is found in the restored database, so it was written on top of the backup's content.
  // It names the pre-restore copy, which tells a user where the replaced data went.
  EXPECT_EQ(rows(s.conn(), "SELECT action, entity_type, entity_id, entity_name, details FROM audit_log "
                           "WHERE action = 'restored'"),
            (Rows{{"restored", "backup", name, name, "Restored from backup; previous database saved as " + pre}}));
  // Set only if the copy appears in the list and its entry has the right reason and verified flag,
  // so one expectation covers both.
  bool listed = false;
  const Json list = *s.call("list_backups");
  for (const auto& e : list)
    if (e["file_name"] == pre) listed = e["reason"] == "pre-restore" && e["verified"] == false;
  EXPECT_TRUE(listed);

  // The pre-restore copy brings the previous database back.
  clock.now += 1s;
  // A pre-restore copy goes through the same command as an ordinary backup. The clock has moved
  // on, so the copy made by this restore does not share a second with the first.
  ASSERT_TRUE(restore(pre));
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Nachher", "Vorher"}));
}

// The second pre-restore copy of a second takes the next counter; the first
// is kept, and both are listed and restorable.
TEST_F(RestoreTest, SecondRestoreInTheSameSecondKeepsBothPreRestoreCopies) {
  // The backup holds the first tenant only. The second restore finds both in the live database, so
  // its pre-restore copy must hold both.
  add_tenant("Erster Stand");
  const std::string name = backup_now();
  ASSERT_TRUE(restore(name));
  const std::string pre = pre_restore_file();
  const std::string pre_bytes = read_file(backups() / pre);
  // The first restore locked the session, and add_tenant needs it open. The clock stays where it
  // is, which is what makes the two copies collide.
  open_session();
  add_tenant("Zweiter Stand");
  auto again = restore(name);
  ASSERT_TRUE(again) << again.error();
  // Cutting the suffix and adding "-2" before it gives the name expected for the second copy; its
  // manifest follows the same stem.
  const std::string stem = pre.substr(0, pre.size() - std::string_view(".brisel-backup").size());
  const std::string second = stem + "-2.brisel-backup";
  EXPECT_EQ(read_file(backups() / pre), pre_bytes);
  EXPECT_TRUE(fs::exists(backups() / (stem + "-2.manifest.json")));

  open_session();
  std::vector<std::string> listed;
  const Json list = *s.call("list_backups");
  for (const auto& e : list)
    if (e["reason"] == "pre-restore") listed.push_back(e["file_name"]);
  std::sort(listed.begin(), listed.end());
  // The "-2" name sorts first, since '-' comes before '.'.
  EXPECT_EQ(listed, (std::vector<std::string>{second, pre}));
  clock.now += 1s;
  ASSERT_TRUE(restore(second));
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Erster Stand", "Zweiter Stand"}));
}

TEST_F(RestoreTest, WithoutLiveDatabaseTheBackupBecomesIt) {
  add_tenant("Gesichert");
  const std::string name = backup_now();
  // Closed first, so no connection still holds the file that is about to be removed. With no live
  // database there is nothing to set aside, hence no pre-restore copy below.
  ASSERT_TRUE(commands::close_vault_session(s.app));
  fs::remove(live());
  ASSERT_TRUE(restore(name));
  EXPECT_EQ(pre_restore_file(), "");
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Gesichert"}));
}

TEST_F(RestoreTest, DamagedLiveDatabaseIsReplacedWithItsCompanions) {
  add_tenant("Heil");
  const std::string name = backup_now();
  damage_live_set();

  StderrCapture log;
  ASSERT_TRUE(restore(name));
  EXPECT_NE(log.text().find("Restore-Havarie-Pfad: Live-DB nicht lesbar ("), std::string::npos) << log.text();
  const std::string pre = pre_restore_file();
  // A file that cannot be opened as a database is kept byte for byte, and its companions go along
  // under the copy's name. Nothing of the damaged state is lost.
  EXPECT_EQ(read_file(backups() / pre), std::string(8192, 'y'));
  EXPECT_EQ(read_file(backups() / (pre + "-wal")), "previous wal");
  EXPECT_EQ(read_file(backups() / (pre + "-shm")), "previous shm");
  // A new -wal may be there after the restore; only the old content would be wrong, because it
  // belongs to the replaced database. The exists() test comes first so that a missing file is not
  // read.
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db-wal") && read_file(s.dir() / "brisel.db-wal") == "previous wal");
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Heil"}));
}

TEST_F(RestoreTest, SecondFactorGate) {
  const std::string name = backup_now();
  // The row is added after the backup was made, so the refusals below come from the live database
  // and not from the backup's content.
  ASSERT_TRUE(s.conn().execute("INSERT INTO two_factor_auth (id, method, is_enabled) VALUES ('t', 'totp', 1)"));
  const std::string gate = "2FA_REQUIRED: unlock with second factor before restoring";

  // Locked: the factor was never given.
  ASSERT_TRUE(commands::close_vault_session(s.app));
  auto locked = restore(name);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), gate);
  // Unlocked with the password, the factor still outstanding.
  ASSERT_TRUE(commands::park_pending_unlock(
      s.app, PendingUnlock{open_vault(live(), template_db_key()), template_field_key(), s.dir()}));
  // A parked unlock has passed the password step only, and that is not enough to restore.
  auto pending = restore(name);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), gate);
  EXPECT_TRUE(s.has_pending()) << "the gate comes before the session closes";
  // Unlocked through the factor.
  ASSERT_TRUE(commands::complete_pending_unlock(s.app, "Login (TOTP)", "test"));
  // File, password and database are the same as before; only the completed second factor differs.
  auto through = restore(name);
  EXPECT_TRUE(through) << through.error();
  expect_locked();
}

TEST_F(RestoreTest, ChecksumAndManifestGuardTheBackup) {
  const std::string name = backup_now();
  add_tenant("Unberuehrt");
  std::string bytes = read_file(backups() / name);
  // Flips a single bit in the middle of the file, leaving its size as it was.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  write_file(backups() / name, bytes);

  // Called with force, to show that force does not get past a checksum mismatch.
  auto changed = restore(name, true);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "E_VALIDATION: backup checksum mismatch \u2014 file is corrupted or was modified");
  expect_locked();  // the session closes before the manifest is read
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Unberuehrt"}));

  const fs::path manifest = commands::backup::manifest_path_for(backups() / name);
  // JSON cut off in the middle. A manifest that cannot be parsed refuses the restore; it does not
  // count as a missing one.
  write_file(manifest, "{\"checksum_sha256\": ");
  // The refusal above closed the session, so it is opened again to start the next attempt from the
  // same state.
  open_session();
  auto broken = restore(name);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "E_VALIDATION: backup manifest corrupted");

  // Without a manifest nothing is compared; the page check finds the change.
  fs::remove(manifest);
  open_session();
  auto unchecked = restore(name);
  ASSERT_FALSE(unchecked);
  // Two answers are possible, depending on where the flipped bit is noticed: when the file is
  // opened or in the integrity check after it.
  EXPECT_TRUE(unchecked.error().starts_with("E_CRYPTO: backup cannot be opened with this master password (") ||
              unchecked.error().starts_with("E_IO: backup failed integrity check: "))
      << unchecked.error();
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp"));
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Unberuehrt"}));
}

TEST_F(RestoreTest, BackupOfAnotherVaultIsRefusedEvenWithForce) {
  // No backup has run yet, so the folder is made here. The block below closes the foreign vault at
  // its end, before the restore reads the file.
  fs::create_directories(backups());
  { auto other = create_vault(backups() / "fremd.brisel-backup", core::random_key()); }
  // Force must make no difference, because without the right key there is no database to put in
  // place.
  for (bool force : {false, true}) {
    open_session();
    auto r = restore("fremd.brisel-backup", force);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "E_CRYPTO: backup cannot be opened with this master password (Falsches Master-Passwort)");
    expect_locked();
  }
  // The refusal comes before the live database is set aside, so no copy of it appears.
  EXPECT_EQ(pre_restore_file(), "");
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp"));
}

TEST_F(RestoreTest, BackupFromBeforeAPasswordChangeNeedsForce) {
  add_tenant("Alter Stand");
  const std::string name = backup_now();
  auto changed = s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kOtherPassword}}));
  ASSERT_TRUE(changed) << changed.error();

  // The new password passes the password gate and still opens the old backup. What fails is the
  // check of the field key, which belongs to the time before the change.
  auto refused = restore(name, false, kOtherPassword);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("E_CRYPTO: backup field key check failed \u2014 this backup was created "
                                          "under a different master password"))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with("silently showing empty fields)."));
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp"));
  EXPECT_EQ(pre_restore_file(), "");

  StderrCapture log;
  // Force gets past this one check, and the overridden error goes to the log so that the decision
  // leaves a trace.
  ASSERT_TRUE(restore(name, true, kOtherPassword));
  EXPECT_NE(log.text().find("Field-Key-Mismatch beim Restore mit force=true uebersteuert: E_CRYPTO: backup field key"),
            std::string::npos);
  EXPECT_EQ(tenants_on_disk(live()), (std::vector<std::string>{"Alter Stand"}));
  // The unlock refuses the old fields loudly instead of showing them empty.
  auto unlock = s.call("unlock", args({{"password", kOtherPassword}}));
  ASSERT_FALSE(unlock);
  EXPECT_TRUE(unlock.error().starts_with("E_CRYPTO: field key verification failed")) << unlock.error();
}

TEST_F(RestoreTest, FailedActivationPutsThePreviousFilesBack) {
  const std::string name = backup_now();
  damage_live_set();
  const std::string main_bytes(8192, 'y');

  struct Case {
    const char* point;
    const char* answer;
  };
  // Two points are tried in turn. At "final_check" the new database has already been renamed into
  // place, so it has to be swapped out again.
  for (const Case c : {Case{"activate", "E_IO: cannot activate restored database: simulated failure"},
                       Case{"final_check", "E_IO: restored database failed final check: simulated failure"}}) {
    // Replaces the hook set by damage_live_set(), so it has to write the companions itself as well
    // as fail at the chosen point. It refers to c, which lives for one pass; the next pass or
    // TearDown replaces it.
    commands::backup::set_restore_hook_for_tests([&](std::string_view point) -> Status {
      if (point == "body") {
        write_file(s.dir() / "brisel.db-wal", "previous wal");
        write_file(s.dir() / "brisel.db-shm", "previous shm");
      }
      if (point == c.point) return fail("simulated failure");
      return {};
    });
    auto r = restore(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.answer);
    // The first pass putting the damaged file back is also what gives the second pass the same
    // starting state.
    EXPECT_EQ(read_file(live()), main_bytes) << c.point;
    EXPECT_EQ(read_file(s.dir() / "brisel.db-wal"), "previous wal") << c.point;
    EXPECT_EQ(read_file(s.dir() / "brisel.db-shm"), "previous shm") << c.point;
    // The prefix alone is tested, so leftover manifests and companions of the copy would be caught
    // too.
    for (const auto& n : names_in(backups())) EXPECT_FALSE(n.starts_with("pre-restore-")) << n;
    EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp")) << c.point;
    clock.now += 1s;
  }
}

TEST_F(RestoreTest, UnlockStartedDuringARestoreWaitsForIt) {
  add_tenant("Aus dem Backup");
  const std::string name = backup_now();
  add_tenant("Verworfen");

  std::promise<void> held, release;
  auto release_future = release.get_future().share();
  // Runs on the restorer thread: it reports that the point is reached, then holds the restore
  // there. A promise can be set only once, so this hook serves a single restore.
  commands::backup::set_restore_hook_for_tests([&](std::string_view point) -> Status {
    if (point == "final_check") {
      held.set_value();
      release_future.wait();
    }
    return {};
  });
  // Written by the restorer thread and read only after join(), so it needs no lock.
  Result<Json> restored = fail("not run");
  std::thread restorer([&] { restored = restore(name); });
  // Without this wait the unlock could start before the restore has got to its critical stretch.
  held.get_future().wait();

  // The restore is between the rename and its final check: an unlock now
  // has to wait until it is done.
  std::promise<Result<Json>> unlocked;
  auto unlock_future = unlocked.get_future();
  std::thread unlocker([&] { unlocked.set_value(s.call("unlock", args({{"password", kPassword}}))); });
  // An EXPECT on purpose: an ASSERT would return with both threads still joinable, and destroying
  // such a std::thread ends the program.
  EXPECT_EQ(unlock_future.wait_for(2s), std::future_status::timeout);
  // Has to come before the joins, which would otherwise wait forever for the held restore.
  release.set_value();
  restorer.join();
  unlocker.join();
  ASSERT_TRUE(restored) << restored.error();
  auto u = unlock_future.get();
  ASSERT_TRUE(u) << u.error();
  std::vector<std::string> names;
  const Json tenants = *s.call("get_tenants");
  for (const auto& t : tenants) names.push_back(t["name"]);
  // "Verworfen" was added after the backup and is gone, so the waiting unlock opened the restored
  // file and not the one it replaced.
  EXPECT_EQ(names, (std::vector<std::string>{"Aus dem Backup"}));
}

TEST_F(RestoreTest, EachVaultRestoresItsOwnBackups) {
  auto created = s.call("create_vault", args({{"name", "Zweiter"}, {"password", kOtherPassword}}));
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  const fs::path other_dir = fs::path((*created)["path"].get<std::string>()).parent_path();
  ASSERT_TRUE(s.call("switch_vault", args({{"vaultId", id}, {"password", kOtherPassword}})));
  // Kept to show later that work in the second vault changes no byte of the default vault's
  // database.
  const std::string default_before = read_file(live());

  ASSERT_TRUE(s.conn().execute("INSERT INTO tenants (id, name) VALUES ('t1', 'Im zweiten Tresor')"));
  const std::string name = backup_now();
  // Emptied after the backup, so the tenant seen at the end can only have come from the restore.
  ASSERT_TRUE(s.conn().execute("DELETE FROM tenants"));
  EXPECT_TRUE(fs::exists(other_dir / "backups" / name));
  EXPECT_TRUE(names_in(backups()).empty());
  const Json list = *s.call("list_backups");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["file_name"], name);

  auto r = restore(name, false, kOtherPassword);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(live()), default_before);
  EXPECT_EQ(*s.call("list_backups"), Json::array()) << "locked: the default vault's folder";
  ASSERT_TRUE(s.call("switch_vault", args({{"vaultId", id}, {"password", kOtherPassword}})));
  std::vector<std::string> names;
  const Json tenants = *s.call("get_tenants");
  for (const auto& t : tenants) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Im zweiten Tresor"}));
}

}  // namespace
}  // namespace brisel::test
