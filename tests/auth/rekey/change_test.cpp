// change_master_password and reset_master_password_after_recovery through the
// dispatcher, on a copy of a real vault.
#include <thread>

#include "commands/auth/password_change.hpp"
#include "commands/auth/reencrypt.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

// Drives both password-changing commands over a copied vault. Most tests unlock, seal sample
// values under the current field key, run the change, and then compare database, vault.json and
// session key with what was noted before. A success must move the values to a new key and drop the
// other ways of unlocking; a refusal must leave vault.json and the key alone. Notes and the
// language model key are also read back through their own commands.
constexpr const char* kNewPassword = kOtherPassword;
constexpr const char* kThirdPassword = "Drittes-Passwort-fuer-den-Tresor-7%";
// The start of the message when re-encryption fails; the inner error follows it.
constexpr std::string_view kCorrupt = "E_CRYPTO: password change aborted (no data lost): ";

// Wraps, salts and identifiers of the other unlock methods, which a password change must delete
// from vault.json. The enabled flags and some device ids are not listed, because they stay.
const std::vector<std::string> kRemoved = {
    "recovery_encrypted_db_key", "recovery_encrypted_field_key", "recovery_salt", "phone_encrypted_db_key",
    "phone_encrypted_field_key", "phone_totp_secret", "phone_device_id", "phone_salt", "yubikey_encrypted_db_key",
    "yubikey_encrypted_field_key", "yubikey_public_id", "yubikey_salt", "biometric_encrypted_db_key",
    "biometric_encrypted_field_key", "biometric_credential_id", "biometric_salt"};

// Returns a copy taken under the lock, so a test can hold the old key while a change replaces the
// one in the session. The vault must be unlocked with a field key present, or there is nothing to
// dereference.
core::Key32 field_key_of(Session& s) { return ***s.app.field_key.lock(); }

Json change(const char* old_pw, const char* new_pw) {
  return args({{"oldPassword", old_pw}, {"newPassword", new_pw}});
}

class Change : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_logging();
    copy_template_into(s_);
  }
  // A failed ASSERT leaves this helper but not the calling test, which goes on with a locked
  // vault.
  void unlock(const char* pw = kPassword) {
    auto r = s_.call("unlock", args({{"password", pw}}));
    ASSERT_TRUE(r) << r.error();
  }
  Session s_;
};

