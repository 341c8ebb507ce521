// The field key: derivation label, salt, canary and the self-heal probe.
#include <gtest/gtest.h>

#include "db/field_key.hpp"
#include "test_vault.hpp"

namespace brisel::test {
namespace {

using db::FieldKeyCanaryStatus;

// These three fragments are searched for in captured stderr and tell apart the outcomes of a
// missing canary: no encrypted data, a probe that decrypted, and a probe that failed. The match is
// exact, so rewording a log line means changing it here too.
constexpr const char* kFresh = "field_key_canary fehlt, keine verschluesselten Bestandsdaten (frischer Vault)";
constexpr const char* kLegacy = "field_key_canary fehlt (Legacy-Vault) \u2014 Probe-Decrypt erfolgreich";
constexpr const char* kRefused = "field_key_canary fehlt UND Probe-Decrypt eines Bestandsfelds schlaegt fehl";

// Returns the raw sealed bytes, the form bound into the *_encrypted columns. The canary is stored
// as base64 text instead, so CanaryStates encodes the result itself.
std::vector<std::uint8_t> seal(std::string_view text, const core::Key32& key) {
  return *core::encrypt_bytes(core::bytes_of(text), key);
}

class FieldKey : public ::testing::Test {
 protected:
  // Rows inserted by the tests use tenant_id 't', and the UPDATE tenants statements without a
  // WHERE need this row to land on.
  void SetUp() override { exec_ok(c_, "INSERT INTO tenants (id, name) VALUES ('t', 'Kunde')"); }
  // An absent row gives nullopt. A row holding NULL would not look the same, because rows()
  // renders NULL as text.
  std::optional<std::string> canary() {
    auto r = rows(c_, "SELECT value FROM settings WHERE key = 'field_key_canary'");
    if (r.empty()) return std::nullopt;
    return r[0][0];
  }

  TempDir dir_;
  // Declared after dir_ because its initializer uses the folder; members are destroyed in reverse
  // order, so the connection also goes first.
  db::Connection c_ = copy_of_new_vault(dir_ / "brisel.db");
  core::Key32 key_ = core::random_key();
  // Plays the wrong key wherever key_ is the right one, and the other way round in
  // MismatchIsRefusedAndNeverRewritten.
  core::Key32 other_ = core::random_key();
};

TEST(FieldKeyDerivation, LabelComesFirstAndTheConstantsKeepTheirSizes) {
  // The colon belongs to the label. Any change to this text derives a different key from the same
  // password, and existing fields would no longer decrypt.
  EXPECT_EQ(db::kFieldKeyLabel, "BRISEL-FIELD-KEY:");
  EXPECT_EQ(db::kCanaryMarker.size(), 19u);
  EXPECT_EQ(db::kFieldKeyRefusal.size(), 196u);
  std::array<std::uint8_t, 16> salt{};
  // Gives 0, 7, 14 up to 105: sixteen different bytes, so a salt that is reordered or cut short
  // would change the derived key.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7);
  auto field = db::derive_field_key("correct horse battery", salt);
  // The label and the password are joined with nothing in between, so deriving from the joined
  // text must give the same key.
  auto direct = core::derive_key(core::bytes_of("BRISEL-FIELD-KEY:correct horse battery"), salt);
  ASSERT_TRUE(field);
  ASSERT_TRUE(direct);
  EXPECT_TRUE(field->equals(*direct));
}

TEST_F(FieldKey, SaltIsCreatedOnceAndThenReturnedUnchanged) {
  auto first = db::get_or_create_field_key_salt(c_);
  ASSERT_TRUE(first) << first.error();
  // 32 lowercase hex digits stand for a 16-byte salt.
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*db::get_or_create_field_key_salt(c_), *first);

