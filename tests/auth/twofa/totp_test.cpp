// One-time codes through the dispatcher on a real vault: set-up, confirmation
// window, replay guard, switching and removing, the listing.
#include "fixture.hpp"

#include <regex>

#include "brisel/core/codec.hpp"

namespace brisel::test {
namespace {

// Runs the one-time code commands on an open vault and checks both their answers and the
// two_factor_auth rows they leave. A factor starts switched off in setup_totp, is switched on by
// confirm_totp_setup and is then used by verify_totp, toggle_2fa and remove_2fa. The column
// last_used_step links them: it marks a factor as once confirmed and holds the newest step already
// spent. Tests move now_ to choose the current 30-second step, and insert rows by SQL where they
// need a state or an age that set-up does not give.
TEST_F(TwoFactorTest, SetupAnswersSecretAndUriAndStoresTheSecretSealed) {
  Json a = ok("setup_totp");
  std::vector<std::string> members;
  for (const auto& [k, v] : a.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "secret", "otpauth_url", "qr_data"}));
  const std::string secret = a["secret"];
  // 32 base32 characters of 5 bits each are 160 bits, a secret of 20 bytes.
  EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Z2-7]{32}"))) << secret;
  EXPECT_EQ(a["otpauth_url"], "otpauth://totp/BRISEL:BRISEL?secret=" + secret + "&issuer=BRISEL");
  EXPECT_EQ(a["qr_data"], a["otpauth_url"]);

  auto st = s.conn().prepare("SELECT label, credential_data, is_enabled, method FROM two_factor_auth WHERE id = ?1");
  ASSERT_TRUE(st);
  st->bind(1, a["id"].get<std::string>());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), "Authenticator App");
  const auto sealed = st->column_blob(1);
  // The 20 bytes of the secret and 28 more that sealing adds.
  EXPECT_EQ(sealed.size(), 48u);
  auto plain = core::decrypt_bytes(sealed, key_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->vec(), *core::base32_decode(secret));
  // A new factor stays off until a code confirms it, so an abandoned set-up cannot demand a second
  // factor.
  EXPECT_EQ(st->column_int(2), 0);
  EXPECT_EQ(st->column_text(3), "totp");

  // Only null falls back to the default label; an empty string is a label of its own and is stored
  // as sent.
  for (const auto& [label, stored] : {std::pair<Json, std::string>{"", ""}, {nullptr, "Authenticator App"}, {"Büro", "Büro"}}) {
    Json r = ok("setup_totp", args({{"label", label}}));
    auto q = s.conn().prepare("SELECT label FROM two_factor_auth WHERE id = ?1");
    q->bind(1, r["id"].get<std::string>());
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->column_text(0), stored);
  }
}

// RFC 6238 appendix B, the SHA-1 rows cut to six digits, against a stored
// factor holding the RFC's secret, at the RFC's times.
TEST_F(TwoFactorTest, RfcVectorsThroughTheCommand) {
  // These are the 20 raw ASCII bytes of the secret, sealed as they stand and not decoded from
  // base32.
  const std::string rfc_secret = "12345678901234567890";
  auto sealed = core::encrypt_bytes(core::bytes_of(rfc_secret), key_);
  ASSERT_TRUE(s.conn().execute("INSERT INTO two_factor_auth (id, method, label, credential_data, is_enabled) "
                               "VALUES ('rfc', 'totp', 'RFC', ?1, 0)",
                               *sealed));
  // Second 59 lies in step 59 / 30 = 1. Confirming also switches the row on, which the verify_totp
  // calls below rely on.
  now_ = 59;
  Json confirmed = ok("confirm_totp_setup", args({{"id", "rfc"}, {"code", "287082"}}));
  EXPECT_EQ(confirmed["verified"], true);
  // The times must rise, since the replay guard refuses any step not newer than the last one used.
  // The first two are 2 seconds apart but fall in neighbouring steps, 37037036 and 37037037.
  for (const auto& [time, code] : std::vector<std::pair<std::int64_t, std::string>>{
           {1111111109, "081804"}, {1111111111, "050471"}, {1234567890, "005924"}, {2000000000, "279037"},
           {20000000000, "353130"}}) {
    now_ = time;
    EXPECT_EQ(ok("verify_totp", args({{"code", code}})), true) << time;
    EXPECT_EQ(ok("verify_totp", args({{"code", code}})), false) << time << " (replay)";
  }
}

