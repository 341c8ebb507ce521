// A password change that fails at any step before COMMIT leaves the vault as
// it was, byte for byte; one that dies or cannot rename after COMMIT leaves a
// vault that the new password opens.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "commands/auth/login.hpp"
#include "commands/auth/password_change.hpp"
#include "commands/auth/reencrypt.hpp"
#include "db/field_key.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

#ifdef BRISEL_AUTOMATION

constexpr const char* kNewPassword = kOtherPassword;

core::Key32 field_key_of(Session& s) { return ***s.app.field_key.lock(); }

// Fails the named point of every change while alive.
class FailAt {
 public:
  explicit FailAt(std::string point) {
    commands::set_password_change_fault_hook([point = std::move(point)](std::string_view p) -> Status {
      return p == point ? fail("injected") : Status{};
    });
  }
  ~FailAt() { commands::set_password_change_fault_hook({}); }
};

// Everything committed folded into the main database file.
void checkpoint(db::Connection& c) { exec_ok(c, "PRAGMA wal_checkpoint(TRUNCATE)"); }

TEST(ChangeFailure, EveryStepBeforeCommitLeavesDatabaseAndMetadataAsTheyWere) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  const core::Key32 old_key = field_key_of(s);
  const Filled filled = Filler(s.conn(), old_key).fill();
  auto db_key = commands::auth::verify_master_password(kPassword);
  ASSERT_TRUE(db_key);

  const std::string aborted = "E_CRYPTO: password change aborted (no data lost): injected";
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"begin", "injected"},
      {"reencrypt_columns", aborted},
      {"reencrypt_trash", aborted},
      {"reencrypt_versions", aborted},
      {"store_salt", aborted},
      {"write_canary", aborted},
      {"backup", "E_IO: vault.json backup failed (no data lost): injected"},
      {"serialize", "E_IO: vault metadata serialization failed (no data lost): injected"},
      {"write_tmp", "E_IO: vault.json write failed (no data lost): injected"},
      {"commit", "E_DB: password change commit failed (no data lost): injected"},
  };
  for (const auto& [point, error] : steps) {
    SCOPED_TRACE(point);
    checkpoint(s.conn());
    const std::string db_before = read_file(s.dir() / "brisel.db");
    const std::string meta_before = read_file(s.dir() / "vault.json");
    {
      FailAt at(point);
      auto r = commands::auth::change_password_core(s.app, kNewPassword, *db_key, old_key, s.dir());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), error);
    }
    EXPECT_FALSE(s.conn().in_transaction());
    checkpoint(s.conn());
    EXPECT_TRUE(read_file(s.dir() / "brisel.db") == db_before);
    EXPECT_EQ(read_file(s.dir() / "vault.json"), meta_before);
    EXPECT_TRUE(field_key_of(s).equals(old_key));
    if (point == "commit") {
      EXPECT_FALSE(fs::exists(s.dir() / "vault.json.tmp"));
    }
  }
  // The vault went on unharmed: the old password opens it, a change works.
  ASSERT_TRUE(s.call("lock"));
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  ASSERT_TRUE(commands::auth::change_password_core(s.app, kNewPassword, *db_key, old_key, s.dir()));
  expect_moved(s.conn(), filled, field_key_of(s), old_key);
}

TEST(ChangeFailure, KilledBetweenCommitAndRenameTheNewPasswordOpens) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  const core::Key32 old_key = field_key_of(s);
  const Filled filled = Filler(s.conn(), old_key).fill();
  ASSERT_TRUE(s.call("lock"));
  const std::string meta_before = read_file(s.dir() / "vault.json");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the vault itself and dies right after COMMIT.
    AppState app;
    if (!commands::unlock(app, kPassword)) ::_exit(2);
    commands::set_password_change_fault_hook([](std::string_view p) -> Status {
      if (p == "committed") ::raise(SIGKILL);
      return {};
    });
    (void)commands::change_master_password(app, kPassword, kNewPassword);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(read_file(s.dir() / "vault.json"), meta_before);
  ASSERT_TRUE(fs::exists(s.dir() / "vault.json.tmp"));
  ASSERT_TRUE(fs::exists(s.dir() / "vault.json.bak"));
  const std::string pending = read_file(s.dir() / "vault.json.tmp");

  // The old password still matches vault.json, but the canary refuses its key.
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(), db::kFieldKeyRefusal);
  EXPECT_FALSE(s.is_open());
  ASSERT_EQ(*s.call("unlock", args({{"password", kNewPassword}})), Json(nullptr));
  EXPECT_EQ(read_file(s.dir() / "vault.json"), pending);
  EXPECT_FALSE(fs::exists(s.dir() / "vault.json.tmp"));
  EXPECT_TRUE(fs::exists(s.dir() / "vault.json.bak"));  // never deleted on this path
  EXPECT_EQ(s.lockout()["failed_attempts"], 0);
  expect_moved(s.conn(), filled, field_key_of(s), old_key);

  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(), "E_AUTH: wrong master password");
  ASSERT_TRUE(s.call("unlock", args({{"password", kNewPassword}})));
}