TEST_F(Change, EveryValueMovesAndOnlyTheNewPasswordOpens) {
  unlock();
  // Made before the change so that vault.json holds real recovery wraps; the end of the test shows
  // that this key is gone afterwards.
  auto generated = s_.call("generate_recovery_key", args({{"masterPassword", kPassword}}));
  ASSERT_TRUE(generated) << generated.error();
  const core::Key32 old_key = field_key_of(s_);
  const Filled filled = Filler(s_.conn(), old_key).fill();
  // One phone and one ordinary device: the change must delete the phone's row and keep the
  // laptop's.
  exec_ok(s_.conn(), "INSERT INTO devices (id, name, os, fingerprint) VALUES ('ph', 'Telefon', 'smartphone-totp', "
                     "'fp'), ('pc', 'Laptop', 'windows', NULL)");
  const std::string old_salt = rows(s_.conn(), "SELECT value FROM settings WHERE key = 'field_key_salt'")[0][0];

  auto meta = s_.vault_json();
  for (const auto& m : kRemoved) {
    // Fills in just the missing members, so the real recovery wraps are not overwritten.
    if (!meta.contains(m)) meta[m] = "alt";
  }
  meta["phone_unlock_enabled"] = true;
  meta["phone_unlock_device_id"] = "ph";
  meta["yubikey_enabled"] = true;
  meta["yubikey_credential_id"] = "yk";
  meta["biometric_enabled"] = true;
  meta["biometric_credential_data"] = "bio";
  meta["zz_unknown"] = {{"kept", 1}};
  const std::string codes = R"([{"code":"12345678","used":false}])";
  // The backup codes are sealed with the field key but stored in vault.json, so re-encrypting the
  // database alone would leave them unreadable.
  meta["totp_backup_codes"] = core::base64_encode(seal(codes, old_key));
  s_.write_vault_json(meta);

  ASSERT_EQ(*s_.call("change_master_password", change(kPassword, kNewPassword)), Json(nullptr));
  const core::Key32 new_key = field_key_of(s_);
  EXPECT_FALSE(new_key.equals(old_key));
  expect_moved(s_.conn(), filled, new_key, old_key);

  const std::string text = read_file(s_.dir() / "vault.json");
  const auto after = nlohmann::json::parse(text);
  EXPECT_EQ(text, after.dump(2));  // sorted members, two spaces
  for (const auto& m : kRemoved) EXPECT_FALSE(after.contains(m)) << m;
  for (const char* m : {"phone_unlock_enabled", "phone_unlock_device_id", "yubikey_enabled", "yubikey_credential_id",
                        "biometric_enabled", "biometric_credential_data", "zz_unknown", "onboarding_complete",
                        "created_at", "schema_version"})
    EXPECT_TRUE(after.contains(m)) << m;
  // This mark belongs to a reset after recovery; an ordinary change must not set it.
  EXPECT_FALSE(after.contains("recovery_used"));
  EXPECT_NE(after["master_password_hash"], meta["master_password_hash"]);
  EXPECT_NE(after["key_derivation_salt"], meta["key_derivation_salt"]);
  EXPECT_EQ(open_bytes(*core::base64_decode(after["totp_backup_codes"].get<std::string>()), new_key), codes);
  // After a full success neither the backup of the old metadata nor the temporary file is left
  // behind.
  EXPECT_FALSE(fs::exists(s_.dir() / "vault.json.bak"));
  EXPECT_FALSE(fs::exists(s_.dir() / "vault.json.tmp"));

  EXPECT_EQ(rows(s_.conn(), "SELECT id FROM devices ORDER BY id"), (std::vector<std::vector<std::string>>{{"pc"}}));
  EXPECT_EQ(count(s_.conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'password_changed' AND entity_type = "
                             "'auth' AND entity_name = 'Master-Passwort ge\u00e4ndert'"),
            1);
  const std::string new_salt = rows(s_.conn(), "SELECT value FROM settings WHERE key = 'field_key_salt'")[0][0];
  // The field key comes from a fresh salt as well as from the new password.
  EXPECT_NE(new_salt, old_salt);
  EXPECT_EQ(new_salt.size(), 32u);

  EXPECT_EQ(s_.call("unlock_with_recovery", args({{"key", (*generated)["key"]}})).error(),
            "E_NOT_FOUND: no recovery key stored");
  ASSERT_TRUE(s_.call("lock"));
  EXPECT_EQ(s_.call("unlock", args({{"password", kPassword}})).error(), "E_AUTH: wrong master password");
  unlock(kNewPassword);
  // The key derived again at unlock equals the one the change left in the session, so the stored
  // salt fits the re-encrypted values.
  EXPECT_TRUE(field_key_of(s_).equals(new_key));
}

TEST_F(Change, RefusalsComeInTheirOrder) {
  const std::string before = read_file(s_.dir() / "vault.json");
  // Locked: the old password is never looked at.
  EXPECT_EQ(s_.call("change_master_password", change("falsch", kNewPassword)).error(), "E_AUTH: vault locked");
  EXPECT_EQ(s_.call("change_master_password", change(kPassword, kNewPassword)).error(), "E_AUTH: vault locked");
  // Still locked, yet the answer is the weak password: strength is checked before the lock state,
  // and the lock state before the old password.
  EXPECT_EQ(s_.call("change_master_password", change("falsch", "abc")).error(),
            "E_VALIDATION: new password is too weak");
  EXPECT_EQ(s_.call("reset_master_password_after_recovery", args({{"newPassword", kNewPassword}})).error(),
            "E_AUTH: no recovery session active");
  // A missing argument is refused by name, before any of the command's own checks.
  EXPECT_TRUE(s_.call("change_master_password", args({{"oldPassword", kPassword}})).error().starts_with(
      "invalid args `newPassword` for command `change_master_password`"));

  unlock();
  EXPECT_EQ(s_.call("change_master_password", change("falsch", "abc")).error(),
            "E_VALIDATION: new password is too weak");
  // The old password goes through the lock-out: five wrong ones lock it.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(s_.call("change_master_password", change("falsch", kNewPassword)).error(),
              "E_AUTH: old password is incorrect");
    // The count is 1 after the first wrong password, so the earlier refusals for a locked vault or
    // a weak password did not add to it.
    EXPECT_EQ(s_.lockout()["failed_attempts"], i);
  }
  // The right password is refused as well once five failures have been counted.
  EXPECT_TRUE(s_.call("change_master_password", change(kPassword, kNewPassword))
                  .error()
                  .starts_with("Zu viele Fehlversuche. Gesperrt f\u00fcr noch "));
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);
}

