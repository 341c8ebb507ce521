// Backup codes on an open vault: the status counts, spending once, the stored
// layers, lists of another vault and damaged lists.
#include "fixture.hpp"

#include <regex>

#include "brisel/core/codec.hpp"

namespace brisel::test {
namespace {

// Runs the backup-code commands on a vault that the TwoFactorTest fixture opens directly. The list
// is a single member of vault.json, totp_backup_codes, sealed under the field key, so tests reach
// each failure by rewriting the file or swapping the key in AppState. Spending marks an entry as
// used and leaves it in the list: the total stays and only the remaining count falls. When the
// list cannot be read, the status command reports an error while verification just answers false.
// The helper builds the expected status for a missing list or one that has codes.
Json status(std::int64_t total, std::int64_t remaining) {
  Json j = Json::object();
  j["exists"] = total > 0;
  j["total"] = total;
  j["remaining"] = remaining;
  return j;
}

class BackupCodes : public TwoFactorTest {
 protected:
  // Stores `plain` as the list, sealed under `key`.
  void store_plain(const std::string& plain, const core::Key32& key) {
    // A valid seal around text of any shape: reading then fails at the content and not at
    // decryption.
    auto sealed = core::encrypt_bytes(core::bytes_of(plain), key);
    auto j = s.vault_json();
    j["totp_backup_codes"] = core::base64_encode(*sealed);
    s.write_vault_json(j);
  }
};

TEST_F(BackupCodes, StatusCountsAndACodeIsSpentOnce) {
  EXPECT_EQ(ok("get_backup_codes_status"), status(0, 0));
  fs::remove(s.dir() / "vault.json");
  // A missing file counts as "no codes" for status and verification; only generating, which has to
  // write into it, fails.
  EXPECT_EQ(ok("get_backup_codes_status"), status(0, 0));
  EXPECT_EQ(err("regenerate_backup_codes"), "E_NOT_FOUND: vault.json not found");
  EXPECT_EQ(ok("verify_backup_code", args({{"code", "12345678"}})), false);
  write_file(s.dir() / "vault.json", R"({"keep": "me"})");

  Json codes = ok("regenerate_backup_codes");
  ASSERT_EQ(codes.size(), 10u);
  // Eight digits with no leading zero, from 10000000 to 99999999.
  for (const auto& c : codes) EXPECT_TRUE(std::regex_match(c.get<std::string>(), std::regex("[1-9][0-9]{7}")));
  EXPECT_EQ(ok("get_backup_codes_status"), status(10, 10));
  EXPECT_EQ(s.vault_json()["keep"], "me");
  EXPECT_EQ(audit_rows("2FA-Backup-Codes neu generiert"), 1);

  const std::string first = codes[0];
  // The code is compared as typed, blanks included, and a near miss spends nothing.
  EXPECT_EQ(ok("verify_backup_code", args({{"code", first + " "}})), false);
  EXPECT_EQ(ok("verify_backup_code", args({{"code", " " + first}})), false);
  EXPECT_EQ(ok("get_backup_codes_status"), status(10, 10));
  EXPECT_EQ(ok("verify_backup_code", args({{"code", first}})), true);
  EXPECT_EQ(ok("get_backup_codes_status"), status(10, 9));
  EXPECT_EQ(ok("verify_backup_code", args({{"code", first}})), false);
  EXPECT_EQ(ok("verify_totp", args({{"code", first}})), false);
  // verify_totp takes backup codes from the same list and spends them too, so the count goes from
  // 9 to 8.
  EXPECT_EQ(ok("verify_totp", args({{"code", codes[1]}})), true);
  EXPECT_EQ(ok("get_backup_codes_status"), status(10, 8));
  // On an open vault spending changes nothing in the session.
  EXPECT_TRUE(s.is_open());
  EXPECT_FALSE(s.has_pending());

  // Stored form: Base64 of nonce + sealed compact JSON + tag.
  const auto sealed = core::base64_decode(s.vault_json()["totp_backup_codes"].get<std::string>());
  ASSERT_TRUE(sealed);
  auto plain = core::decrypt_bytes(*sealed, key_);
  ASSERT_TRUE(plain);
  const std::string text(plain->vec().begin(), plain->vec().end());
  // With two codes spent the list is 2 × 31 + 8 × 32 characters, 9 commas and 2 brackets, 329 in
  // all, and 357 bytes sealed.
  EXPECT_EQ(sealed->size(), 12 + text.size() + 16);
  const std::string head = "[{\"code\":\"" + first + "\",\"used\":true},{\"code\":\"";
  EXPECT_EQ(text.substr(0, head.size()), head);

  // A new list replaces every code, spent or not.
  Json fresh = ok("regenerate_backup_codes");
  EXPECT_EQ(ok("get_backup_codes_status"), status(10, 10));
  // Codes are random, so the slot may by chance hold the same one again; the check is skipped
  // then.
  if (fresh[1] != codes[1]) {
    EXPECT_EQ(ok("verify_backup_code", args({{"code", codes[1]}})), false);
  }
}

TEST_F(BackupCodes, ListOfAnotherVaultAndDamagedLists) {
  ok("regenerate_backup_codes");
  const Json codes = ok("regenerate_backup_codes");
  {
    // The same folder opened with another vault's field key.
    auto other = core::random_key();
    **s.app.field_key.lock() = other;
    EXPECT_EQ(err("get_backup_codes_status"), "E_CRYPTO: backup codes decryption failed");
    EXPECT_EQ(ok("verify_backup_code", args({{"code", codes[0]}})), false);
    // Generating does not need to read the old list, so one sealed under a foreign key is simply
    // replaced. The new list is under `other`; the cases below overwrite it before anything is
    // read with key_.
    EXPECT_EQ(ok("regenerate_backup_codes").size(), 10u);
    EXPECT_EQ(ok("get_backup_codes_status"), status(10, 10));
    **s.app.field_key.lock() = key_;
  }
  struct Case {
    std::string plain;
    std::string status_error;  // empty: readable
  };
  // An entry is an object or a [code, used] pair. Members may come in either order and unknown
  // ones are ignored, even with a "code" nested inside, but a missing, repeated or mistyped member
  // spoils the whole list. Bytes that are not UTF-8 get a different error.
  for (const Case& c : {Case{R"([{"code":"11111111"}])", "E_VALIDATION: backup codes corrupted"},
                        Case{R"([{"code":"11111111","used":false,"used":true}])", "E_VALIDATION: backup codes corrupted"},
                        Case{R"([{"code":"11111111","code":"22222222","used":false}])", "E_VALIDATION: backup codes corrupted"},
                        Case{R"([{"code":11111111,"used":false}])", "E_VALIDATION: backup codes corrupted"},
                        Case{R"([["11111111"]])", "E_VALIDATION: backup codes corrupted"},
                        Case{R"({"code":"11111111","used":false})", "E_VALIDATION: backup codes corrupted"},
                        Case{R"([] x)", "E_VALIDATION: backup codes corrupted"},
                        Case{"[\"\xff\"]", "E_VALIDATION: invalid backup codes"},
                        Case{R"([["11111111", false], {"used":true,"code":"22222222","note":{"code":1}}])", ""},
                        Case{R"([])", ""}}) {
    store_plain(c.plain, key_);
    auto r = s.call("get_backup_codes_status");
    if (c.status_error.empty()) {
      ASSERT_TRUE(r) << c.plain << ": " << r.error();
      // Follows the stored member and not the number of codes: the empty list answers true as
      // well, which status(0, 0) would not match.
      EXPECT_EQ((*r)["exists"], true) << c.plain;
    } else {
      EXPECT_EQ(r ? r->dump() : r.error(), c.status_error) << c.plain;
      EXPECT_EQ(ok("verify_backup_code", args({{"code", "11111111"}})), false) << c.plain;
    }
  }
  store_plain(R"([["11111111", false], {"used":true,"code":"22222222","note":{"code":1}}])", key_);
  EXPECT_EQ(ok("get_backup_codes_status"), status(2, 1));
  EXPECT_EQ(ok("verify_backup_code", args({{"code", "22222222"}})), false);
  EXPECT_EQ(ok("verify_backup_code", args({{"code", "11111111"}})), true);
  EXPECT_EQ(ok("get_backup_codes_status"), status(2, 0));

  auto j = s.vault_json();
  j["totp_backup_codes"] = "%%%";
  s.write_vault_json(j);
  EXPECT_EQ(err("get_backup_codes_status"), "E_VALIDATION: invalid backup codes");
  write_file(s.dir() / "vault.json", "{ not json");
  EXPECT_EQ(err("get_backup_codes_status"), "E_VALIDATION: vault.json corrupted");
  // A file that cannot be parsed is refused, not replaced by a new one.
  EXPECT_EQ(err("regenerate_backup_codes"), "E_VALIDATION: vault.json corrupted");
  EXPECT_EQ(ok("verify_backup_code", args({{"code", "11111111"}})), false);
}

TEST_F(BackupCodes, LockedVault) {
  ASSERT_TRUE(s.call("lock"));
  for (const char* cmd : {"get_backup_codes_status", "regenerate_backup_codes"}) {
    EXPECT_EQ(err(cmd), "E_AUTH: vault locked");
  }
  // A locked vault is an error here, unlike an unreadable list, which gives false.
  EXPECT_EQ(err("verify_backup_code", args({{"code", "12345678"}})), "E_AUTH: vault locked");
}

}  // namespace
}  // namespace brisel::test