TEST(ChangeFailure, RenameFailsInAnotherVaultFolderAndTheSwitchPromotesTheFile) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  auto created = s.call("create_vault", args({{"name", "Zweiter"}, {"password", kPassword}}));
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  const fs::path folder = fs::path((*created)["path"].get<std::string>()).parent_path();
  ASSERT_TRUE(s.call("switch_vault", args({{"vaultId", id}, {"password", kPassword}})));
  const core::Key32 old_key = field_key_of(s);
  const Filled filled = Filler(s.conn(), old_key).fill();
  const std::string default_meta = read_file(s.dir() / "vault.json");
  const std::string folder_meta = read_file(folder / "vault.json");

  Result<Json> r = fail("");
  {
    FailAt at("rename");
    r = s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kNewPassword}}));
  }
  ASSERT_FALSE(r);
  const std::string tmp = (folder / "vault.json.tmp").string(), meta = (folder / "vault.json").string(),
                    bak = (folder / "vault.json.bak").string();
  EXPECT_EQ(r.error(), "E_IO: CRITICAL: database re-encrypted but vault.json swap failed: injected. Recovery: rename '" +
                           tmp + "' to '" + meta + "' manually, then unlock with the NEW password. The old metadata "
                           "is preserved at '" + bak + "'.");
  // The open vault goes on with the key its data is under now.
  const core::Key32 new_key = field_key_of(s);
  EXPECT_FALSE(new_key.equals(old_key));
  expect_moved(s.conn(), filled, new_key, old_key);
  EXPECT_EQ(read_file(folder / "vault.json"), folder_meta);
  EXPECT_EQ(read_file(s.dir() / "vault.json"), default_meta);  // the default vault is not touched
  const std::string pending = read_file(folder / "vault.json.tmp");

  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(s.call("switch_vault", args({{"vaultId", id}, {"password", kPassword}})).error(), db::kFieldKeyRefusal);
  ASSERT_EQ(*s.call("switch_vault", args({{"vaultId", id}, {"password", kNewPassword}})), Json(nullptr));
  EXPECT_EQ(read_file(folder / "vault.json"), pending);
  EXPECT_FALSE(fs::exists(folder / "vault.json.tmp"));
  EXPECT_TRUE(fs::exists(folder / "vault.json.bak"));
  EXPECT_TRUE(field_key_of(s).equals(new_key));
}

TEST(ChangeFailure, AStaleTmpFileWithTheWrongPasswordPromotesNothing) {
  ensure_logging();
  Session s;
  copy_template_into(s);
  // A tmp file from a change that never committed: its password does not
  // match the canary of the database.
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  {
    FailAt at("commit");
    ASSERT_FALSE(s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kNewPassword}})));
  }
  ASSERT_FALSE(fs::exists(s.dir() / "vault.json.tmp"));  // a failed COMMIT removes it
  ASSERT_TRUE(fs::exists(s.dir() / "vault.json.bak"));
  // Put one there by hand, as a crash after its write would have left it:
  // the new password's hash and wrap, while the database kept its old salt.
  auto db_key = commands::auth::verify_master_password(kPassword);
  ASSERT_TRUE(db_key);
  std::array<std::uint8_t, core::kSaltLen> salt{};
  core::random_bytes(salt);
  auto stale = s.vault_json();
  stale["master_password_hash"] = *core::hash_password(core::bytes_of(kNewPassword));
  stale["key_derivation_salt"] = core::hex_encode(salt);
  stale["encrypted_db_key"] =
      core::base64_encode(*core::wrap_key(*db_key, *core::derive_key(core::bytes_of(kNewPassword), salt)));
  write_file(s.dir() / "vault.json.tmp", stale.dump(2));
  const std::string meta_before = read_file(s.dir() / "vault.json");
  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(s.call("unlock", args({{"password", kNewPassword}})).error(), "E_AUTH: wrong master password");
  EXPECT_EQ(read_file(s.dir() / "vault.json"), meta_before);
  EXPECT_TRUE(fs::exists(s.dir() / "vault.json.tmp"));
  EXPECT_EQ(s.lockout()["failed_attempts"], 1);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
}

#endif

}  // namespace
}  // namespace brisel::test
