// check_auto_backup with its retention rules, beside the other commands, and
// list_backups.
#include <future>
#include <thread>

#include "commands/backup/backup.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Holds the automatic backup where it begins its copy until released.
class PausedCopy {
 public:
  // The hook runs on the thread that makes the backup, so waiting in it stops that thread and
  // leaves the test's own free. Points other than "copying" pass straight through. A promise can
  // be set only once, so one PausedCopy serves one automatic copy; a second one reaching this
  // point would make set_value throw.
  PausedCopy() {
    commands::backup::set_auto_backup_hook_for_tests([this](std::string_view point) {
      if (point != "copying") return;
      reached_.set_value();
      released_.wait();
    });
  }
  PausedCopy(const PausedCopy&) = delete;
  PausedCopy& operator=(const PausedCopy&) = delete;
  // The hook captures this, so it must be gone before the promises are. The tests declare the
  // std::async future after the PausedCopy: it is destroyed first, and its destructor waits for
  // the backup thread to end.
  ~PausedCopy() { commands::backup::set_auto_backup_hook_for_tests({}); }
  // Can be called once per object, since a promise hands out its future a single time. The time
  // limit turns a backup that never gets to its copy into a failed assertion instead of a hang.
  bool reached() { return reached_.get_future().wait_for(60s) == std::future_status::ready; }
  void release() { release_.set_value(); }

 private:
  std::promise<void> reached_, release_;
  // Must stay declared after release_, because members are initialised in declaration order and
  // this one takes its future from release_.
  std::shared_future<void> released_ = release_.get_future().share();
};

