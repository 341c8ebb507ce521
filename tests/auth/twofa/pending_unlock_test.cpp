// Completing an unlock that waits for its second factor: through the real
// unlock command, the order in which the session is filled, the one audit
// entry, the attempt limit shared by one-time and backup codes, and lock.
#include "fixture.hpp"

#include "commands/auth/helpers.hpp"

namespace brisel::test {
namespace {

// Follows an unlock that waits for a second factor until it is completed, refused or dropped. The
// first test parks it with the real unlock command; the others enroll a factor and call the
// fixture's park(), then answer with verify_totp or verify_backup_code. While parked, a session
// has a pending unlock but neither an open database nor a field key, and a right code turns that
// into both. Time is a plain variable, moved on 30 seconds where a fresh one-time code is needed,
// because enrolment already spent the code of its own step.
TEST(PendingUnlock, RealUnlockParksAndTheCodeCompletesIt) {
  Session s;
  copy_template_into(s);
  std::int64_t now = kStart;
  commands::set_totp_clock_for_tests([&] { return now; });
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  // Copied out before the lock, so that the key the completed unlock brings back can be compared
  // with the one the password alone gave.
  const core::Key32 field_key = *require_field_key(s.app);

  auto setup = s.call("setup_totp");
  ASSERT_TRUE(setup) << setup.error();
  const std::string secret = (*setup)["secret"];
  auto secret_bytes = *core::base32_decode(secret);
  auto confirmed = s.call("confirm_totp_setup",
                          args({{"id", (*setup)["id"]}, {"code", core::totp_code(secret_bytes, static_cast<std::uint64_t>(now / 30))}}));
  ASSERT_TRUE(confirmed && (*confirmed)["verified"] == true);
  ASSERT_TRUE(s.call("lock"));

  now += 30;
  auto parked = s.call("unlock", args({{"password", kPassword}}));
  // Parking is answered as an error even though the password was right; the session keeps the
  // unlock all the same.
  ASSERT_FALSE(parked);
  EXPECT_EQ(parked.error(), "2FA_REQUIRED");
  EXPECT_TRUE(s.has_pending());
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.has_field_key());

  const std::string right = core::totp_code(secret_bytes, static_cast<std::uint64_t>(now / 30));
  // The two can never be equal: a right code of 000000 gives 000001 as the wrong one, and any
  // other right code gives 000000.
  const std::string wrong = right == "000000" ? "000001" : "000000";
  auto r = s.call("verify_totp", args({{"code", wrong}}));
  // A wrong code is a successful call that answers false, so the caller may try again on the same
  // parked unlock.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, false);
  EXPECT_TRUE(s.has_pending());
  EXPECT_FALSE(s.is_open());