TEST_F(TwoFactorTest, SetupPurgesOnlyStaleNeverConfirmedRows) {
  // The four rows differ in one condition each. Only "stale" is off, never used and older than the
  // limit, which lies between 23 and 25 hours; "switched-off" is as old, but its last_used_step
  // shows it was confirmed once.
  exec_ok(s.conn(),
          "INSERT INTO two_factor_auth (id, method, label, is_enabled, created_at) VALUES "
          "('stale', 'totp', 'x', 0, datetime('now', '-25 hours')), "
          "('young', 'totp', 'x', 0, datetime('now', '-23 hours'));"
          "INSERT INTO two_factor_auth (id, method, label, is_enabled, last_used_step, created_at) VALUES "
          "('switched-off', 'totp', 'x', 0, 42, datetime('now', '-25 hours')), "
          "('on', 'totp', 'x', 1, 42, datetime('now', '-25 hours'))");
  ok("setup_totp");
  // Looked up by name, not by total, because the set-up call has added a row of its own.
  std::vector<std::string> ids;
  for (const auto& r : rows(s.conn(), "SELECT id FROM two_factor_auth ORDER BY id")) ids.push_back(r[0]);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "stale"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "young"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "switched-off"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "on"), 1);
}

TEST_F(TwoFactorTest, ConfirmAcceptsOneStepEitherSideAndNothingElse) {
  struct Case {
    std::int64_t offset;
    std::string prefix, suffix;
    bool verified;
  };
  for (const Case& c : {Case{-2, "", "", false}, Case{-1, "", "", true}, Case{0, "", "", true}, Case{1, "", "", true},
                        Case{2, "", "", false}, Case{0, " ", "", false}, Case{0, "", " ", false}}) {
    // A fresh factor for each case, so a step accepted in one case cannot influence the next.
    Json setup = ok("setup_totp");
    const std::string id = setup["id"];
    // A negative offset wraps when cast to unsigned, and the addition wraps back: for step 100 and
    // offset -1 the sum is 99.
    const std::string typed = c.prefix + code(setup["secret"], step() + static_cast<std::uint64_t>(c.offset)) + c.suffix;
    Json r = ok("confirm_totp_setup", args({{"id", id}, {"code", typed}}));
    EXPECT_EQ(r["verified"], c.verified) << c.offset << " '" << typed << "'";
    // A refused code must leave the row switched off, not just answer false.
    EXPECT_EQ(count(s.conn(), "SELECT is_enabled FROM two_factor_auth WHERE id = '" + id + "'"), c.verified ? 1 : 0);
    if (!c.verified) {
      EXPECT_TRUE(r["backup_codes"].is_null());
    }
  }
  Json setup = ok("setup_totp");
  // Six right digits split by a hyphen, as in 123-456, are refused: the typed text is not tidied
  // up before it is compared.
  const std::string c6 = code(setup["secret"], step());
  EXPECT_EQ(ok("confirm_totp_setup", args({{"id", setup["id"]}, {"code", c6.substr(0, 3) + "-" + c6.substr(3)}}))["verified"],
            false);
  EXPECT_EQ(err("confirm_totp_setup", args({{"id", "nope"}, {"code", "123456"}})), "E_NOT_FOUND: totp setup not found");
  // 48 zero bytes have the length of a real sealed secret, so it is the decryption that fails here
  // and not a length check.
  exec_ok(s.conn(), "INSERT INTO two_factor_auth (id, method, label, credential_data, is_enabled) "
                    "VALUES ('garbled', 'totp', 'x', zeroblob(48), 0)");
  EXPECT_EQ(err("confirm_totp_setup", args({{"id", "garbled"}, {"code", "123456"}})),
            "E_CRYPTO: totp secret decryption failed");
  // Properly sealed, so it decrypts; the refusal is about the 8 bytes inside, 64 bits against a
  // minimum of 128.
  auto short_secret = core::encrypt_bytes(std::vector<std::uint8_t>(8, 7), key_);
  ASSERT_TRUE(s.conn().execute("INSERT INTO two_factor_auth (id, method, label, credential_data, is_enabled) "
                               "VALUES ('short', 'totp', 'x', ?1, 0)",
                               *short_secret));
  EXPECT_EQ(err("confirm_totp_setup", args({{"id", "short"}, {"code", "123456"}})),
            "The length of the shared secret MUST be at least 128 bits. 64 bits is not enough");
}