class AutoBackupTest : public BackupTest {
 protected:
  // Clears the hook even when an assertion ended the test early, as a hook may refer to locals of
  // the test body that no longer exist.
  void TearDown() override {
    commands::backup::set_auto_backup_hook_for_tests({});
    BackupTest::TearDown();
  }
  // Gives "" both when the row is missing and when an empty value is stored; the tests use it to
  // show that no time was written.
  std::string last_auto_backup() {
    auto r = rows(conn(), "SELECT value FROM settings WHERE key = 'last_auto_backup'");
    return r.empty() ? "" : r[0][0];
  }
  void set_last_auto_backup(const std::string& value) {
    // Replaces the time a real backup may have stored before. A failed ASSERT in a helper leaves
    // only the helper, and the calling test runs on.
    ASSERT_TRUE(conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('last_auto_backup', ?1)", value));
  }
  // A backup pair as an earlier run left it: `stem`.brisel-backup and its
  // manifest with the given reason and db_file, both modified at `modified`.
  void old_backup(const std::string& stem, const std::string& reason, dates::TimePoint modified,
                  std::optional<std::string> db_file = std::nullopt) {
    fs::create_directories(backups());
    const std::string file = db_file.value_or(stem + ".brisel-backup");
    // A given db_file goes into the manifest only and no such file is made, so a test can let a
    // manifest point at a missing file or at one it wrote itself.
    if (!db_file) {
      write_file(backups() / file, "copy of " + stem);
      // The time is set after the write, since writing would move it to the present. Retention
      // goes by these file times.
      set_mtime(backups() / file, modified);
    }
    nlohmann::json m = {{"created_at", dates::rfc3339_utc(modified)}, {"db_file", file}, {"reason", reason}};
    write_file(backups() / (stem + ".manifest.json"), m.dump(2));
    set_mtime(backups() / (stem + ".manifest.json"), modified);
  }
};

TEST_F(AutoBackupTest, FirstCallBacksUpThenNotAgainWithinADay) {
  EXPECT_EQ(ok("check_auto_backup"), true);
  const std::string stem = "backup-" + dates::local_file_stamp(clock_.now);
  EXPECT_EQ(backup_names(), (std::vector<std::string>{stem + ".brisel-backup", stem + ".manifest.json"}));
  EXPECT_EQ(read_json(backups() / (stem + ".manifest.json"))["reason"], "auto");
  EXPECT_EQ(last_auto_backup(), "2026-03-07T13:05:09.123456700+00:00");
  EXPECT_EQ(rows(conn(), "SELECT details FROM audit_log WHERE entity_type = 'backup'"), (Rows{{"Reason: auto"}}));

  // Counted from the first backup, the checks come at 1 s, 86,399 s and 86,400 s. Only the last is
  // a full day and makes a second pair of files.
  clock_.now += 1s;
  EXPECT_EQ(ok("check_auto_backup"), false);
  clock_.now += 86'398s;  // 86,399 s after the backup
  EXPECT_EQ(ok("check_auto_backup"), false);
  EXPECT_EQ(backup_names().size(), 2u);
  clock_.now += 1s;
  EXPECT_EQ(ok("check_auto_backup"), true);
  EXPECT_EQ(backup_names().size(), 4u);
}

TEST_F(AutoBackupTest, BackupOfTheSameSecondDefersTheAutomaticOne) {
  // The first run's backup and the main layout's check arrive together.
  ok("create_backup", args({{"reason", "onboarding_complete"}}));
  EXPECT_EQ(ok("check_auto_backup"), false);
  // Deferring stores no time, so the check one second later still finds none and makes its backup
  // at once rather than a day later.
  EXPECT_EQ(last_auto_backup(), "");
  EXPECT_EQ(backup_names().size(), 2u);
  clock_.now += 1s;
  EXPECT_EQ(ok("check_auto_backup"), true);
}

TEST_F(AutoBackupTest, StoredTimeDecidesWhetherABackupIsDue) {
  struct Case {
    std::string stored;
    bool due;
  };
  // The clock stands at 2026-03-07T13:05:09.1234567 UTC. The third case, 14:05:09+01:00, is
  // 13:05:09 UTC the day before, so 86,400.12 s have passed and a backup is due. A value that
  // can't be read as a time, or is empty, counts as due.
  const std::vector<Case> cases = {
      {"2026-03-07T14:05:09+00:00", false},        // in the future
      {"2026-03-06T13:05:09.5+00:00", false},      // 86,399.62 s ago: whole seconds count
      {"2026-03-06T14:05:09+01:00", true},         // exactly a day, written with an offset
      {"2026-03-06T13:05:09Z", true},
      {"not a time", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // The clock stands still in this loop, so a backup left by an earlier case would carry the
    // same second and defer the next one, whatever time is stored.
    fs::remove_all(backups());  // room for a file of the same name
    set_last_auto_backup(c.stored);
    EXPECT_EQ(ok("check_auto_backup"), c.due) << c.stored;
    EXPECT_EQ(backup_names().size(), c.due ? 2u : 0u) << c.stored;
  }

  // A time in the future holds until a day after it.
  clock_.now = at("2026-04-01T00:00:00+00:00");
  // The stored time is a day ahead of the clock. At 23:59:59 on 2 April its age is 86,399 s, and
  // midnight makes it 86,400 s, so the backup becomes due just then.
  set_last_auto_backup("2026-04-02T00:00:00+00:00");
  EXPECT_EQ(ok("check_auto_backup"), false);
  clock_.now = at("2026-04-02T23:59:59+00:00");
  EXPECT_EQ(ok("check_auto_backup"), false);
  clock_.now = at("2026-04-03T00:00:00+00:00");
  EXPECT_EQ(ok("check_auto_backup"), true);
}

TEST_F(AutoBackupTest, KeepsTheNewestTenAutomaticBackups) {
  // Fourteen automatic backups before the new one; the five whose manifests
  // were modified longest ago go. Their db_file decides what goes with them.
  fs::create_directories(backups() / "sub");
  write_file(backups() / "sub" / "kept.brisel-backup", "not ours to delete");
  write_file(backups() / "sub\\kept.brisel-backup", "one name with a backslash");
  write_file(backups() / "..kept.brisel-backup", "one name with two dots");
  // A larger h is newer: hour(0) is 48 hours ago and hour(14) 34 hours ago. All are far too young
  // to expire by age, so only the limit of ten can remove them.
  const auto hour = [&](int h) { return clock_.now - std::chrono::hours(48 - h); };
  // The first three manifests name files that do exist but must not be deleted through a manifest:
  // one in a subfolder, one with a backslash, one with two dots. Their manifests go and the named
  // files stay.
  old_backup("auto-01", "auto", hour(1), "sub/kept.brisel-backup");
  old_backup("auto-02", "auto", hour(2), "sub\\kept.brisel-backup");
  old_backup("auto-03", "auto", hour(3), "..kept.brisel-backup");
  old_backup("auto-04", "auto", hour(4), "gone.brisel-backup");
  // The one ordinary pair among the five, where the backup file goes together with its manifest.
  old_backup("auto-05", "auto", hour(5));
  // Nine more make fourteen, and the new backup makes fifteen. Keeping ten removes 15 - 10 = 5,
  // which are auto-01 to auto-05.
  for (int i = 6; i <= 14; ++i) old_backup(fmt::format("auto-{:02}", i), "auto", hour(i));
  // Manual and pre-restore backups stay, however many and however old.
  for (int i = 0; i < 12; ++i) old_backup(fmt::format("manual-{:02}", i), "manual", hour(0));
  old_backup("pre-restore-x", "pre-restore", hour(0));
  // Its reason can't be read, so it is not taken for an automatic backup and stays although it is
  // among the oldest.
  write_file(backups() / "broken.manifest.json", "{ not json");
  set_mtime(backups() / "broken.manifest.json", hour(0));

  StderrCapture log;
  EXPECT_EQ(ok("check_auto_backup"), true);
  const auto names = backup_names();
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(has(fmt::format("auto-{:02}.manifest.json", i))) << i;
  EXPECT_FALSE(has("auto-05.brisel-backup"));
  for (int i = 6; i <= 14; ++i) {
    EXPECT_TRUE(has(fmt::format("auto-{:02}.manifest.json", i))) << i;
    EXPECT_TRUE(has(fmt::format("auto-{:02}.brisel-backup", i))) << i;
  }
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(has(fmt::format("manual-{:02}.brisel-backup", i))) << i;
  EXPECT_TRUE(has("pre-restore-x.brisel-backup"));
  EXPECT_TRUE(has("broken.manifest.json"));
  EXPECT_TRUE(fs::exists(backups() / "sub" / "kept.brisel-backup"));
  EXPECT_TRUE(has("sub\\kept.brisel-backup"));
  EXPECT_TRUE(has("..kept.brisel-backup"));
  // This comes from auto-04, whose db_file does not exist. The failed deletion is only logged: the
  // call still answers true and the manifest of auto-04 still goes.
  EXPECT_NE(log.text().find("Backup-Datei loeschen fehlgeschlagen: No such file or directory (os error 2)"),
            std::string::npos)
      << log.text();
  // The ten: nine old ones and the new one.
  int autos = 0;
  for (const auto& n : names) {
    if (n.ends_with(".manifest.json") && n != "broken.manifest.json" && read_json(backups() / n)["reason"] == "auto")
      ++autos;
  }
  EXPECT_EQ(autos, 10);
}

TEST_F(AutoBackupTest, PrunesExpiredAutomaticFilesEachByItsOwnTime) {
  // The ages of 29, 31 and 40 days lie on both sides of the age limit. With the new one there are
  // just four automatic backups, so the limit of ten plays no part.
  const auto days_ago = [&](int d) { return clock_.now - std::chrono::hours(24 * d); };
  old_backup("auto-old", "auto", days_ago(40));
  old_backup("auto-mixed", "auto", days_ago(31));
  // Splits the pair: the manifest is 31 days old and goes, the backup file is 29 days old and
  // stays.
  set_mtime(backups() / "auto-mixed.brisel-backup", days_ago(29));
  old_backup("auto-young", "auto", days_ago(29));
  old_backup("manual-old", "manual", days_ago(400));
  // This file has no manifest that would call it automatic, so its 400 days do not matter.
  write_file(backups() / "pre-migration-v003-2025-01-01_00-00-00.brisel-backup", "x");
  set_mtime(backups() / "pre-migration-v003-2025-01-01_00-00-00.brisel-backup", days_ago(400));

  StderrCapture log;
  EXPECT_EQ(ok("check_auto_backup"), true);
  const auto names = backup_names();
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_FALSE(has("auto-old.brisel-backup"));
  EXPECT_FALSE(has("auto-old.manifest.json"));
  EXPECT_FALSE(has("auto-mixed.manifest.json"));
  EXPECT_TRUE(has("auto-mixed.brisel-backup"));
  EXPECT_TRUE(has("auto-young.brisel-backup"));
  EXPECT_TRUE(has("auto-young.manifest.json"));
  EXPECT_TRUE(has("manual-old.brisel-backup"));
  EXPECT_TRUE(has("pre-migration-v003-2025-01-01_00-00-00.brisel-backup"));
  EXPECT_NE(log.text().find("Abgelaufenes Backup geloescht: " + (backups() / "auto-old.brisel-backup").string()),
            std::string::npos);
}

TEST_F(AutoBackupTest, FailureToStoreTheTimeKeepsTheBackup) {
  // A TEMP trigger belongs to this connection and is not stored in the vault file. It refuses just
  // the one settings key, so everything before that write goes through.
  exec_ok(conn(),
          "CREATE TEMP TRIGGER no_time BEFORE INSERT ON main.settings WHEN NEW.key = 'last_auto_backup' "
          "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
  EXPECT_EQ(err("check_auto_backup"), "settings are read-only");
  // The backup and its manifest are complete before the time is stored, so they outlast the error.
  // With no time stored, a later check is due again.
  EXPECT_EQ(backup_names().size(), 2u);
  EXPECT_EQ(count(conn(), "SELECT count(*) FROM audit_log WHERE entity_type = 'backup'"), 0);
  EXPECT_EQ(last_auto_backup(), "");
}

// The backup copies from the vault's read connection: while it runs, the
// commands keep the vault connection, and the copy holds what they had
// written when it began.
TEST_F(AutoBackupTest, CommandsAnswerWhileTheBackupCopies) {
  exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')");
  PausedCopy paused;
  // Runs on its own thread because the hook will block it. The result is handed back and checked
  // on the test's thread.
  auto backup = std::async(std::launch::async, [&] { return call("check_auto_backup"); });
  ASSERT_TRUE(paused.reached());

  EXPECT_EQ(ok("get_credentials", args({{"tenantId", "t"}})), Json::array());
  ok("create_credential", args({{"input", Json{{"tenant_id", "t"}, {"name", "VPN"}, {"password", "geheim-1"}}}}));
  EXPECT_EQ(ok("get_credentials", args({{"tenantId", "t"}})).size(), 1u);
  EXPECT_EQ(ok("list_backups"), Json::array()) << "nothing is listed before it is whole";
  paused.release();

  auto made = backup.get();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, true);
  const Json list = ok("list_backups");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["reason"], "auto");
  EXPECT_EQ(list[0]["verified"], true);
  const fs::path file = backups() / list[0]["file_name"].get<std::string>();
  EXPECT_EQ(list[0]["checksum_sha256"], sha256sum_of(file));
  auto copy = open_vault(file, shared_key());
  // The credential was written while the backup was held at the point before its copy starts, so
  // the copy must contain it.
  EXPECT_EQ(count(copy, "SELECT count(*) FROM credentials WHERE name = 'VPN'"), 1);
  EXPECT_NE(last_auto_backup(), "");
}

// A lock while the copy runs on the read connection interrupts it; a lock
// between the copy and its naming finds the part unnamed. Either way the
// part goes, nothing is counted, and the next unlock backs up.
TEST_F(AutoBackupTest, ALockDuringTheBackupLeavesNothingCounted) {
  for (const std::string stop_at : {"copying", "publishing"}) {
    SCOPED_TRACE(stop_at);
    std::promise<void> reached, locked;
    auto locked_future = locked.get_future().share();
    commands::backup::set_auto_backup_hook_for_tests([&](std::string_view point) {
      // In the "copying" round the hook signals and returns after a short sleep without waiting
      // for the lock to finish, so the copy itself runs into the lock.
      if (point == stop_at) {
        reached.set_value();
        // The lock starts closing the read connection before the copy does.
        if (point == "copying") std::this_thread::sleep_for(100ms);
      }
      // This wait applies in both rounds. Should the copy finish before the lock does, it is still
      // not named until the vault is locked, and the outcome stays the same.
      if (point == "publishing") locked_future.wait();
    });
    // The lock needs a thread of its own, since this one is busy inside check_auto_backup. The
    // future is taken here, before that thread starts.
    std::thread locker([&, was_reached = reached.get_future()]() mutable {
      was_reached.wait();
      EXPECT_TRUE(call("lock"));
      locked.set_value();
    });
    EXPECT_EQ(err("check_auto_backup"), "E_AUTH: database not open");
    locker.join();
    // Removed before the promises it refers to go out of scope, and before the next check of this
    // round, which would set reached a second time.
    commands::backup::set_auto_backup_hook_for_tests({});

    EXPECT_EQ(backup_names(), std::vector<std::string>{}) << "no part, no file, no manifest";
    EXPECT_EQ(ok("list_backups"), Json::array());
    **app_.db.lock() = std::make_unique<db::Connection>(open_vault(db_path(), shared_key()));
    **app_.field_key.lock() = key_;
    // The interrupted run stored no time, so the check after unlocking is due although the clock
    // has not moved.
    EXPECT_EQ(last_auto_backup(), "");
    EXPECT_EQ(ok("check_auto_backup"), true);
    EXPECT_EQ(backup_names().size(), 2u);
    // Without removing the time and the files, the second round would not be due, and its hook
    // would never be reached.
    exec_ok(conn(), "DELETE FROM settings WHERE key = 'last_auto_backup'");
    fs::remove_all(backups());
  }
}

// A backup asked for while the automatic one runs waits for it: each clears
// the parts earlier runs left and names its file after the others'.
TEST_F(AutoBackupTest, AManualBackupWaitsForTheAutomaticOne) {
  PausedCopy paused;
  auto automatic = std::async(std::launch::async, [&] { return call("check_auto_backup"); });
  ASSERT_TRUE(paused.reached());
  auto manual = std::async(std::launch::async, [&] { return call("create_backup"); });
  // The manual backup has no hook to hold it, so no answer within 100 ms means it is waiting for
  // the automatic one.
  EXPECT_EQ(manual.wait_for(100ms), std::future_status::timeout);
  paused.release();

  auto made = automatic.get();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, true);
  ASSERT_TRUE(manual.get());
  const Json list = ok("list_backups");
  // Both backups fall in the same second of the clock. Two entries with matching checksums show
  // that the later one took its own name and left the earlier file alone.
  ASSERT_EQ(list.size(), 2u);
  for (const auto& b : list) {
    EXPECT_EQ(b["verified"], true);
    EXPECT_EQ(b["checksum_sha256"], sha256sum_of(backups() / b["file_name"].get<std::string>()));
  }
}

