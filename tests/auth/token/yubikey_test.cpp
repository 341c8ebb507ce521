// Token unlock with a software token standing in for the YubiKey: the OTP
// only names the token, the slot-2 response opens the vault.
#include "brisel/core/codec.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/yubikey.hpp"
#include "db/field_key.hpp"
#include "platform/hw_token.hpp"
#include "auth/support.hpp"

namespace brisel::test {
namespace {

namespace hw = platform::hw_token;
using commands::parse_yubikey_otp;
using commands::auth::load_lockout_state;

// Tests the OTP parser on its own, then takes enrolment, unlock, removal and a password change
// through the dispatcher. The fixture enrols kToken once into a folder that tests copy; tests of
// enrolment itself start from the template without a token. Which token answers a challenge is
// state of the whole process, so SetUp selects kToken, a test may swap it midway, and TearDown
// restores the default. An unlock first compares the OTP's public ID with the enrolled one, then
// uses the token's response to unwrap the keys stored in vault.json.
const hw::SoftwareToken kToken{"vvcccbhgtujl", {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
                                               0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}};
// Another token that someone programmed to type the same public ID.
const hw::SoftwareToken kImpostor{"vvcccbhgtujl", {0x31, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
                                                  0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}};
// Behind a public ID this makes a well-formed OTP, and alone it is an OTP with an empty ID. No
// token typed it, so the cases using it depend on form and ID only.
const std::string kOtpPart = "dhhbgkkuebbtljftheirhlekenbhlngf";  // 32 modhex letters

TEST(YubikeyOtp, PublicIdAndRefusals) {
  struct Case {
    std::string otp;
    std::string answer;  // the public ID, or the error text
  };
  const std::string no_id = "E_VALIDATION: YubiKey OTP contains no public ID";
  const std::string bad = "E_VALIDATION: invalid YubiKey OTP format";
  // The last 32 letters are the OTP part and whatever precedes them is the ID: exactly 32 letters
  // give no_id, 31 give the format error. Trimming and lower-casing come before the alphabet
  // check, which is why the Kelvin sign passes as k and yields an ID of 13 letters.
  const std::vector<Case> cases = {
      {"vvcccbhgtujl" + kOtpPart, "vvcccbhgtujl"},
      {"  VVCCCBHGTUJL" + kOtpPart + "\n", "vvcccbhgtujl"},              // trimmed, lower-cased
      {"\u00a0vvcccbhgtujl" + kOtpPart + "\u3000", "vvcccbhgtujl"},      // Unicode white space
      {"c" + kOtpPart, "c"},                                             // any non-empty public ID
      {"vv\u212Acccbhgtujl" + kOtpPart, "vvkcccbhgtujl"},               // the Kelvin sign lower-cases to k
      {kOtpPart, no_id},
      {"  " + kOtpPart + " ", no_id},
      {kOtpPart.substr(1), bad},                                         // 31 letters
      {"", bad},
      {"vvcccbhgtuja" + kOtpPart, bad},                                  // "a" is no modhex letter
      {"vvcccb hgtujl" + kOtpPart, bad},                                 // inner blank
      {"vvcccbhgtuj\u00fc" + kOtpPart, bad},
      {"0123456789ab" + kOtpPart, bad},                                  // hex, not modhex
  };
  for (const auto& c : cases) {
    const auto got = parse_yubikey_otp(c.otp);
    // Folds both outcomes into one string. They cannot be confused, since an ID has only
    // lower-case modhex letters and each error text starts with "E_".
    EXPECT_EQ(got ? *got : got.error(), c.answer) << c.otp;
  }
}

class Yubikey : public ::testing::Test {
 protected:
  // The shared vault with kToken enrolled, made once per program (an
  // enrolment costs three Argon2 derivations).
  static void SetUpTestSuite() {
    // GoogleTest calls this again for each round of a repeated run; the folder from the first
    // round is kept and the exit handler is registered only once.
    if (enrolled_) return;
    enrolled_ = new TempDir();
    std::atexit([] { delete enrolled_; });
    // This session ends before the first fixture object is built, so its destructor does not reset
    // the data directory under a running test's s_.
    Session s;
    copy_template_into(s);
    // Needed here as well, because SetUp has not run yet when the suite is set up.
    hw::use_software_token(kToken);
    auto r = s.call("setup_yubikey_with_password", args({{"credentialData", kToken.otp()}, {"masterPassword", kPassword}}));
    ASSERT_TRUE(r) << r.error();
    fs::copy(s.dir(), enrolled_->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void SetUp() override { hw::use_software_token(kToken); }
  void TearDown() override { hw::use_default_token(); }
  // Overwrites what is there, so a test can also call it after copy_template_into to move from a
  // vault without a token to the enrolled one.
  void copy_enrolled() {
    fs::copy(enrolled_->path(), s_.dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  // Null until the suite's first set-up, then owned by the exit handler. Tests only copy from it,
  // so none sees another's changes.
  static inline TempDir* enrolled_ = nullptr;
  Session s_;
};

TEST_F(Yubikey, EnrolmentWritesTheMembersAndTheTokenUnlocks) {
  copy_enrolled();
  const auto meta = s_.vault_json();
  EXPECT_EQ(meta["yubikey_enabled"], true);
  EXPECT_EQ(meta["yubikey_credential_id"], "vvcccbhgtujl");
  EXPECT_EQ(core::base64_decode(meta["yubikey_challenge"].get<std::string>())->size(), 32u);
  EXPECT_EQ(core::base64_decode(meta["yubikey_salt"].get<std::string>())->size(), 16u);
  // 80 Base64 letters are 60 bytes, as checked for the field key below: a 32-byte key with a
  // 12-byte nonce and a 16-byte tag.
  EXPECT_EQ(meta["yubikey_encrypted_db_key"].get<std::string>().size(), 80u);
  EXPECT_EQ(core::base64_decode(meta["yubikey_encrypted_field_key"].get<std::string>())->size(), 60u);
  // nlohmann::json sorts object keys, so parsing and dumping gives back the same text only if the
  // command wrote sorted keys with an indent of two.
  EXPECT_EQ(s_.vault_json().dump(2), read_file(s_.dir() / "vault.json"));  // members in byte order
  EXPECT_EQ(*s_.call("get_yubikey_config"), Json::parse(R"({"enabled":true,"credential_id":"vvcccbhgtujl"})"));
  EXPECT_FALSE(s_.is_open());  // enrolment opens nothing

  // Each new OTP of the token unlocks, with the vault's own field key.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(*s_.call("yubikey_unlock", args({{"credentialId", "  " + kToken.otp()}})), Json(nullptr));
    ASSERT_TRUE(s_.is_open());
    // Copies the key out; the lock is held for this statement only and is free again before conn()
    // and the later calls take theirs.
    const auto key = **s_.app.field_key.lock();
    ASSERT_TRUE(key);
    // A match shows that the unwrapped key belongs to this database, not merely that unwrapping
    // gave 32 bytes.
    EXPECT_EQ(*db::check_field_key_canary(s_.conn(), *key), db::FieldKeyCanaryStatus::Match);
    EXPECT_EQ(**s_.app.vault_dir.lock(), s_.dir());
    // Read from the vault itself, so the second round would also find a row left by the first.
    EXPECT_EQ(count(s_.conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'login'"), 0);
    // The next round must start from a closed vault, or is_open() would prove nothing about its
    // unlock.
    ASSERT_TRUE(s_.call("lock"));
  }
}

TEST_F(Yubikey, OnlyTheEnrolledTokenOpensTheVault) {
  copy_enrolled();
  const std::string before = read_file(s_.dir() / "vault.json");
  // kToken is still plugged in here: the ID in the OTP is what gets compared, and a mismatch ends
  // the attempt.
  EXPECT_EQ(s_.call("yubikey_unlock", args({{"credentialId", "cccccccccccc" + kOtpPart}})).error(),
            "E_AUTH: wrong YubiKey - public ID mismatch");
  // The public ID is in every OTP it ever typed; a token that copies it but
  // not the slot-2 secret gets nowhere.
  hw::use_software_token(kImpostor);
  // The ID matches, so the attempt gets past the comparison. The secrets differ in their first
  // byte (0x31 against 0x30), which gives another response and so a key that does not open the
  // wrap.
  EXPECT_EQ(s_.call("yubikey_unlock", args({{"credentialId", kImpostor.otp()}})).error(),
            "E_CRYPTO: db key decryption failed (YubiKey)");
  // Nor does vault.json alone: the enrolment of a token that trusted the
  // public ID only is refused outright.
  hw::use_software_token(kToken);
  auto meta = s_.vault_json();
  meta.erase("yubikey_challenge");
  s_.write_vault_json(meta);
  EXPECT_EQ(s_.call("yubikey_unlock", args({{"credentialId", kToken.otp()}})).error(), "yubikey_challenge fehlt");
  EXPECT_FALSE(s_.is_open());
  EXPECT_FALSE(s_.has_field_key());

  // Brings the challenge back, so that the errors below come from the OTP and the arguments and
  // not from the missing member.
  s_.write_vault_json(nlohmann::json::parse(before));
  EXPECT_EQ(s_.call("yubikey_unlock", args({{"credentialId", "xyz"}})).error(), "E_VALIDATION: invalid YubiKey OTP format");
  // Without a payload the call fails on the missing argument, before any OTP is parsed.
  EXPECT_EQ(s_.call("yubikey_unlock").error(),
            "invalid args `credentialId` for command `yubikey_unlock`: command yubikey_unlock missing required key "
            "credentialId");
}

TEST_F(Yubikey, WithoutATokenNothingHappens) {
  copy_template_into(s_);
  const std::string before = read_file(s_.dir() / "vault.json");
  hw::use_no_token();
  EXPECT_EQ(s_.call("setup_yubikey_with_password", args({{"credentialData", kToken.otp()}, {"masterPassword", kPassword}}))
                .error(),
            hw::kNoToken);
  // Not even the password was looked at: a wrong one is not counted.
  EXPECT_EQ(s_.call("setup_yubikey_with_password",
                    args({{"credentialData", kToken.otp()}, {"masterPassword", "Falsches-Passwort-123!"}}))
                .error(),
            hw::kNoToken);
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);
  // A counted failure would have created this file, as the lock-out test below relies on.
  EXPECT_FALSE(fs::exists(s_.dir() / "lockout.json"));

  copy_enrolled();
  EXPECT_EQ(s_.call("yubikey_unlock", args({{"credentialId", kToken.otp()}})).error(), hw::kNoToken);
  EXPECT_FALSE(s_.is_open());
}

TEST_F(Yubikey, TheMasterPasswordAtEnrolmentGoesThroughTheLockout) {
  copy_template_into(s_);
  const std::string before = read_file(s_.dir() / "vault.json");
  const auto enrol = [&](const char* password) {
    return s_.call("setup_yubikey_with_password", args({{"credentialData", kToken.otp()}, {"masterPassword", password}}));
  };
  EXPECT_EQ(enrol("Falsches-Passwort-123!").error(), "E_AUTH: wrong master password");
  EXPECT_EQ(load_lockout_state().failed_attempts, 1u);
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);

  // Puts the end of the lock far ahead, so that even the right password is refused.
  write_file(s_.dir() / "lockout.json", R"({"failed_attempts": 5, "locked_until": 99999999999})");
  // Only the start is compared because the text goes on with the remaining time.
  EXPECT_TRUE(enrol(kPassword).error().starts_with("Zu viele Fehlversuche. Gesperrt f\u00fcr noch ")) << enrol(kPassword).error();
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);
  // Still 5: an attempt refused during the lock is not counted.
  EXPECT_EQ(load_lockout_state().failed_attempts, 5u);

  // The lock written above is still in force, yet the OTP error is returned: the OTP is parsed
  // before the lock-out is consulted.
  EXPECT_EQ(s_.call("setup_yubikey_with_password", args({{"credentialData", kOtpPart}, {"masterPassword", kPassword}}))
                .error(),
            "E_VALIDATION: YubiKey OTP contains no public ID");
}

TEST_F(Yubikey, EnrolmentIsForTheDefaultVaultOnly) {
  copy_template_into(s_);
  const std::string before = read_file(s_.dir() / "vault.json");
  // As a switch to another vault leaves the session.
  **s_.app.vault_dir.lock() = s_.dir() / "vault-0a1b";
  // Token and password are both right, so the folder in vault_dir is the only ground for refusal.
  EXPECT_EQ(s_.call("setup_yubikey_with_password", args({{"credentialData", kToken.otp()}, {"masterPassword", kPassword}}))
                .error(),
            "E_FORBIDDEN: only available while the default vault is open");
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);
}

TEST_F(Yubikey, RemoveLeavesOtherMembersAndNoWayIn) {
  copy_enrolled();
  auto meta = s_.vault_json();
  meta["zz_unknown_member"] = {{"kept", true}};
  s_.write_vault_json(meta);
  ASSERT_EQ(*s_.call("remove_yubikey"), Json(nullptr));
  const auto after = s_.vault_json();
  for (auto it = after.begin(); it != after.end(); ++it) EXPECT_FALSE(it.key().starts_with("yubikey_")) << it.key();
  EXPECT_EQ(after["zz_unknown_member"]["kept"], true);
  // The password hash has to survive, since removing the token must not touch the way in by master
  // password.
  EXPECT_EQ(after["master_password_hash"], meta["master_password_hash"]);
  EXPECT_EQ(*s_.call("get_yubikey_config"), Json::parse(R"({"enabled":false,"credential_id":null})"));
  EXPECT_EQ(s_.call("yubikey_unlock", args({{"credentialId", kToken.otp()}})).error(), "E_AUTH: YubiKey not configured");
  ASSERT_EQ(*s_.call("remove_yubikey"), Json(nullptr));  // nothing left to remove is fine

  write_file(s_.dir() / "vault.json", "[1]");
  EXPECT_EQ(s_.call("remove_yubikey").error(), "E_VALIDATION: vault.json is not an object");
  // Reading treats a file that is no object as "not configured", while removal, which would have
  // to rewrite it, reports an error. A missing file is an error for reading too.
  EXPECT_EQ(*s_.call("get_yubikey_config"), Json::parse(R"({"enabled":false,"credential_id":null})"));
  fs::remove(s_.dir() / "vault.json");
  EXPECT_EQ(s_.call("get_yubikey_config").error(), "E_NOT_FOUND: vault.json not found");
}

TEST_F(Yubikey, AStoredSaltLongerThan16BytesIsCut) {
  copy_enrolled();
  auto meta = s_.vault_json();
  const auto salt = *core::base64_decode(meta["yubikey_salt"].get<std::string>());
  // The same 16 bytes with four bytes more: the wraps still open.
  auto longer = salt;
  longer.insert(longer.end(), {1, 2, 3, 4});
  meta["yubikey_salt"] = core::base64_encode(longer);
  s_.write_vault_json(meta);
  // The stored salt now has 20 bytes, of which the first 16 are the ones used at enrolment. Had
  // all 20 gone into the derivation, the key would differ and the wraps would not open.
  EXPECT_EQ(*s_.call("yubikey_unlock", args({{"credentialId", kToken.otp()}})), Json(nullptr));
}

TEST_F(Yubikey, APasswordChangeDropsTheWrapsUntilTheTokenIsEnrolledAgain) {
  copy_enrolled();
  ASSERT_TRUE(s_.call("unlock", args({{"password", kPassword}})));
  ASSERT_EQ(*s_.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kOtherPassword}})),
            Json(nullptr));
  ASSERT_TRUE(s_.call("lock"));
  // The change keeps the enabled flag and the ID, so the configuration still names the token
  // although it can no longer open the vault.
  EXPECT_EQ(*s_.call("get_yubikey_config"), Json::parse(R"({"enabled":true,"credential_id":"vvcccbhgtujl"})"));
  EXPECT_EQ(s_.call("yubikey_unlock", args({{"credentialId", kToken.otp()}})).error(), "yubikey_salt fehlt");

  // Runs on the locked vault, with the new password: enrolment needs the password, not an open
  // session.
  ASSERT_EQ(*s_.call("setup_yubikey_with_password",
                     args({{"credentialData", kToken.otp()}, {"masterPassword", kOtherPassword}})),
            Json(nullptr));
  EXPECT_EQ(*s_.call("yubikey_unlock", args({{"credentialId", kToken.otp()}})), Json(nullptr));
}