TEST_F(TwoFactorTest, FirstConfirmationMakesBackupCodesAndLaterOnesKeepThem) {
  auto e = enroll();
  ASSERT_TRUE(e.backup_codes.is_array());
  ASSERT_EQ(e.backup_codes.size(), 10u);
  // Eight digits with no leading zero, so a code keeps its length even if it is handled as a
  // number.
  for (const auto& c : e.backup_codes) EXPECT_TRUE(std::regex_match(c.get<std::string>(), std::regex("[1-9][0-9]{7}")));
  EXPECT_EQ(audit_rows("2FA (TOTP) aktiviert"), 1);
  const auto stored = s.vault_json()["totp_backup_codes"];

  now_ += 30;
  // Confirming a factor that is already on works, but answers null for the codes and leaves the
  // stored list exactly as it was. Codes a user has written down therefore stay valid.
  Json again = ok("confirm_totp_setup", args({{"id", e.id}, {"code", code(e.secret, step())}}));
  EXPECT_EQ(again["verified"], true);
  EXPECT_TRUE(again["backup_codes"].is_null());
  EXPECT_EQ(s.vault_json()["totp_backup_codes"], stored);

  // An unreadable list is never overwritten by a confirmation.
  auto j = s.vault_json();
  j["totp_backup_codes"] = "not base64!";
  s.write_vault_json(j);
  // The entry is present but cannot be decoded. Taking that for "no codes yet" would replace it
  // with a new list, so this confirmation has to succeed without making any.
  auto f = enroll("Zweites");
  EXPECT_TRUE(f.backup_codes.is_null());
  EXPECT_EQ(s.vault_json()["totp_backup_codes"], "not base64!");
}

TEST_F(TwoFactorTest, AnAcceptedCodeIsNeverAcceptedAgain) {
  auto e = enroll();  // used the code of step T
  const auto t = step();
  // Enrolment has recorded step T. The codes of T and T - 1 are inside the time window but not
  // newer than T, so both are refused; T + 1 is newer and passes.
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t)}})), false);
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t - 1)}})), false);
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t + 1)}})), true);
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t + 1)}})), false);
  now_ += 30;  // now at T + 1: its code was spent a step early
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t + 1)}})), false);
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t + 2)}})), true);
  EXPECT_EQ(count(s.conn(), "SELECT last_used_step FROM two_factor_auth WHERE id = '" + e.id + "'"),
            static_cast<std::int64_t>(t + 2));

  // Confirming again with an older code of the window does not move the
  // guard back over the steps already used.
  now_ += 30;  // T + 2
  // The recorded step is T + 2 by now, yet confirming accepts the code of T + 1, because it asks
  // only for the window. The two checks after it show the record still stands at T + 2: that step
  // is refused and T + 3 passes.
  EXPECT_EQ(ok("confirm_totp_setup", args({{"id", e.id}, {"code", code(e.secret, t + 1)}}))["verified"], true);
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t + 2)}})), false);
  EXPECT_EQ(ok("verify_totp", args({{"code", code(e.secret, t + 3)}})), true);
  // The open vault's check changes nothing in the session.
  EXPECT_TRUE(s.is_open());
  EXPECT_FALSE(s.has_pending());
}