  exec_ok(c_, "UPDATE settings SET value = 'not hex at all' WHERE key = 'field_key_salt'");
  // A stored salt comes back as it is, even when it is not hex. Replacing it with a new one would
  // change the derived key and lose the fields sealed under the old one.
  EXPECT_EQ(*db::get_or_create_field_key_salt(c_), "not hex at all");
  // A row with NULL is not the same as no row: it must end in an error and must not trigger the
  // creation of a new salt.
  exec_ok(c_, "UPDATE settings SET value = NULL WHERE key = 'field_key_salt'");
  auto null = db::get_or_create_field_key_salt(c_);
  ASSERT_FALSE(null);
  // rfind with position 0 is a starts-with test; the engine's own text after the prefix is left
  // open.
  EXPECT_EQ(null.error().rfind("E_DB: reading field_key_salt failed: ", 0), 0u);
}

TEST_F(FieldKey, CanaryStates) {
  EXPECT_EQ(*db::check_field_key_canary(c_, key_), FieldKeyCanaryStatus::Missing);
  ASSERT_TRUE(db::write_field_key_canary(c_, key_));
  // 64 base64 characters carry 46 to 48 bytes: the 19-byte marker plus what encryption adds.
  EXPECT_EQ(canary()->size(), 64u);
  EXPECT_EQ(*db::check_field_key_canary(c_, key_), FieldKeyCanaryStatus::Match);
  EXPECT_EQ(*db::check_field_key_canary(c_, other_), FieldKeyCanaryStatus::Mismatch);

  // Other 19 bytes under the right key.
  const std::string wrong_marker = core::base64_encode(seal("SOMETHING-ELSE-19by", key_));
  ASSERT_TRUE(c_.execute("UPDATE settings SET value = ?1 WHERE key = 'field_key_canary'", wrong_marker));
  // Decrypting is not enough for a match; the plain text must also be the marker. With equal
  // length, only the content can give it away.
  EXPECT_EQ(*db::check_field_key_canary(c_, key_), FieldKeyCanaryStatus::Mismatch);

  ASSERT_TRUE(c_.execute("UPDATE settings SET value = 'not base64!' WHERE key = 'field_key_canary'"));
  // Bad base64 is reported as an error and not as Mismatch, whichever key is given, so a damaged
  // setting is not mistaken for a wrong key.
  for (const auto* k : {&key_, &other_}) {
    auto r = db::check_field_key_canary(c_, *k);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "E_VALIDATION: field_key_canary is not valid base64");
  }
}

TEST_F(FieldKey, MismatchIsRefusedAndNeverRewritten) {
  ASSERT_TRUE(db::write_field_key_canary(c_, other_));
  const auto before = canary();
  // Both functions must refuse with the same text. verify_field_key is the one that can write a
  // canary, but only when none is stored.
  for (auto fn : {db::verify_field_key, db::require_field_key_canary}) {
    auto r = fn(c_, key_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), db::kFieldKeyRefusal);
  }
  EXPECT_EQ(canary(), before);
}

TEST_F(FieldKey, RequireAcceptsAMissingCanaryAndWritesNone) {
  // Unlike verify_field_key, this neither probes nor heals: a missing canary is simply accepted.
  EXPECT_TRUE(db::require_field_key_canary(c_, key_));
  EXPECT_EQ(canary(), std::nullopt);
}

TEST_F(FieldKey, FreshVaultHealsAndShortValuesAreNotLookedAt) {
  // 27 bytes are too short for the probe to try, so the vault counts as fresh although the column
  // is filled. Trying to decrypt these bytes would have ended in a refusal.
  ASSERT_TRUE(c_.execute("INSERT INTO credentials (id, tenant_id, name, password_encrypted) VALUES ('c', 't', 'n', ?1)",
                         std::vector<std::uint8_t>(27, 1)));
  StderrCapture log;
  ASSERT_TRUE(db::verify_field_key(c_, key_));
  EXPECT_NE(log.text().find(kFresh), std::string::npos) << log.text();
  EXPECT_EQ(*db::check_field_key_canary(c_, key_), FieldKeyCanaryStatus::Match);
}

TEST_F(FieldKey, LegacyVaultHealsAtTheFirstValueFound) {
  // licences come before tenants in the probe; the tenant's text value would
  // fail the probe if it were examined.
  ASSERT_TRUE(c_.execute("INSERT INTO licenses (id, tenant_id, software_name, license_key_encrypted)"
                         " VALUES ('l', 't', 'Office', ?1)",
                         seal("KEY-123", key_)));
  exec_ok(c_, "UPDATE tenants SET notes_encrypted = 'this text is longer than twenty-eight bytes'");
  StderrCapture log;
  // The canary written here comes from the licence alone, since the probe stops at its first
  // success.
  ASSERT_TRUE(db::verify_field_key(c_, key_));
  EXPECT_NE(log.text().find(kLegacy), std::string::npos) << log.text();
  EXPECT_EQ(*db::check_field_key_canary(c_, key_), FieldKeyCanaryStatus::Match);
}

