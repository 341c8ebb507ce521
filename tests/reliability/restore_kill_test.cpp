// A restore killed at each step of its swap: the next start finishes or
// undoes it, and the vault unlocks with either the previous database or the
// restored one, whole.
#include <sys/wait.h>
#include <unistd.h>

#include "commands/backup/backup.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

struct KillCase {
  // Name of the step at which the child process exits. "rollback" lies on the failure path, so the
  // hook first fails "final_check" for that case; the other points are reached by a restore that
  // runs normally.
  const char* point;
  bool restored;  // the restored database is live after the next start
};

class RestoreKill : public VaultTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override { open_copy(); }
  // The hook is installed through a free function and not held by the fixture, so it is cleared
  // here before the base class tears the vault down.
  void TearDown() override {
    commands::backup::set_restore_hook_for_tests({});
    VaultTest::TearDown();
  }
  // Passing the error code makes a folder that cannot be opened give an empty list instead of an
  // exception. The order of the names is unspecified.
  std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_P(RestoreKill, TheNextStartFinishesOrUndoesIt) {
  const KillCase c = GetParam();
  create_tenant("Im Backup");
  const std::string backup = fs::path(ok("create_backup").value("path", "")).filename().string();
  // Created after the backup, so this name tells the two databases apart: the previous one holds
  // both tenants, the restored one only "Im Backup".
  create_tenant("Verworfen");
  ASSERT_TRUE(commands::close_vault_session(s.app));  // the child holds no inherited connection

  // The hook is set after the fork and so exists in the child only; the parent later finishes the
  // restore without it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string point = c.point;
    commands::backup::set_restore_hook_for_tests([point](std::string_view at) -> Status {
      if (at == "final_check" && point == "rollback") return fail("simulated failure");
      if (at == point) ::_exit(0);  // killed here: no clean-up of any kind runs
      return {};
    });
    (void)s.call("restore_backup", args({{"fileName", backup}, {"password", kPassword}, {"force", false}}));
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 0 comes from the hook at the wanted step. Code 3 means that restore_backup returned
  // without passing it, so the case would have tested nothing.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the restore never reached " << c.point;
  ASSERT_TRUE(fs::exists(live())) << "the live file is never absent";
  ASSERT_TRUE(fs::exists(s.dir() / "brisel.db.restore-state"));

  // Runs before the unlock, so the swap is settled and its marker and temporary file are gone
  // before the database is opened.
  commands::backup::finish_interrupted_restores();  // the next start
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-state"));
  EXPECT_FALSE(fs::exists(s.dir() / "brisel.db.restore-tmp"));
  auto unlocked = s.call("unlock", args({{"password", kPassword}}));
  ASSERT_TRUE(unlocked) << unlocked.error();
  const std::vector<std::string> expected =
      c.restored ? std::vector<std::string>{"Im Backup"} : std::vector<std::string>{"Im Backup", "Verworfen"};
  EXPECT_EQ(tenant_names(), expected);

  std::string pre_restore;
  for (const auto& n : folder_names(s.dir() / "backups"))
    if (n.starts_with("pre-restore-") && n.ends_with(".brisel-backup")) pre_restore = n;
  // Once the restored database is live, the one it replaced must still be there as a pre-restore
  // backup with its manifest, and still open with the template's key. After an undone restore no
  // such backup may remain.
  if (c.restored) {
    ASSERT_FALSE(pre_restore.empty());
    const fs::path pre = s.dir() / "backups" / pre_restore;
    EXPECT_TRUE(fs::exists(commands::backup::manifest_path_for(pre)));
    auto previous = open_vault(pre, template_db_key());
    EXPECT_EQ(count(previous, "SELECT COUNT(*) FROM tenants WHERE name = 'Verworfen'"), 1);
  } else {
    EXPECT_EQ(pre_restore, "");
  }
}

// The last argument names each case after its step, so the steps must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, RestoreKill,
                         ::testing::Values(KillCase{"marker", false}, KillCase{"companions", false},
                                           KillCase{"linked", false}, KillCase{"activated", true},
                                           KillCase{"manifest", true}, KillCase{"finish", true},
                                           KillCase{"rollback", false}),
                         [](const auto& info) { return std::string(info.param.point); });

}  // namespace
}  // namespace brisel::test