TEST_F(TwoFactorTest, ToggleRemoveListAndActiveFlag) {
  EXPECT_EQ(ok("get_2fa_methods"), Json::array());
  EXPECT_EQ(ok("has_active_2fa"), false);
  Json pending = ok("setup_totp", args({{"label", "Unbestaetigt"}}));
  EXPECT_EQ(ok("has_active_2fa"), false);
  // Otherwise switching on would be a way round confirmation and could lock out a user whose app
  // never received the secret.
  EXPECT_EQ(err("toggle_2fa", args({{"id", pending["id"]}})), "E_VALIDATION: totp setup not confirmed");
  EXPECT_EQ(count(s.conn(), "SELECT is_enabled FROM two_factor_auth WHERE id = '" + pending["id"].get<std::string>() + "'"), 0);

  auto e = enroll();
  // The calls below that pass masterPassword need a stored hash to be compared with.
  write_password_hash();
  EXPECT_EQ(ok("has_active_2fa"), true);
  // The answer is the state after the switch: false means the factor is now off. Switching it on
  // again two lines down needs no password.
  EXPECT_EQ(ok("toggle_2fa", args({{"id", e.id}, {"masterPassword", kPassword}})), false);
  EXPECT_EQ(ok("has_active_2fa"), false);
  EXPECT_EQ(ok("toggle_2fa", args({{"id", e.id}})), true);
  EXPECT_EQ(err("toggle_2fa", args({{"id", "nope"}})), "Query returned no rows");

  // Both the unconfirmed factor and the enrolled one are listed; only the one that has accepted a
  // code carries a last_used time.
  Json methods = ok("get_2fa_methods");
  ASSERT_EQ(methods.size(), 2u);
  for (const auto& m : methods) {
    std::vector<std::string> members;
    for (const auto& [k, v] : m.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "method", "label", "is_enabled", "last_used"}));
    if (m["id"] == e.id) {
      EXPECT_EQ(m["is_enabled"], true);
      EXPECT_TRUE(m["last_used"].is_string());
      EXPECT_EQ(m["label"], "Handy");
    } else {
      EXPECT_EQ(m["is_enabled"], false);
      EXPECT_TRUE(m["last_used"].is_null());
    }
  }
  // A row the listing cannot read (no label) is left out.
  exec_ok(s.conn(), "INSERT INTO two_factor_auth (id, method, is_enabled) VALUES ('nolabel', 'totp', 0)");
  // Three rows in the table, two in the answer: one bad row does not make the whole listing fail.
  EXPECT_EQ(ok("get_2fa_methods").size(), 2u);

  // Removing an unknown id succeeds quietly, whereas toggle_2fa reports that it found no row.
  EXPECT_EQ(ok("remove_2fa", args({{"id", "nope"}, {"masterPassword", kPassword}})), nullptr);
  EXPECT_EQ(ok("remove_2fa", args({{"id", e.id}, {"masterPassword", kPassword}})), nullptr);
  EXPECT_EQ(ok("has_active_2fa"), false);
  // The backup codes stay in vault.json even after the last confirmed factor is gone.
  EXPECT_TRUE(s.vault_json().contains("totp_backup_codes"));
}

