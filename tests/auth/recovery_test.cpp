// The recovery key: format, generation, tolerant input, replacement.
#include <regex>

#include "commands/auth/helpers.hpp"
#include "commands/auth/recovery.hpp"
#include "support.hpp"

namespace brisel::test {
namespace {

using commands::canonical_recovery_key;
using commands::auth::load_lockout_state;

// Checks the text form of recovery keys on its own, then the commands that create and accept them
// on a locked copy of the template vault. The command tests read results back from vault.json, the
// lockout state and the session's app state. The pattern is six groups of four from 31 symbols, 23
// letters and 8 digits; I, L, O, 0 and 1 are left out.
const std::regex kKeyShape("[A-HJKMNP-Z2-9]{4}(-[A-HJKMNP-Z2-9]{4}){5}");

TEST(RecoveryKeyText, ShapeAndEveryCharacterEquallyLikely) {
  std::map<char, int> seen;
  constexpr int kKeys = 3000;
  for (int i = 0; i < kKeys; ++i) {
    const auto k = commands::generate_recovery_key_text();
    ASSERT_TRUE(std::regex_match(k, kKeyShape)) << k;
    for (char c : k)
      if (c != '-') ++seen[c];
  }
  // With the shape already matched, 31 distinct characters means that every permitted symbol
  // turned up.
  ASSERT_EQ(seen.size(), 31u);
  // 72000 draws over 31 symbols: about 2323 each; 5 sigma is about 240.
  for (const auto& [c, n] : seen) EXPECT_NEAR(n, kKeys * 24 / 31, 240) << c;
}

TEST(RecoveryKeyText, TypedFormsAreRebuilt) {
  const std::string printed = "ABCD-EFGH-JKMN-PQRS-TUVW-XYZ2";
  // Case, the place of dashes and blanks at either end do not matter, including the non-ASCII
  // blanks U+00A0 and U+3000; the 24 characters left are regrouped by four.
  for (const char* typed : {"ABCD-EFGH-JKMN-PQRS-TUVW-XYZ2", "abcd-efgh-jkmn-pqrs-tuvw-xyz2",
                            "ABCDEFGHJKMNPQRSTUVWXYZ2", "  abcdefgh-jkmnpqrs-tuvwxyz2 \n", "\u00a0ABCD-EFGH-JKMN-PQRS-TUVW-XYZ2\u3000",
                            "A-B-C-D-EFGHJKMNPQRSTUVWXYZ2"}) {
    EXPECT_EQ(canonical_recovery_key(typed), printed) << typed;
  }
  EXPECT_EQ(canonical_recovery_key("abcd efgh"), std::nullopt);  // inner blanks stay and count
  // The number of groups is not checked here: twelve characters give three groups.
  EXPECT_EQ(canonical_recovery_key("abcdefghjkmn"), "ABCD-EFGH-JKMN");
  for (const char* bad : {"ABCDEFGHJKMNPQRSTUVWXYZ", "ABCDEFGHJKMNPQRSTUVWXYZ23", "", "----",
                          "ABC\u00e4EFGHJKMNPQRSTUVWXY"}) {  // 24 bytes, but a group would split the a-umlaut
    EXPECT_EQ(canonical_recovery_key(bad), std::nullopt) << bad;
  }
  // Groups are cut by bytes: the two umlauts take four bytes and fill the first group, and the
  // other 20 letters make five more. Upper-casing reaches beyond ASCII.
  EXPECT_EQ(canonical_recovery_key("\u00e4\u00e4BCDEFGHJKMNPQRSTUVWX"), "\u00c4\u00c4-BCDE-FGHJ-KMNP-QRST-UVWX");
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_template_into(s_);
    auto meta = s_.vault_json();
    // A member the program does not know; rewriting vault.json for a recovery key must carry it
    // along.
    meta["zz_unknown_member"] = {{"kept", true}};
    s_.write_vault_json(meta);
  }
  Session s_;
};

TEST_F(Recovery, GenerateUnlockReplace) {
  EXPECT_EQ(s_.call("unlock_with_recovery", args({{"key", "ABCD-EFGH-JKMN-PQRS-TUVW-XYZ2"}})).error(),
            "E_NOT_FOUND: no recovery key stored");
  EXPECT_EQ(*s_.call("check_first_run"), true);
  // The vault is still locked here: the master password in the arguments is enough to make a key.
  const auto first = s_.call("generate_recovery_key", args({{"masterPassword", kPassword}}));
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  const std::string key = (*first)["key"];
  EXPECT_TRUE(std::regex_match(key, kKeyShape)) << key;

  const auto meta = s_.vault_json();
  EXPECT_EQ(meta["onboarding_complete"], true);
  EXPECT_TRUE(std::regex_match(meta["recovery_salt"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(meta["recovery_encrypted_db_key"].get<std::string>().size(), 80u);
  EXPECT_EQ(meta["recovery_encrypted_field_key"].get<std::string>().size(), 80u);
  EXPECT_EQ(meta["zz_unknown_member"]["kept"], true);
  EXPECT_EQ(*s_.call("check_first_run"), false);

  // Lower case, without dashes, blanks around: the same key.
  std::string typed;
  for (char c : key)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(*s_.call("unlock_with_recovery", args({{"key", "  " + typed + " "}})), Json(nullptr));
  EXPECT_TRUE(s_.is_open());
  EXPECT_TRUE(s_.has_field_key());
  // The database key is also kept aside for the recovery session, apart from the open connection;
  // a later password reset depends on it.
  EXPECT_TRUE((**s_.app.recovery_db_key.lock()).has_value());
  EXPECT_EQ(**s_.app.vault_dir.lock(), s_.dir());
  EXPECT_EQ(count(s_.conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'login'"), 0);

  // Locking wipes the recovery session; the key works again afterwards.
  ASSERT_TRUE(s_.call("lock"));
  EXPECT_FALSE((**s_.app.recovery_db_key.lock()).has_value());
  ASSERT_EQ(*s_.call("unlock_with_recovery", args({{"key", key}})), Json(nullptr));

  // 23 characters do not fill whole groups, so this is refused for its format and not as a wrong
  // key.
  EXPECT_EQ(s_.call("unlock_with_recovery", args({{"key", "ABCD-EFGH-JKMN-PQRS-TUVW-XYZ"}})).error(),
            "E_VALIDATION: invalid format. Expected: XXXX-XXXX-XXXX-XXXX-XXXX-XXXX");

  // A second key replaces the first.
  const auto second = s_.call("generate_recovery_key", args({{"masterPassword", kPassword}}));
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(s_.call("lock"));
  // The old key is well formed and a wrap is stored, so it fails as a wrong key, unlike the
  // E_NOT_FOUND at the start of the test.
  EXPECT_EQ(s_.call("unlock_with_recovery", args({{"key", key}})).error(), "Recovery Key ist falsch.");
  EXPECT_FALSE(s_.is_open());
  EXPECT_FALSE((**s_.app.recovery_db_key.lock()).has_value());
  EXPECT_EQ(*s_.call("unlock_with_recovery", args({{"key", (*second)["key"]}})), Json(nullptr));
}

TEST_F(Recovery, WrongMasterPasswordGoesThroughTheLockout) {
  const auto before = read_file(s_.dir() / "vault.json");
  EXPECT_EQ(s_.call("generate_recovery_key", args({{"masterPassword", "falsch-falsch-falsch"}})).error(),
            "E_AUTH: wrong master password");
  EXPECT_EQ(load_lockout_state().failed_attempts, 1u);
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);
  // A lock far in the future, written by hand. The right password is refused too, so the lock is
  // checked ahead of it.
  write_file(s_.dir() / "lockout.json", R"({"failed_attempts": 5, "locked_until": 99999999999})");
  EXPECT_TRUE(s_.call("generate_recovery_key", args({{"masterPassword", kPassword}}))
                  .error()
                  .starts_with("Zu viele Fehlversuche. Gesperrt f\u00fcr noch "));
}

TEST_F(Recovery, WithoutAFieldKeySaltOnlyTheDatabaseKeyIsWrapped) {
  ASSERT_TRUE(s_.call("unlock", args({{"password", kPassword}})));
  // The salt lives inside the database, so the vault has to be open to delete it and is locked
  // again before the key is made.
  exec_ok(s_.conn(), "DELETE FROM settings WHERE key = 'field_key_salt'");
  ASSERT_TRUE(s_.call("lock"));
  const auto r = s_.call("generate_recovery_key", args({{"masterPassword", kPassword}}));
  ASSERT_TRUE(r) << r.error();
  const auto meta = s_.vault_json();
  EXPECT_TRUE(meta.contains("recovery_encrypted_db_key"));
  EXPECT_FALSE(meta.contains("recovery_encrypted_field_key"));
  ASSERT_EQ(*s_.call("unlock_with_recovery", args({{"key", (*r)["key"]}})), Json(nullptr));
  // The recovery unlock still succeeds, with the database open and no field key in the session.
  EXPECT_FALSE(s_.has_field_key());
}

}  // namespace
}  // namespace brisel::test
