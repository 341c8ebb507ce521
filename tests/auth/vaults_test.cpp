// The vault registry commands against real vault folders.
#include <sys/stat.h>

#include <regex>

#include "commands/auth/helpers.hpp"
#include "support.hpp"

namespace brisel::test {
namespace {

using commands::auth::load_lockout_state;

std::vector<std::string> member_names(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Vaults, DefaultEntryWithoutRegistry) {
  Session s;
  auto list = s.call("list_vaults");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(member_names((*list)[0]),
            (std::vector<std::string>{"id", "name", "path", "is_active", "created_at", "size_bytes"}));
  EXPECT_EQ((*list)[0]["id"], "default");
  EXPECT_EQ((*list)[0]["name"], "Standard-Tresor");
  EXPECT_EQ((*list)[0]["path"], (s.dir() / "brisel.db").string());
  EXPECT_EQ((*list)[0]["is_active"], true);
  // The entry is made up for the answer: it has no creation time and size 0, and listing it does
  // not create vaults.json.
  EXPECT_EQ((*list)[0]["created_at"], "");
  EXPECT_EQ((*list)[0]["size_bytes"], 0);
  EXPECT_FALSE(fs::exists(s.dir() / "vaults.json"));
  // The default vault is listed but not registered, so switching to it by that id finds nothing.
  EXPECT_EQ(s.call("switch_vault", args({{"vaultId", "default"}, {"password", kPassword}})).error(),
            "E_NOT_FOUND: no vaults registered");
  // The default vault is refused before anything asks for an open database; any other id gets as
  // far as that check.
  EXPECT_EQ(s.call("delete_vault", args({{"vaultId", "default"}})).error(),
            "E_FORBIDDEN: default vault cannot be deleted");
  EXPECT_EQ(s.call("delete_vault", args({{"vaultId", "x"}})).error(), "E_AUTH: database not open");
}

// One data directory with the default vault and a second vault, made once.
class TwoVaults : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before any fixture object exists, so what it makes is kept in
  // static members. Tests must treat these as read-only and change only their own copy.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Session s;
    copy_template_into(s);
    ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
    // Measured before the second vault is made, because the registry is expected to hold the
    // default vault's size from that moment.
    const auto size_before = fs::file_size(s.dir() / "brisel.db");
    auto created = s.call("create_vault", args({{"name", "Zweiter"}, {"password", kOtherPassword}}));
    ASSERT_TRUE(created) << created.error();
    created_ = new Json(*created);
    origin_ = new std::string(s.dir().string());
    default_size_ = size_before;
    // The open vault stays open.
    EXPECT_EQ(**s.app.vault_dir.lock(), s.dir());
    // Locked before copying, so the database files are closed and complete when they are
    // duplicated.
    ASSERT_TRUE(s.call("lock"));
    fs::copy(s.dir(), dir_->path(), fs::copy_options::recursive);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete created_;
    delete origin_;
  }
  // The copy's registry names the copy's folders.
  void SetUp() override {
    // The copied files win over any that the new session already has in its directory.
    fs::copy(dir_->path(), s_.dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string text = read_file(s_.dir() / "vaults.json");
    // The registry stores absolute paths, so without this a test would open or delete vaults in
    // the first session's folder. Each pass searches from the start, which ends only as long as
    // the new path does not contain the old one.
    for (std::size_t at; (at = text.find(*origin_)) != std::string::npos;)
      text.replace(at, origin_->size(), s_.dir().string());
    write_file(s_.dir() / "vaults.json", text);
  }
  std::string second_id() const { return (*created_)["id"]; }
  // An id that starts with 1234abcd lives in vault-1234abcd; only the first 8 characters go into
  // the folder name.
  fs::path second_dir() const { return s_.dir() / ("vault-" + second_id().substr(0, 8)); }

  static TempDir* dir_;
  static Json* created_;
  static std::string* origin_;
  static std::uintmax_t default_size_;
  Session s_;
};
TempDir* TwoVaults::dir_ = nullptr;
Json* TwoVaults::created_ = nullptr;
std::string* TwoVaults::origin_ = nullptr;
std::uintmax_t TwoVaults::default_size_ = 0;

TEST_F(TwoVaults, CreateWritesFolderMetadataAndRegistry) {
  const Json& v = *created_;
  EXPECT_EQ(member_names(v), (std::vector<std::string>{"id", "name", "path", "is_active", "created_at", "size_bytes"}));
  EXPECT_TRUE(std::regex_match(second_id(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(v["name"], "Zweiter");
  // Creating a vault does not switch to it.
  EXPECT_EQ(v["is_active"], false);
  EXPECT_TRUE(v["path"].get<std::string>().ends_with("/vault-" + second_id().substr(0, 8) + "/brisel.db"));
  EXPECT_GT(v["size_bytes"].get<std::uint64_t>(), 0u);

  const auto meta = s_.vault_json(second_dir());
  EXPECT_EQ(member_names(Json(meta)), (std::vector<std::string>{"created_at", "encrypted_db_key", "key_derivation_salt",
                                                                "master_password_hash", "schema_version"}));
  EXPECT_EQ(meta["schema_version"], 1);

  // The file lists members by name, the answer in record order.
  const auto registry = nlohmann::ordered_json::parse(read_file(s_.dir() / "vaults.json"));
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(member_names(Json(registry[0])),
            (std::vector<std::string>{"created_at", "id", "is_active", "name", "path", "size_bytes"}));
  EXPECT_EQ(registry[0]["id"], "default");
  EXPECT_EQ(registry[0]["is_active"], true);
  // Still the size from before the creation, although the default vault was open during it.
  EXPECT_EQ(registry[0]["size_bytes"], default_size_);
  EXPECT_EQ(registry[1]["id"], second_id());
  EXPECT_EQ(registry[1]["is_active"], false);

  const auto list = *s_.call("list_vaults");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(member_names(list[1]), (std::vector<std::string>{"id", "name", "path", "is_active", "created_at", "size_bytes"}));
  EXPECT_EQ(list[1]["size_bytes"], v["size_bytes"]);  // as stored, not measured again

  // Both name and password are empty here, and the password is what gets reported.
  EXPECT_EQ(s_.call("create_vault", args({{"name", ""}, {"password", ""}})).error(),
            "E_VALIDATION: password too weak. At least 12 characters and strength level 'strong' required");
}

TEST_F(TwoVaults, SwitchOpensTheChosenVaultUnderTheLockout) {
  ASSERT_TRUE(s_.call("unlock", args({{"password", kPassword}})));
  // This is the password of the default vault, tried on the second one. The failure counts towards
  // the lock-out of the installation and leaves the open vault alone.
  EXPECT_EQ(s_.call("switch_vault", args({{"vaultId", second_id()}, {"password", kPassword}})).error(),
            "E_AUTH: wrong password for this vault");
  EXPECT_EQ(load_lockout_state().failed_attempts, 1u);
  EXPECT_TRUE(s_.is_open());  // the open vault stays open
  EXPECT_EQ(s_.call("switch_vault", args({{"vaultId", "nope"}, {"password", kPassword}})).error(),
            "E_NOT_FOUND: vault not found");

  ASSERT_EQ(*s_.call("switch_vault", args({{"vaultId", second_id()}, {"password", kOtherPassword}})), Json(nullptr));
  // A successful switch clears the failure counted above.
  EXPECT_EQ(load_lockout_state().failed_attempts, 0u);
  EXPECT_EQ(**s_.app.vault_dir.lock(), second_dir());
  // Compared as canonical paths, since SQLite may report the same file by another spelling, for
  // instance through a linked temp directory.
  EXPECT_EQ(fs::canonical(s_.conn().file_path()), fs::canonical(second_dir() / "brisel.db"));
  const auto registry = nlohmann::json::parse(read_file(s_.dir() / "vaults.json"));
  // The active mark has moved in the file: exactly one of the two entries carries it.
  EXPECT_EQ(registry[0]["is_active"], false);
  EXPECT_EQ(registry[1]["is_active"], true);

  // Enrolling a path that starts from the locked state is for the default vault only.
  EXPECT_EQ(s_.call("generate_recovery_key", args({{"masterPassword", kOtherPassword}})).error(),
            "E_FORBIDDEN: only available while the default vault is open");
  // The second vault is the open one now, so it has to be left before it can be deleted.
  EXPECT_EQ(s_.call("delete_vault", args({{"vaultId", second_id()}})).error(),
            "E_FORBIDDEN: active vault cannot be deleted. Switch first");

  // A locked-out installation refuses the switch even with the right password.
  write_file(s_.dir() / "lockout.json", R"({"failed_attempts": 5, "locked_until": 99999999999})");
  EXPECT_TRUE(s_.call("switch_vault", args({{"vaultId", "default"}, {"password", kPassword}}))
                  .error()
                  .starts_with("Zu viele Fehlversuche."));
}

// Each file the auth and vault commands write is replaced by a 0600 one,
// whatever mode it had and whatever the umask; a link in its place is
// refused and its target left alone.
TEST_F(TwoVaults, MetadataRegistryAndLockoutAreWritten0600AndNeverThroughALink) {
  const fs::path registry = s_.dir() / "vaults.json";
  const fs::path lockout = s_.dir() / "lockout.json";
  const fs::path meta = s_.dir() / "vault.json";
  write_file(lockout, R"({"failed_attempts": 0, "locked_until": null})");
  // Starting from 0666 makes the check at the end meaningful: a file rewritten in place would keep
  // these bits.
  for (const auto& p : {registry, lockout, meta}) fs::permissions(p, fs::perms(0666));
  // An empty umask removes nothing from the mode a file is created with, so 0600 can come only
  // from the writer. The umask belongs to the whole process, hence it is put back after the
  // checks.
  const mode_t old_umask = ::umask(000);
  const auto mode_of = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };

  // One command for each of the three files, so that every one has been written again before the
  // modes are compared.
  EXPECT_FALSE(s_.call("unlock", args({{"password", "falsch-falsch-falsch"}})));  // lockout.json
  ASSERT_TRUE(s_.call("unlock", args({{"password", kPassword}})));
  ASSERT_TRUE(s_.call("generate_recovery_key", args({{"masterPassword", kPassword}})));  // vault.json
  ASSERT_TRUE(s_.call("switch_vault", args({{"vaultId", second_id()}, {"password", kOtherPassword}})));  // registry
  for (const auto& p : {registry, lockout, meta}) EXPECT_EQ(mode_of(p), 0600u) << p;
  ::umask(old_umask);

  // The registry read through a planted link, but not written through it.
  TempDir elsewhere;
  const std::string listed = read_file(registry);
  // The link's target holds a valid registry, so reading succeeds and the command gets as far as
  // writing, where it is refused.
  write_file(elsewhere / "victim", listed);
  fs::remove(registry);
  fs::create_symlink(elsewhere / "victim", registry);
  EXPECT_EQ(s_.call("switch_vault", args({{"vaultId", "default"}, {"password", kPassword}})).error(),
            "E_IO: write to " + registry.string() + " refused: it is a symbolic link");
  // Identical content shows that the active mark was not changed through the link.
  EXPECT_EQ(read_file(elsewhere / "victim"), listed);
}

TEST_F(TwoVaults, SwitchToAVaultWithASecondFactorLeavesAPendingUnlock) {
  {
    // Switch in, switch on a second factor, switch back.
    ASSERT_TRUE(s_.call("switch_vault", args({{"vaultId", second_id()}, {"password", kOtherPassword}})));
    // The row goes into the vault that is open now, the second one. It has no secret, but being
    // switched on is enough for the next switch there to ask for a code.
    exec_ok(s_.conn(), "INSERT INTO two_factor_auth (id, method, is_enabled) VALUES ('t', 'totp', 1)");
  }
  ASSERT_TRUE(s_.call("switch_vault", args({{"vaultId", "default"}, {"password", kPassword}})));
  EXPECT_EQ(**s_.app.vault_dir.lock(), s_.dir());

  EXPECT_EQ(s_.call("switch_vault", args({{"vaultId", second_id()}, {"password", kOtherPassword}})).error(),
            "2FA_REQUIRED");
  // Unlike a wrong password, a parked switch does close the vault that was open, so the session
  // has neither the old vault nor the new one until a code arrives.
  EXPECT_FALSE(s_.is_open());
  EXPECT_FALSE(s_.has_field_key());
  ASSERT_TRUE(s_.has_pending());
  // The pending unlock remembers which folder it is for, and that is the second vault, not the
  // default one.
  EXPECT_EQ((**s_.app.pending_unlock.lock())->vault_dir, second_dir());
  const auto registry = nlohmann::json::parse(read_file(s_.dir() / "vaults.json"));
  // The registry marks the second vault as active already, before any code has been given.
  EXPECT_EQ(registry[1]["is_active"], true);
}

TEST_F(TwoVaults, DeleteRefusesWhatItMustNotRemove) {
  ASSERT_TRUE(s_.call("unlock", args({{"password", kPassword}})));
  auto registry = nlohmann::json::parse(read_file(s_.dir() / "vaults.json"));
  // Kept unchanged, so the real path can be put back after the forged ones.
  const auto original = registry;

  struct Case {
    std::string path;
    std::string error;
  };
  TempDir outside;
  // These folders really exist, so their paths resolve and the refusal is about place or name: a
  // fitting name outside the data directory, a fitting name one level too deep, and the right
  // place with the wrong name.
  fs::create_directories(outside.path() / "vault-12345678");
  fs::create_directories(s_.dir() / "backups" / "vault-x");
  fs::create_directories(s_.dir() / "notavault");
  const Case cases[] = {
      {(outside.path() / "vault-12345678" / "brisel.db").string(),
       "E_VALIDATION: vault dir is not a direct subdirectory of the data dir"},
      {(s_.dir() / "backups" / "vault-x" / "brisel.db").string(),
       "E_VALIDATION: vault dir is not a direct subdirectory of the data dir"},
      {(s_.dir() / "notavault" / "brisel.db").string(), "E_VALIDATION: vault dir name must start with 'vault-'"},
      {(s_.dir() / "brisel.db").string(), "E_VALIDATION: refusing to delete the data directory itself"},
      {(s_.dir() / "missing" / "brisel.db").string(), "E_VALIDATION: cannot resolve vault dir: No such file or directory (os error 2)"},
      {"brisel.db", "E_VALIDATION: invalid path"},
  };
  for (const auto& c : cases) {
    // Only the stored path changes while the id stays that of the second vault, so each call finds
    // its entry and has to judge the path itself.
    registry[1]["path"] = c.path;
    write_file(s_.dir() / "vaults.json", registry.dump(2));
    EXPECT_EQ(s_.call("delete_vault", args({{"vaultId", second_id()}})).error(), c.error) << c.path;
  }
  // An error alone would not prove much; the folders and the default database must also still be
  // there.
  EXPECT_TRUE(fs::exists(outside.path() / "vault-12345678"));
  EXPECT_TRUE(fs::exists(s_.dir() / "notavault"));
  EXPECT_TRUE(fs::exists(s_.dir() / "brisel.db"));

  // The real entry goes, the entry first and the folder after it.
  write_file(s_.dir() / "vaults.json", original.dump(2));
  ASSERT_EQ(*s_.call("delete_vault", args({{"vaultId", second_id()}})), Json(nullptr));
  EXPECT_FALSE(fs::exists(second_dir()));
  const auto list = *s_.call("list_vaults");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "default");
  // The entry went together with the folder, so a repeated deletion finds no such vault.
  EXPECT_EQ(s_.call("delete_vault", args({{"vaultId", second_id()}})).error(), "E_NOT_FOUND: vault not found");
}

}  // namespace
}  // namespace brisel::test