TEST_F(Change, AValueThatDoesNotOpenStopsTheChange) {
  unlock();
  const core::Key32 old_key = field_key_of(s_);
  Filler(s_.conn(), old_key).fill();
  // One row sealed under a random key stands among good ones, so re-encryption meets a value that
  // the old key cannot open.
  ASSERT_TRUE(s_.conn().execute("INSERT INTO credentials (id, tenant_id, name, password_encrypted) VALUES "
                                "('cred-fremd', 't-all', 'Fremd', ?1)",
                                seal("fremdes-geheimnis", core::random_key())));
  const std::string before = read_file(s_.dir() / "vault.json");
  StderrCapture log;
  auto r = s_.call("change_master_password", change(kPassword, kNewPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(kCorrupt) + "E_CRYPTO: re-encryption failed: decryption with old key failed");
  // The log must name the table and the row so that the bad value can be found, but must not show
  // its content.
  EXPECT_NE(log.text().find("credentials"), std::string::npos);
  EXPECT_NE(log.text().find("cred-fremd"), std::string::npos);
  EXPECT_EQ(log.text().find("fremdes-geheimnis"), std::string::npos);
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);
  EXPECT_FALSE(fs::exists(s_.dir() / "vault.json.tmp"));
  EXPECT_TRUE(field_key_of(s_).equals(old_key));
  // Still the old password, still the old values.
  ASSERT_TRUE(s_.call("lock"));
  unlock();
  // Unlocking derives the key again from the stored salt, so an equal key shows that the salt was
  // not replaced either.
  EXPECT_TRUE(field_key_of(s_).equals(old_key));
}

TEST_F(Change, ASecondChangeWithTheReplacedKeyIsRefused) {
  unlock();
  const core::Key32 old_key = field_key_of(s_);
  const Filled filled = Filler(s_.conn(), old_key).fill();
  // Yields the database key, which the direct call of change_password_core further down needs.
  auto db_key = commands::auth::verify_master_password(kPassword);
  ASSERT_TRUE(db_key);

  // Two changes sent together: one wins; the other never runs with the key
  // the first one replaced.
  Result<Json> a = fail(""), b = fail("");
  std::thread ta([&] { a = s_.call("change_master_password", change(kPassword, kNewPassword)); });
  std::thread tb([&] { b = s_.call("change_master_password", change(kPassword, kThirdPassword)); });
  ta.join();
  tb.join();
  // Exactly one of the two may succeed.
  ASSERT_NE(a.has_value(), b.has_value()) << (a ? "" : a.error()) << " / " << (b ? "" : b.error());
  const Result<Json>& loser = a ? b : a;
  // The error depends on timing. If the loser checks its password after the winner has finished,
  // the old password is wrong; if it passed that check earlier, the core finds that its field key
  // has been replaced.
  EXPECT_TRUE(loser.error() == kKeyChanged || loser.error() == "E_AUTH: old password is incorrect") << loser.error();
  const char* winner = a ? kNewPassword : kThirdPassword;
  const core::Key32 new_key = field_key_of(s_);
  expect_moved(s_.conn(), filled, new_key, old_key);

  // The core itself, handed the replaced key, changes nothing.
  const std::string before = read_file(s_.dir() / "vault.json");
  // Both keys were valid before the winning change. The field key is now stale, and the core must
  // refuse it before writing anything.
  EXPECT_EQ(commands::auth::change_password_core(s_.app, kThirdPassword, *db_key, old_key, s_.dir()).error(),
            kKeyChanged);
  EXPECT_EQ(read_file(s_.dir() / "vault.json"), before);
  EXPECT_TRUE(field_key_of(s_).equals(new_key));

  ASSERT_TRUE(s_.call("lock"));
  unlock(winner);
}

