// A vault whose folder lies on a small file system that is filled to the
// last byte: every failed write leaves nothing behind, later writes are
// committed once space is free again, and a full disk is never called damage.
#include "backup/fixture.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

class DiskFull : public VaultTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(small_fs_);
    open_copy();
  }
  void TearDown() override {
    (void)commands::close_vault_session(s.app);
    VaultTest::TearDown();
  }
  SmallFs small_fs_{s.dir(), 8};
};

TEST_F(DiskFull, AFailedSettingsWriteLosesNoLaterWrite) {
  create_tenant("A");
  small_fs_.fill();
  const std::string big(20000, 'x');
  auto r = s.call("set_settings_bulk", args({{"entries", {{"ui_one", big}, {"ui_two", big}}}}));
  EXPECT_FALSE(r) << "a full disk took the write";
  EXPECT_FALSE(s.conn().in_transaction());
  small_fs_.free_space();

  create_tenant("Nach");
  auto backup = s.call("create_backup");
  EXPECT_TRUE(backup) << backup.error();
  restart();
  EXPECT_EQ(tenant_names(), (std::vector<std::string>{"A", "Nach"}));
}

TEST_F(DiskFull, AFailedBackupLeavesNothingBehind) {
  fs::create_directories(s.dir() / "backups");
  small_fs_.fill();
  auto r = s.call("create_backup");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("E_IO: backup failed: ")) << r.error();
  EXPECT_EQ(ok("list_backups"), Json::array());
  EXPECT_EQ(names_in(s.dir() / "backups"), std::vector<std::string>{});
  small_fs_.free_space();
  EXPECT_TRUE(s.call("create_backup"));
}

TEST_F(DiskFull, UnlockSaysTheDiskIsFullNotDamaged) {
  ASSERT_TRUE(s.call("lock"));
  small_fs_.fill();
  auto r = s.call("unlock", args({{"password", kPassword}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Kein Speicherplatz frei: ")) << r.error();
  EXPECT_EQ(r.error().find("besch\u00e4digt"), std::string::npos) << r.error();
  small_fs_.free_space();
  auto again = s.call("unlock", args({{"password", kPassword}}));
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace brisel::test