TEST_F(TwoFactorTest, LockedVaultAnswers) {
  // The wording depends on the command: set-up and confirmation answer "vault locked", the others
  // "database not open". Even the right master password does not get past this.
  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(err("setup_totp"), "E_AUTH: vault locked");
  EXPECT_EQ(err("confirm_totp_setup", args({{"id", "x"}, {"code", "123456"}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("verify_totp", args({{"code", "123456"}})), "E_AUTH: database not open");
  for (const char* cmd : {"get_2fa_methods", "has_active_2fa"}) EXPECT_EQ(err(cmd), "E_AUTH: database not open");
  EXPECT_EQ(err("toggle_2fa", args({{"id", "x"}})), "E_AUTH: database not open");
  EXPECT_EQ(err("remove_2fa", args({{"id", "x"}, {"masterPassword", kPassword}})), "E_AUTH: database not open");
}

// Whatever lets the password alone unlock the vault again is confirmed with
// the open vault's master password; a refusal changes no row and a wrong
// password counts towards the lock-out.
TEST_F(TwoFactorTest, SwitchingOffAndRemovingAskForTheMasterPassword) {
  // remove_2fa declares the password as a required key, so leaving it out fails on the arguments.
  // For toggle_2fa it is optional, and its absence is refused only when the switch goes from on to
  // off.
  const std::string missing_on_remove =
      "invalid args `masterPassword` for command `remove_2fa`: command remove_2fa missing required key masterPassword";
  struct Case {
    const char* name;
    bool enabled_before;
    const char* command;
    // No value leaves the key out of the call; an empty string is sent and counts as a wrong
    // password, so the two give different errors and failure counts.
    std::optional<std::string> password;
    std::optional<std::string> refusal;  // none: the change is made
    std::uint32_t failures_after;
  };
  const std::vector<Case> cases{
      {"off, right password", true, "toggle_2fa", kPassword, std::nullopt, 0},
      {"off, wrong password", true, "toggle_2fa", "falsch", "E_AUTH: wrong master password", 1},
      {"off, no password", true, "toggle_2fa", std::nullopt, "E_VALIDATION: master password required", 0},
      {"off, empty password", true, "toggle_2fa", "", "E_AUTH: wrong master password", 1},
      {"on, no password", false, "toggle_2fa", std::nullopt, std::nullopt, 0},
      {"on, a wrong password is not looked at", false, "toggle_2fa", "falsch", std::nullopt, 0},
      {"remove, right password", true, "remove_2fa", kPassword, std::nullopt, 0},
      {"remove a switched-off one, right password", false, "remove_2fa", kPassword, std::nullopt, 0},
      {"remove, wrong password", true, "remove_2fa", "falsch", "E_AUTH: wrong master password", 1},
      {"remove, no password", true, "remove_2fa", std::nullopt, missing_on_remove, 0},
  };
  write_password_hash();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, so that failures_after counts that case alone and wrong passwords
    // do not add up to a lock-out halfway through the table.
    commands::auth::save_lockout_state({});
    exec_ok(s.conn(), "DELETE FROM two_factor_auth");
    auto e = enroll();
    // Switched off by SQL, not by the command under test. last_used_step stays set, so the row
    // still passes as confirmed and can be switched on.
    if (!c.enabled_before) exec_ok(s.conn(), "UPDATE two_factor_auth SET is_enabled = 0");
    const auto before = rows(s.conn(), "SELECT id, is_enabled, last_used_step FROM two_factor_auth");

    Json a = args({{"id", e.id}});
    if (c.password) a["masterPassword"] = *c.password;
    auto r = s.call(c.command, a);
    if (c.refusal) {
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), *c.refusal);
      EXPECT_EQ(rows(s.conn(), "SELECT id, is_enabled, last_used_step FROM two_factor_auth"), before);
    } else {
      ASSERT_TRUE(r) << r.error();
      const auto left = rows(s.conn(), "SELECT is_enabled FROM two_factor_auth");
      if (std::string(c.command) == "remove_2fa") {
        EXPECT_TRUE(left.empty());
      } else {
        // toggle_2fa answers the new state, which is the opposite of the one before, and the
        // stored flag has to agree with it.
        EXPECT_EQ(*r, !c.enabled_before);
        EXPECT_EQ(left, (std::vector<std::vector<std::string>>{{c.enabled_before ? "0" : "1"}}));
      }
    }
    EXPECT_EQ(commands::auth::load_lockout_state().failed_attempts, c.failures_after);
  }
}

TEST_F(TwoFactorTest, TheLockOutRefusesEvenTheRightPassword) {
  write_password_hash();
  auto e = enroll();
  std::int64_t now = 1'000'000;
  commands::auth::set_lockout_clock_for_tests([&] { return now; });
  // Five failures and a lock that ends 300 seconds after the test clock, which is the number in
  // the message.
  commands::auth::save_lockout_state({5, now + 300});
  const std::string gate = "Zu viele Fehlversuche. Gesperrt f\u00fcr noch 300 Sekunden.";
  EXPECT_EQ(err("toggle_2fa", args({{"id", e.id}, {"masterPassword", kPassword}})), gate);
  EXPECT_EQ(err("remove_2fa", args({{"id", e.id}, {"masterPassword", kPassword}})), gate);
  // The refused calls had the right password and still changed nothing.
  EXPECT_EQ(ok("has_active_2fa"), true);
  // One second past the end of the lock, and the same call now goes through.
  now += 301;
  EXPECT_EQ(ok("toggle_2fa", args({{"id", e.id}, {"masterPassword", kPassword}})), false);
}

}  // namespace
}  // namespace brisel::test