TEST_F(AutoBackupTest, ListShowsBackupFilesNewestFirstWithFallbacks) {
  EXPECT_EQ(ok("list_backups"), Json::array()) << "no backups folder";

  ok("create_backup");
  const std::string manual = "backup-" + dates::local_file_stamp(clock_.now) + ".brisel-backup";
  const Json made = ok("list_backups");
  ASSERT_EQ(made.size(), 1u);

  const std::string migration = "pre-migration-v004-2026-01-02_03-04-05.brisel-backup";
  write_file(backups() / migration, "old copy");
  // With no manifest, the file's modification time becomes created_at; the half second shows below
  // as ".500".
  set_mtime(backups() / migration, at("2026-01-02T02:04:05.5+00:00"));
  write_file(backups() / "broken.brisel-backup", "b");
  // Cut off in the middle, so it does not parse, and the backup is listed as if it had no
  // manifest.
  write_file(backups() / "broken.manifest.json", "{\"reason\": ");
  set_mtime(backups() / "broken.brisel-backup", at("2027-01-01T00:00:00+00:00"));
  write_file(backups() / "typed.brisel-backup", "t");
  write_file(backups() / "typed.manifest.json",
             R"({"created_at": 5, "reason": null, "app_version": [], "checksum_sha256": 1, "verified": "yes"})");
  set_mtime(backups() / "typed.brisel-backup", at("2025-06-01T00:00:00+00:00"));
  // None of these is a backup: a bare suffix without a stem, the suffix in the middle of a name,
  // another file type, and a manifest without its backup file. The folder below has the right
  // ending but is no file.
  for (const char* n : {".brisel-backup", "x.brisel-backup.txt", "notes.txt", "lonely.manifest.json"})
    write_file(backups() / n, "{}");
  fs::create_directories(backups() / "folder.brisel-backup");

  const Json list = ok("list_backups");
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e["file_name"]);
  // Sorted by created_at, whether it comes from a manifest or a file time: 2027, March 2026,
  // January 2026, 2025.
  EXPECT_EQ(order, (std::vector<std::string>{"broken.brisel-backup", manual, migration, "typed.brisel-backup"}));

  const Json& mine = list[1];
  std::vector<std::string> members;
  for (const auto& [k, v] : mine.items()) members.push_back(k);
  // Compares the order of the members too, not just which ones are there.
  EXPECT_EQ(members, (std::vector<std::string>{"file_name", "size_bytes", "created_at", "reason", "app_version",
                                               "checksum_sha256", "verified"}));
  EXPECT_EQ(mine, made[0]);
  EXPECT_EQ(mine["reason"], "manual");
  EXPECT_EQ(mine["verified"], true);
  EXPECT_EQ(mine["app_version"], BRISEL_VERSION);

  // The size is the 8 bytes of "old copy". The checksum is null because no manifest gives one;
  // listing does not work it out from the file.
  const Json expected_migration = {{"file_name", migration},
                                   {"size_bytes", 8},
                                   {"created_at", "2026-01-02T02:04:05.500+00:00"},
                                   {"reason", "unknown"},
                                   {"app_version", ""},
                                   {"checksum_sha256", nullptr},
                                   {"verified", false}};
  EXPECT_EQ(list[2], expected_migration);
  EXPECT_EQ(list[0]["created_at"], "2027-01-01T00:00:00+00:00");
  EXPECT_EQ(list[0]["reason"], "unknown");
  EXPECT_EQ(list[3]["created_at"], "2025-06-01T00:00:00+00:00");
  // Each member of this manifest has the wrong type and falls back on its own, as if it were
  // absent; "yes" does not count as verified.
  EXPECT_EQ(list[3]["reason"], "unknown");
  EXPECT_EQ(list[3]["app_version"], "");
  EXPECT_EQ(list[3]["checksum_sha256"], nullptr);
  EXPECT_EQ(list[3]["verified"], false);

  // Locked: the same list, from the data directory.
  lock_vault();
  **app_.vault_dir.lock() = std::nullopt;
  EXPECT_EQ(ok("list_backups"), list);
}

}  // namespace
}  // namespace brisel::test