TEST_F(Change, ResetAfterRecoveryConsumesTheKey) {
  unlock();
  auto generated = s_.call("generate_recovery_key", args({{"masterPassword", kPassword}}));
  ASSERT_TRUE(generated);
  const Json key = (*generated)["key"];
  const core::Key32 old_key = field_key_of(s_);
  const Filled filled = Filler(s_.conn(), old_key).fill();
  ASSERT_TRUE(s_.call("lock"));

  // A recovery key without a field-key wrap opens the database only: no reset.
  auto meta = s_.vault_json();
  // Kept so that the same recovery key can be made complete again after the first attempt.
  const auto field_wrap = meta["recovery_encrypted_field_key"];
  meta.erase("recovery_encrypted_field_key");
  s_.write_vault_json(meta);
  ASSERT_TRUE(s_.call("unlock_with_recovery", args({{"key", key}})));
  EXPECT_EQ(s_.call("reset_master_password_after_recovery", args({{"newPassword", kNewPassword}})).error(),
            "E_CRYPTO: field key unavailable \u2014 recovery key predates field encryption");
  // The refused reset does not use up the recovery session.
  EXPECT_TRUE((**s_.app.recovery_db_key.lock()).has_value());
  ASSERT_TRUE(s_.call("lock"));
  meta["recovery_encrypted_field_key"] = field_wrap;
  s_.write_vault_json(meta);

  ASSERT_TRUE(s_.call("unlock_with_recovery", args({{"key", key}})));
#ifdef BRISEL_AUTOMATION
  // A failed core puts the recovery key back, so the reset can be repeated.
  commands::set_password_change_fault_hook(
      [](std::string_view point) -> Status { return point == "backup" ? fail("injected") : Status{}; });
  EXPECT_EQ(s_.call("reset_master_password_after_recovery", args({{"newPassword", kNewPassword}})).error(),
            "E_IO: vault.json backup failed (no data lost): injected");
  // The hook outlives the call, so it has to be cleared or the next reset would fail at the same
  // point.
  commands::set_password_change_fault_hook({});
  EXPECT_TRUE((**s_.app.recovery_db_key.lock()).has_value());
#endif
  // Also the retry after the injected failure, where that block is compiled in: the recovery key
  // put back must be good for a full reset.
  ASSERT_EQ(*s_.call("reset_master_password_after_recovery", args({{"newPassword", kNewPassword}})), Json(nullptr));
  EXPECT_FALSE((**s_.app.recovery_db_key.lock()).has_value());
  const auto after = s_.vault_json();
  EXPECT_EQ(after["recovery_used"], true);
  // The time of use is written with a UTC offset.
  EXPECT_TRUE(after["recovery_used_at"].get<std::string>().ends_with("+00:00"));
  for (const char* m : {"recovery_encrypted_db_key", "recovery_encrypted_field_key", "recovery_salt"})
    EXPECT_FALSE(after.contains(m)) << m;
  expect_moved(s_.conn(), filled, field_key_of(s_), old_key);
  // The vault is still open, but the first reset consumed the recovery session, so a second one
  // needs the old password or a new recovery key.
  EXPECT_EQ(s_.call("reset_master_password_after_recovery", args({{"newPassword", kThirdPassword}})).error(),
            "E_AUTH: no recovery session active");

  ASSERT_TRUE(s_.call("lock"));
  EXPECT_EQ(s_.call("unlock_with_recovery", args({{"key", key}})).error(), "E_NOT_FOUND: no recovery key stored");
  EXPECT_EQ(s_.call("unlock", args({{"password", kPassword}})).error(), "E_AUTH: wrong master password");
  unlock(kNewPassword);
}

TEST_F(Change, InfrastructureNotesReadBackUnderTheNewKey) {
  unlock();
  exec_ok(s_.conn(), "INSERT INTO tenants (id, name) VALUES ('t-infra', 'Acme')");
  // Written and read through the ordinary commands rather than by Filler, so this also covers how
  // they seal and open the notes.
  Json input = {{"tenant_id", "t-infra"}, {"name", "Firewall"}, {"notes", "Admin-Port 8443"}};
  ASSERT_TRUE(s_.call("create_infrastructure", args({{"input", input}})));
  ASSERT_EQ(*s_.call("change_master_password", change(kPassword, kNewPassword)), Json(nullptr));
  ASSERT_TRUE(s_.call("lock"));
  // Locking and unlocking in between makes the read use a key derived from the new password, not
  // the one the change left in memory.
  unlock(kNewPassword);
  auto items = s_.call("get_infrastructure", args({{"tenantId", "t-infra"}}));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0]["notes"], "Admin-Port 8443");
}

TEST_F(Change, LanguageModelKeyReadsBackUnderTheNewKey) {
  unlock();
  Json save = {{"provider", "openai"}, {"apiUrl", "http://127.0.0.1:8080/v1"}, {"apiKey", "sk-llm-1"},
               {"model", "m"}, {"sendFullData", false}, {"masterPassword", kPassword}};
  ASSERT_EQ(*s_.call("save_llm_settings", save), Json(nullptr));
  ASSERT_EQ(*s_.call("change_master_password", change(kPassword, kNewPassword)), Json(nullptr));
  // Read once before locking, with the key the change put into the session, and once more after a
  // fresh unlock.
  auto settings = s_.call("get_llm_settings");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ((*settings)["api_key"], "sk-llm-1");
  ASSERT_TRUE(s_.call("lock"));
  unlock(kNewPassword);
  EXPECT_EQ((*s_.call("get_llm_settings"))["api_key"], "sk-llm-1");
  // The settings now ask for the new password.
  save["apiKey"] = "sk-llm-2";
  // The saved arguments still carry the old master password, which was accepted before the change.
  EXPECT_EQ(s_.call("save_llm_settings", save).error(), "E_AUTH: wrong master password");
  save["masterPassword"] = kNewPassword;
  EXPECT_TRUE(s_.call("save_llm_settings", save));
}

}  // namespace
}  // namespace brisel::test