  r = s.call("verify_totp", args({{"code", right}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
  EXPECT_FALSE(s.has_pending());
  EXPECT_TRUE(s.is_open());
  ASSERT_TRUE(s.has_field_key());
  EXPECT_TRUE(require_field_key(s.app)->equals(field_key));
  EXPECT_EQ(**commands::open_vault_dir(s.app), s.dir());
  // The parked unlock wrote no login of its own; the completion wrote one.
  EXPECT_EQ(join(rows(s.conn(), "SELECT entity_name FROM audit_log WHERE action = 'login' ORDER BY rowid")[0], ""),
            "Login");
  // One row from the first unlock, before any factor existed, and one from the completion. A row
  // written while parking would make it three.
  EXPECT_EQ(count(s.conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'login'"), 2);
  EXPECT_EQ(count(s.conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'login' AND entity_name = 'Login (2FA)' "
                            "AND entity_type = 'auth' AND entity_id = '' AND details IS NULL"),
            1);
  // The clock function holds a reference to the local now, so it has to be taken out before the
  // test returns.
  commands::set_totp_clock_for_tests({});
}

TEST_F(TwoFactorTest, CompletionFillsDbBeforeTheFieldKey) {
  auto e = enroll();
  now_ += 30;
  park();
  s.app.field_key.poison_for_test();
  EXPECT_EQ(err("verify_totp", args({{"code", code(e.secret, step())}})), "poisoned lock: another task failed inside");
  // db was filled first and stays; field_key could not be; nothing is parked.
  EXPECT_TRUE(s.is_open());
  EXPECT_FALSE(s.has_pending());
  EXPECT_EQ(audit_rows("Login (2FA)"), 0);
}

// With db as the first slot to fill, its failure leaves the field key unset as well. The parked
// unlock is used up, so the user has to start again with the password.
TEST_F(TwoFactorTest, CompletionWithAPoisonedDbLosesTheUnlock) {
  auto e = enroll();
  now_ += 30;
  park();
  s.app.db.poison_for_test();
  EXPECT_EQ(err("verify_totp", args({{"code", code(e.secret, step())}})), "poisoned lock: another task failed inside");
  EXPECT_FALSE(s.has_field_key());
  EXPECT_FALSE(s.has_pending());
}

TEST_F(TwoFactorTest, FiveWrongCodesDropTheUnlockAndCountOneLockoutFailure) {
  auto e = enroll();
  now_ += 30;
  const std::string right = code(e.secret, step());
  const std::string wrong = right == "000000" ? "000001" : "000000";
  park();
  // One counter for both kinds of code.
  EXPECT_EQ(ok("verify_totp", args({{"code", wrong}})), false);
  EXPECT_EQ(ok("verify_backup_code", args({{"code", "12345678"}})), false);
  EXPECT_EQ(ok("verify_totp", args({{"code", wrong}})), false);
  EXPECT_EQ(ok("verify_backup_code", args({{"code", "87654321"}})), false);
  EXPECT_TRUE(s.has_pending());
  // Four wrong codes so far, two of each kind, and the lock-out file is still untouched. Only the
  // fifth turns them into a single failed attempt there, not five.
  EXPECT_FALSE(fs::exists(s.dir() / "lockout.json"));

  EXPECT_EQ(err("verify_totp", args({{"code", wrong}})), "E_AUTH: too many wrong codes \u2014 unlock again");
  EXPECT_FALSE(s.has_pending());
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.has_field_key());
  EXPECT_EQ(s.lockout()["failed_attempts"], 1);
  // A late code, right or wrong, of either kind.
  EXPECT_EQ(err("verify_totp", args({{"code", right}})), "E_AUTH: too many wrong codes \u2014 unlock again");
  EXPECT_EQ(err("verify_backup_code", args({{"code", e.backup_codes[0]}})),
            "E_AUTH: too many wrong codes \u2014 unlock again");
  EXPECT_EQ(s.lockout()["failed_attempts"], 1);

  // A new unlock starts with a fresh count.
  park();
  // Four misses and then a hit shows the limit is reached by the fifth wrong code, not the fourth.
  // The right code still works because its earlier refusal did not spend its step.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ok("verify_totp", args({{"code", wrong}})), false);
  EXPECT_EQ(ok("verify_totp", args({{"code", right}})), true);
  EXPECT_TRUE(s.is_open());
}

TEST_F(TwoFactorTest, LockDropsThePendingUnlock) {
  auto e = enroll();
  now_ += 30;
  park();
  ASSERT_TRUE(s.call("lock"));
  EXPECT_FALSE(s.has_pending());
  EXPECT_EQ(err("verify_totp", args({{"code", code(e.secret, step())}})), "E_AUTH: database not open");
  EXPECT_EQ(err("verify_backup_code", args({{"code", e.backup_codes[0]}})), "E_AUTH: vault locked");
}

TEST_F(TwoFactorTest, BackupCodesCompleteAPendingUnlock) {
  // No step forward in time here: backup codes are not bound to the 30-second step that enrolment
  // used.
  auto e = enroll();
  park();
  // Through verify_totp's fallback …
  EXPECT_EQ(ok("verify_totp", args({{"code", e.backup_codes[3]}})), true);
  EXPECT_TRUE(s.is_open());
  EXPECT_EQ(audit_rows("Login (2FA)"), 1);
  EXPECT_EQ(ok("get_backup_codes_status"), Json::parse(R"({"exists":true,"total":10,"remaining":9})"));

  // … and through verify_backup_code; a spent code does not count twice.
  park();
  EXPECT_EQ(ok("verify_backup_code", args({{"code", e.backup_codes[3]}})), false);
  EXPECT_TRUE(s.has_pending());
  EXPECT_EQ(ok("verify_backup_code", args({{"code", e.backup_codes[4]}})), true);
  EXPECT_FALSE(s.has_pending());
  EXPECT_TRUE(s.is_open());
  EXPECT_TRUE(s.has_field_key());
  // The entry's name follows the command, not the kind of code: backup code 3 went through
  // verify_totp and was logged as "Login (2FA)", code 4 through verify_backup_code.
  EXPECT_EQ(audit_rows("Login (2FA Backup-Code)"), 1);
  EXPECT_EQ(audit_rows("Login (2FA)"), 1);
  // Ten codes less the two accepted ones; the refused second use of code 3 took nothing off.
  EXPECT_EQ(ok("get_backup_codes_status")["remaining"], 8);
}

}  // namespace
}  // namespace brisel::test