TEST_F(FieldKey, WrongKeyIsNeverCementedAndTheRightOneHealsLater) {
  ASSERT_TRUE(c_.execute("UPDATE tenants SET notes_encrypted = ?1", seal("Notiz", key_)));
  {
    StderrCapture log;
    auto r = db::verify_field_key(c_, other_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), db::kFieldKeyRefusal);
    // A failed probe is reported twice: the caller gets the refusal text, the log gets the reason.
    EXPECT_NE(log.text().find(kRefused), std::string::npos) << log.text();
  }
  // Had the wrong key left a canary, the right key would be refused as a mismatch from then on.
  EXPECT_EQ(canary(), std::nullopt);
  ASSERT_TRUE(db::verify_field_key(c_, key_));
  EXPECT_EQ(*db::check_field_key_canary(c_, key_), FieldKeyCanaryStatus::Match);
}

TEST_F(FieldKey, ProbeCoversTheOtherReencryptedColumns) {
  struct Case {
    const char* name;
    const char* insert;  // ?1 is the sealed value
  };
  const Case cases[] = {
      {"mail account password",
       "INSERT INTO email_accounts (id, label, imap_host, smtp_host, email_address, username, password_encrypted)"
       " VALUES ('e', 'l', 'i', 's', 'a@b', 'u', ?1)"},
      {"second factor secret", "INSERT INTO two_factor_auth (id, method, credential_data) VALUES ('f', 'totp', ?1)"},
      {"API key", "INSERT INTO external_api_credentials (provider, api_key_encrypted) VALUES ('sevdesk', ?1)"},
      {"tenant phone", "UPDATE tenants SET contact_phone_encrypted = ?1"},
      {"risk mitigation",
       "INSERT INTO risk_assessments (id, tenant_id, category, risk_name, mitigation_encrypted)"
       " VALUES ('r', 't', 'c', 'n', ?1)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The rollback also removes the canary that the successful call below writes. If it stayed,
    // the next case would be settled by the canary and its column would never be probed.
    auto probe_case = db::Savepoint::begin(c_, "probe_case");  // rolled back at the end of the case
    ASSERT_TRUE(probe_case) << probe_case.error();
    ASSERT_TRUE(c_.execute(tc.insert, seal("geheim", key_)));
    // The wrong key goes first because only a refusal proves the column is covered: with the
    // column left out, the vault would look fresh and any key would pass.
    auto r = db::verify_field_key(c_, other_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), db::kFieldKeyRefusal);
    StderrCapture log;
    EXPECT_TRUE(db::verify_field_key(c_, key_));
    // The legacy message, not the fresh one, shows that the sealed value was found and decrypted.
    EXPECT_NE(log.text().find(kLegacy), std::string::npos);
  }
}

TEST_F(FieldKey, TextInAProbedColumnFailsTheProbe) {
  exec_ok(c_, "INSERT INTO licenses (id, tenant_id, software_name, license_key_encrypted)"
              " VALUES ('l', 't', 'Office', 'AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG')");
  auto r = db::verify_field_key(c_, key_);
  ASSERT_FALSE(r);
  // The 34-character text is long enough to be examined but is not a blob. That gives a read error
  // naming table and column, not the wrong-key refusal.
  EXPECT_EQ(r.error().rfind("E_DB: field key probe on licenses.license_key_encrypted failed: ", 0), 0u) << r.error();
  EXPECT_EQ(canary(), std::nullopt);
}

TEST(DecryptTextOrFallback, FallsBackUnlessTheBlobDecryptsToText) {
  const auto key = core::random_key();
  const auto other = core::random_key();
  // 0xff never occurs in UTF-8, so this content decrypts correctly and still cannot be returned as
  // text.
  const std::vector<std::uint8_t> bad_utf8 = {0xff, 0xfe, 0x41};
  const auto sealed_bad = *core::encrypt_bytes(bad_utf8, key);
  EXPECT_EQ(db::decrypt_text_or_fallback(seal("neu", key), "alt", key), "neu");
  EXPECT_EQ(db::decrypt_text_or_fallback(std::nullopt, "alt", key), "alt");
  EXPECT_EQ(db::decrypt_text_or_fallback(std::nullopt, std::nullopt, key), std::nullopt);
  EXPECT_EQ(db::decrypt_text_or_fallback(seal("neu", key), "alt", other), "alt");
  // The right key is used here, so it is the UTF-8 check that leads to the fallback, which is
  // itself empty.
  EXPECT_EQ(db::decrypt_text_or_fallback(sealed_bad, std::nullopt, key), std::nullopt);
  // An empty blob is present but cannot be decrypted; it counts as a failure and gives the
  // fallback, not an empty string.
  EXPECT_EQ(db::decrypt_text_or_fallback(std::vector<std::uint8_t>{}, "alt", key), "alt");
}

}  // namespace
}  // namespace brisel::test