#ifdef BRISEL_AUTOMATION
TEST(HwToken, TestBuildsTakeASoftwareTokenFromTheEnvironment) {
  const std::vector<std::uint8_t> challenge(32, 0x5a);
  hw::use_software_token(kToken);
  const auto expected = hw::challenge_response(challenge);
  ASSERT_TRUE(expected);
  EXPECT_EQ(expected->vec().size(), hw::kResponseLen);

  ::setenv("BRISEL_SOFTWARE_TOKEN", ("vvcccbhgtujl:" + core::hex_encode(kToken.secret)).c_str(), 1);
  hw::use_default_token();
  // The result is kept and the variable removed before the assertions, because a failing ASSERT
  // returns at once and would leave it set for later tests.
  const auto got = hw::challenge_response(challenge);
  ::unsetenv("BRISEL_SOFTWARE_TOKEN");
  ASSERT_TRUE(got) << got.error();
  // Equal responses to one challenge show that the hex secret was read back as the same 20 bytes.
  EXPECT_EQ(got->vec(), expected->vec());

  // An explicit choice wins over the variable.
  ::setenv("BRISEL_SOFTWARE_TOKEN", ("vvcccbhgtujl:" + core::hex_encode(kToken.secret)).c_str(), 1);
  hw::use_no_token();
  EXPECT_EQ(hw::challenge_response(challenge).error(), hw::kNoToken);
  ::unsetenv("BRISEL_SOFTWARE_TOKEN");
  // A plain TEST has no TearDown, so the default token is put back by hand.
  hw::use_default_token();
}
#endif

}  // namespace
}  // namespace brisel::test
