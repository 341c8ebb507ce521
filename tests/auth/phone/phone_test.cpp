// Phone pairing and phone unlock through the dispatcher, with the keyring in
// memory.
#include <regex>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "db/field_key.hpp"
#include "platform/machine_id.hpp"
#include "support.hpp"

namespace brisel::test {
namespace {

using commands::auth::kNoKeyring;

// The members a pairing writes. The last accepted step is not among them, as it appears only once
// a code has been accepted; the removal test checks it separately.
const char* const kPhoneMembers[] = {"phone_unlock_enabled", "phone_unlock_device_id", "phone_totp_secret",
                                     "phone_encrypted_db_key", "phone_encrypted_field_key"};

// Rows come in rowid order, each with its columns in the order of the SELECT: index 2 is the
// fingerprint, and 3 to 5 are the trust flag, the system and the app version. SQL NULL becomes the
// text "NULL", so a missing value shows up in a comparison.
std::vector<std::vector<std::string>> device_rows(db::Connection& conn) {
  auto st = conn.prepare("SELECT id, name, fingerprint, is_trusted, os, app_version FROM devices ORDER BY rowid");
  std::vector<std::vector<std::string>> out;
  while (*st->step()) {
    std::vector<std::string> row;
    for (int c = 0; c < 6; ++c) row.push_back(st->column_text(c).value_or("NULL"));
    out.push_back(std::move(row));
  }
  return out;
}

// The default device text matches no paired phone, and unlocks with it still succeed: the code
// decides, not the id. The key itself must be present, though, as RefusalsBeforeAnyCodeIsTried
// shows.
Result<Json> unlock(PhoneSession& s, const std::string& code, const std::string& device = "any text") {
  return s.call("verify_unlock_response", args({{"deviceId", device}, {"totpCode", code}}));
}

TEST(PhonePairing, WritesTheDeviceRowAndTheVaultJsonMembers) {
  PhoneSession s;
  auto meta = s.vault_json();
  // Pairing rewrites vault.json, and members it does not know have to survive that.
  meta["zz_unknown_member"] = "kept";
  s.write_vault_json(meta);

  const Json pairing = s.pair("Pixel 8 von Jörg");
  ASSERT_TRUE(pairing.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : pairing.items()) keys.push_back(k);
  // The order counts here, not just the names: secret_base32 before qr_payload is not
  // alphabetical, so the object has to keep its insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "device_name", "otpauth_url", "secret_base32", "qr_payload"}));
  const std::string id = pairing["device_id"];
  const std::string base32 = pairing["secret_base32"];
  // A random UUID: the third group starts with version 4, and the fourth with 8, 9, a or b for the
  // variant.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // 32 base32 characters of 5 bits each are 160 bits, a secret of 20 bytes without padding.
  EXPECT_TRUE(std::regex_match(base32, std::regex("[A-Z2-7]{32}")));
  EXPECT_EQ(pairing["device_name"], "Pixel 8 von Jörg");
  // The name is percent-encoded as UTF-8 bytes: a space becomes %20 and ö, two bytes long, becomes
  // %C3%B6.
  EXPECT_EQ(pairing["otpauth_url"], "otpauth://totp/BRISEL:Pixel%208%20von%20J%C3%B6rg?secret=" + base32 + "&issuer=BRISEL");
  EXPECT_EQ(pairing["qr_payload"], pairing["otpauth_url"]);

  const auto rows = device_rows(s.conn());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], id);
  EXPECT_EQ(rows[0][1], "Pixel 8 von Jörg");
  EXPECT_EQ((std::vector<std::string>(rows[0].begin() + 3, rows[0].end())),
            (std::vector<std::string>{"1", "smartphone-totp", "2.0"}));
  // The fingerprint is the secret under the vault's field key.
  ASSERT_EQ(rows[0][2].size(), 64u);
  auto in_row = core::decrypt_bytes(*core::base64_decode(rows[0][2]), template_field_key());
  ASSERT_TRUE(in_row);
  EXPECT_EQ(in_row->vec(), *core::base32_decode(base32));

  const auto after = s.vault_json();
  EXPECT_EQ(after["phone_unlock_enabled"], true);
  EXPECT_EQ(after["phone_unlock_device_id"], id);
  // The lengths follow from the plaintext, to which encryption adds 28 bytes. The secret gives 20
  // + 28 = 48 bytes, or 64 base64 characters; each of the two keys gives 32 + 28 = 60 bytes, or 80
  // characters.
  EXPECT_EQ(after["phone_totp_secret"].get<std::string>().size(), 64u);
  EXPECT_EQ(after["phone_encrypted_db_key"].get<std::string>().size(), 80u);
  EXPECT_EQ(after["phone_encrypted_field_key"].get<std::string>().size(), 80u);
  EXPECT_EQ(after["zz_unknown_member"], "kept");
  // Pairing adds a second way in and must leave the record of the master password alone.
  EXPECT_EQ(after["master_password_hash"], meta["master_password_hash"]);
  EXPECT_EQ(*s.call("get_phone_unlock_config"), Json({{"enabled", true}, {"device_id", id}}));
  EXPECT_EQ(s.keyring->size(), 1u);

  const auto listed = s.call("get_paired_phones");
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ((*listed)[0]["id"], id);
  EXPECT_EQ((*listed)[0]["name"], "Pixel 8 von Jörg");
  EXPECT_TRUE((*listed)[0]["paired_at"].is_string());
  EXPECT_EQ((*listed)[0]["last_used"], nullptr);
  EXPECT_EQ(*s.call("create_unlock_challenge"), Json({{"challenge", "totp"}, {"device_name", "Pixel 8 von Jörg"}}));
}

TEST(PhonePairing, RefusalsChangeNothing) {
  PhoneSession s;
  // Compared as raw text after all the refusals, so even a rewrite with the same content but
  // another layout would be noticed.
  const std::string before = read_file(s.dir() / "vault.json");
  auto pair = [&](const std::string& name, const std::string& password) {
    return s.call("create_phone_pairing", args({{"phoneName", name}, {"masterPassword", password}}));
  };
  // The name is refused before the password is looked at.
  EXPECT_EQ(pair("Handy:Arbeit", "falsch").error(),
            "Account Name can't contain a colon. \"Handy:Arbeit\" contains a colon");
  // The lockout file is created by a failed password check. Its absence proves that the refused
  // name cost no attempt.
  EXPECT_FALSE(fs::exists(s.dir() / "lockout.json"));
  // A wrong password is a failed attempt like any other check of it.
  EXPECT_EQ(pair("Handy", "falsch").error(), "E_AUTH: wrong master password");
  EXPECT_EQ(s.lockout()["failed_attempts"], 1);

  s.keyring->set_reachable(false);
  // The password is right this time, so the unreachable keyring is the only reason left for a
  // refusal.
  EXPECT_EQ(pair("Handy", kPassword).error(), kNoKeyring);
  s.keyring->set_reachable(true);

  // Enrolment belongs to the default vault.
  **s.app.vault_dir.lock() = s.dir() / "vault-0b7c";
  EXPECT_EQ(pair("Handy", kPassword).error(), "E_FORBIDDEN: only available while the default vault is open");
  **s.app.vault_dir.lock() = s.dir();

  // A locked session has no field key for the fingerprint.
  ASSERT_TRUE(s.call("lock"));
  // Even with the right password a pairing needs an open session, because the device row is
  // encrypted with the field key that locking removes.
  EXPECT_EQ(pair("Handy", kPassword).error(), "E_AUTH: field key not available");

  EXPECT_EQ(read_file(s.dir() / "vault.json"), before);
  // Locking closed the database, so it has to be opened again before its rows can be counted.
  s.open_vault();
  EXPECT_TRUE(device_rows(s.conn()).empty());
  EXPECT_EQ(s.keyring->size(), 1u) << "the failed attempts after the keyring came back may have made its secret";
  EXPECT_EQ(*s.call("get_phone_unlock_config"), Json({{"enabled", false}, {"device_id", nullptr}}));
}

TEST(PhonePairing, ConfirmAcceptsTheWindowAndRefusesReplays) {
  PhoneSession s;
  const Json pairing = s.pair("Handy");
  const std::string id = pairing["device_id"];
  auto confirm = [&](const std::string& code, const std::string& device) {
    return s.call("confirm_phone_pairing", args({{"deviceId", device}, {"totpCode", code}}));
  };
  // An unknown device id surfaces as the database's own message for a query without a result.
  EXPECT_EQ(confirm(s.code(pairing, kStep), "nope").error(), "Query returned no rows");
  // A row whose secret is too short for a code description.
  const auto short_secret = core::encrypt_bytes(std::vector<std::uint8_t>(8, 1), template_field_key());
  ASSERT_TRUE(s.conn().execute("INSERT INTO devices (id, name, fingerprint) VALUES ('short', 'Alt', ?1)",
                               core::base64_encode(*short_secret)));
  EXPECT_EQ(confirm("123456", "short").error(),
            "The length of the shared secret MUST be at least 128 bits. 64 bits is not enough");
  const std::string invalid = "E_AUTH: invalid code. Please check your authenticator app";
  // The window reaches one step to each side, so two steps away is already outside. Codes with a
  // space before or after are refused as well: the input is not trimmed.
  for (const auto& bad : {s.code(pairing, kStep - 2), s.code(pairing, kStep + 2), s.code(pairing, kStep) + " ",
                          " " + s.code(pairing, kStep), std::string("")}) {
    EXPECT_EQ(confirm(bad, id).error(), invalid) << "'" << bad << "'";
  }
  // Steps before, at and after the current one, each once, in order.
  EXPECT_EQ(*confirm(s.code(pairing, kStep - 1), id), Json(nullptr));
  EXPECT_EQ(*confirm(s.code(pairing, kStep), id), Json(nullptr));
  const std::string used = "E_AUTH: code already used. Please wait for the next code of your authenticator app";
  EXPECT_EQ(confirm(s.code(pairing, kStep), id).error(), used);
  // This step lies within the window and was valid before, but it is not later than the recorded
  // kStep. It gets the message for a used code, not the one for an invalid code.
  EXPECT_EQ(confirm(s.code(pairing, kStep - 1), id).error(), used);
  EXPECT_EQ(*confirm(s.code(pairing, kStep + 1), id), Json(nullptr));
  EXPECT_EQ(s.vault_json()["phone_unlock_last_step"], kStep + 1);
  // The unlock shares the record: a code seen at the confirmation opens nothing.
  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(unlock(s, s.code(pairing, kStep + 1)).error(), used);
  // Confirmation is no unlock attempt, nothing there counted.
  EXPECT_EQ(s.lockout()["failed_attempts"], 1);
}

TEST(PhoneUnlock, OpensTheVaultOnceForEachCode) {
  PhoneSession s;
  const Json pairing = s.pair("Handy");
  ASSERT_TRUE(s.call("lock"));
  EXPECT_FALSE(s.is_open());

  // The previous step's code is taken too, which leaves room for a phone clock that runs behind.
  ASSERT_EQ(*unlock(s, s.code(pairing, kStep - 1)), Json(nullptr));
  EXPECT_TRUE(s.is_open());
  EXPECT_TRUE((**s.app.field_key.lock())->equals(template_field_key()));
  EXPECT_EQ(**s.app.vault_dir.lock(), s.dir());
  EXPECT_FALSE(s.has_pending());
  // A query that finds the paired row shows that the new connection can really read the database,
  // not merely that one exists.
  EXPECT_EQ(*s.conn().query_int("SELECT COUNT(*) FROM devices"), 1);

  // A connection open before is replaced by the new one.
  db::Connection* before = &s.conn();
  ASSERT_EQ(*unlock(s, s.code(pairing, kStep)), Json(nullptr));
  EXPECT_NE(&s.conn(), before);

  ASSERT_TRUE(s.call("lock"));
  const std::string used = "E_AUTH: code already used. Please wait for the next code of your authenticator app";
  EXPECT_EQ(unlock(s, s.code(pairing, kStep)).error(), used);
  EXPECT_EQ(unlock(s, s.code(pairing, kStep - 1)).error(), used);
  EXPECT_FALSE(s.is_open());
  // A later code still works; the clock moved on by one step.
  s.set_clock(kNow + 30);
  ASSERT_EQ(*unlock(s, s.code(pairing, kStep + 2)), Json(nullptr));
  EXPECT_EQ(s.vault_json()["phone_unlock_last_step"], kStep + 2);
  // The two repeated codes above had been counted as failed attempts, so there was something to
  // clear.
  EXPECT_EQ(s.lockout()["failed_attempts"], 0) << "a successful unlock clears the counter";
}

TEST(PhoneUnlock, WrongCodesCountTowardTheLockout) {
  PhoneSession s;
  const Json pairing = s.pair("Handy");
  ASSERT_TRUE(s.call("lock"));
  const std::string right = s.code(pairing, kStep);
  // The right code could by chance be 000000, and then another wrong one is needed.
  const std::string wrong = right == "000000" ? "000001" : "000000";
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(unlock(s, wrong).error(), "E_AUTH: invalid code. Please check your authenticator app");
    EXPECT_EQ(s.lockout()["failed_attempts"], i);
  }
  // The fifth failure sets the end of the lock, 300 seconds after the fixed test clock.
  EXPECT_EQ(s.lockout()["locked_until"], kNow + 300);
  // Locked out: not even the right code is tried.
  EXPECT_EQ(unlock(s, right).error(), "Zu viele Fehlversuche. Gesperrt für noch 300 Sekunden.");
  // Both ways in share one lockout: wrong phone codes also block the right master password until
  // the time has passed.
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(),
            "Zu viele Fehlversuche. Gesperrt für noch 300 Sekunden.");
  EXPECT_FALSE(s.is_open());
  // The right code refused during the lock was not recorded as used, in line with it never having
  // been tried.
  EXPECT_FALSE(s.vault_json().contains("phone_unlock_last_step"));

  s.set_clock(kNow + 301);  // the lock has run out; step kStep + 10
  ASSERT_EQ(*unlock(s, s.code(pairing, kStep + 10)), Json(nullptr));
  EXPECT_EQ(s.lockout()["failed_attempts"], 0);
}

TEST(PhoneUnlock, RefusalsBeforeAnyCodeIsTried) {
  PhoneSession s;
  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(unlock(s, "123456").error(), "E_AUTH: smartphone unlock not configured");
  // The device id is not matched against anything, but a missing key is still refused while the
  // arguments are read, before the command runs.
  EXPECT_EQ(s.call("verify_unlock_response", args({{"totpCode", "123456"}})).error(),
            "invalid args `deviceId` for command `verify_unlock_response`: command verify_unlock_response missing "
            "required key deviceId");
  auto meta = s.vault_json();
  // The text "true" is not the boolean true. A flag of the wrong type counts as switched off.
  meta["phone_unlock_enabled"] = "true";
  s.write_vault_json(meta);
  EXPECT_EQ(unlock(s, "123456").error(), "E_AUTH: smartphone unlock not configured");
  // From here each repair uncovers the next check: flag, then presence of the secret, then its
  // base64 form.
  meta["phone_unlock_enabled"] = true;
  s.write_vault_json(meta);
  EXPECT_EQ(unlock(s, "123456").error(), "phone_totp_secret fehlt in vault.json");
  meta["phone_totp_secret"] = "kein base64!";
  s.write_vault_json(meta);
  EXPECT_EQ(unlock(s, "123456").error(), "E_VALIDATION: invalid phone_totp_secret");
  // None of these refusals got as far as comparing a code, so no failed attempt was written.
  EXPECT_FALSE(fs::exists(s.dir() / "lockout.json"));
  fs::remove(s.dir() / "vault.json");
  EXPECT_EQ(s.call("get_phone_unlock_config").error(), "E_NOT_FOUND: vault.json not found");
}

// What a reader of the data folder has: vault.json and the machine id. The
// key the secret was sealed with needs the keyring's secret besides.
TEST(PhoneUnlock, TheDataFolderAndTheMachineIdDoNotOpenTheVault) {
  PhoneSession s;
  const Json pairing = s.pair("Handy");
  const auto meta = s.vault_json();
  const auto sealed = *core::base64_decode(meta["phone_totp_secret"].get<std::string>());

  // The guesses cover the identifier as the program computes it and, for each readable file, its
  // raw text with any line end and its trimmed form.
  std::vector<std::string> identifiers = {platform::machine_identifier()};
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto text = paths::read_text_file(file)) {
      identifiers.push_back(*text);
      identifiers.push_back(platform::machine_identifier_from({file}, "", ""));
    }
  }
  for (const auto& id : identifiers) {
    // Each identifier is tried with the key label in front and bare. The seal is authenticated, so
    // a wrong key yields a failure and not garbage bytes.
    for (const std::string_view label : {commands::auth::kMachineKeyLabel, std::string_view()}) {
      std::string data(label);
      data += id;
      const core::Key32 guessed(core::sha256(core::bytes_of(data)));
      EXPECT_FALSE(core::decrypt_bytes(sealed, guessed)) << "sealed under a key made from '" << id << "' alone";
    }
  }

  // With the keyring's secret the same identifier does open it.
  auto stored = s.keyring->lookup(commands::auth::kMachineSecretName);
  ASSERT_TRUE(stored && *stored);
  std::string data(commands::auth::kMachineKeyLabel);
  data += platform::machine_identifier();
  // The real derivation is an HMAC-SHA256 keyed with the keyring's secret over label and
  // identifier. Changing the label, the identifier or their order would make secrets sealed
  // earlier unreadable.
  const core::Key32 machine_key(core::hmac_sha256((*stored)->span(), core::bytes_of(data)));
  auto secret = core::decrypt_bytes(sealed, machine_key);
  ASSERT_TRUE(secret);
  EXPECT_EQ(core::base32_encode(secret->span()), pairing["secret_base32"]);

  // Another user or computer: a keyring without the secret, or none at all.
  ASSERT_TRUE(s.call("lock"));
  // An empty keyring and an unreachable one give different errors. The empty one ends in a failed
  // decryption, while the unreachable one is reported as such.
  platform::set_secret_store(std::make_shared<platform::MemorySecretStore>());
  EXPECT_EQ(unlock(s, s.code(pairing, kStep)).error(), "E_CRYPTO: TOTP secret decryption failed");
  s.keyring->set_reachable(false);
  platform::set_secret_store(s.keyring);
  EXPECT_EQ(unlock(s, s.code(pairing, kStep)).error(), kNoKeyring);
  EXPECT_EQ(s.lockout()["failed_attempts"], 0) << "no code was tried";
  EXPECT_FALSE(s.is_open());
  s.keyring->set_reachable(true);
  // The same code still works once the keyring is back, because the refused attempts recorded no
  // step.
  EXPECT_EQ(*unlock(s, s.code(pairing, kStep)), Json(nullptr));
}

TEST(PhoneUnlock, BrokenWrapsAreReported) {
  PhoneSession s;
  const Json pairing = s.pair("Handy");
  ASSERT_TRUE(s.call("lock"));
  // Each case starts from this copy, so exactly one member is broken at a time.
  const auto good = s.vault_json();
  // A well-formed wrap made with unrelated random keys. It passes the base64 check and fails only
  // when it is unwrapped.
  const std::string other_wrap = core::base64_encode(*core::wrap_key(core::random_key(), core::random_key()));
  struct Case {
    const char* member;
    Json value;
    const char* error;
  };
  // Three faults for each of the two keys: missing, not base64, and sealed under another key. A
  // null value stands for "missing" and makes the loop erase the member. The test makes eight
  // failing unlocks in all, more than the five that trigger the lockout, yet each gets its own
  // message: a broken wrap is not counted as a wrong code.
  const Case cases[] = {
      {"phone_encrypted_db_key", nullptr, "phone_encrypted_db_key fehlt"},
      {"phone_encrypted_db_key", "%%", "E_VALIDATION: invalid phone_encrypted_db_key"},
      {"phone_encrypted_db_key", other_wrap, "E_CRYPTO: db key decryption failed (Phone)"},
      {"phone_encrypted_field_key", nullptr, "phone_encrypted_field_key fehlt"},
      {"phone_encrypted_field_key", "%%", "E_VALIDATION: invalid phone_encrypted_field_key"},
      {"phone_encrypted_field_key", other_wrap, "E_CRYPTO: field key decryption failed (Phone)"},
  };
  std::uint64_t step = kStep;
  for (const auto& c : cases) {
    auto meta = good;
    if (c.value.is_null()) {
      meta.erase(c.member);
    } else {
      meta[c.member] = c.value;
    }
    s.write_vault_json(meta);
    // The first second of the step. Clock and code move on together, so the code is right in each
    // case and the broken member is what stops the unlock.
    s.set_clock(static_cast<std::int64_t>(step) * 30);
    EXPECT_EQ(unlock(s, s.code(pairing, step)).error(), c.error) << c.member;
    ++step;
  }
  // A field key of the wrong length, wrapped under the right key.
  auto meta = good;
  // Recovers the phone's secret as the program does, since the key that wraps the other two is
  // derived from it. Only with that key can the test build wraps that decrypt and then fail a
  // later check.
  const auto sealed = *core::base64_decode(good["phone_totp_secret"].get<std::string>());
  auto stored = s.keyring->lookup(commands::auth::kMachineSecretName);
  std::string data(commands::auth::kMachineKeyLabel);
  data += platform::machine_identifier();
  const core::Key32 machine_key(core::hmac_sha256((*stored)->span(), core::bytes_of(data)));
  auto secret = core::decrypt_bytes(sealed, machine_key);
  const auto wrap_key = commands::auth::derive_phone_wrap_key(secret->span());
  // 16 bytes where a field key has 32. It is sealed with encrypt_bytes, which takes data of any
  // length, so decryption succeeds and the length check has to catch it.
  const std::vector<std::uint8_t> short_key(16, 7);
  meta["phone_encrypted_field_key"] = core::base64_encode(*core::encrypt_bytes(short_key, wrap_key));
  s.write_vault_json(meta);
  s.set_clock(static_cast<std::int64_t>(step) * 30);
  EXPECT_EQ(unlock(s, s.code(pairing, step)).error(), "E_CRYPTO: field key has invalid length");
  // A field key that is not the vault's: the canary refuses it.
  meta["phone_encrypted_field_key"] = core::base64_encode(*core::encrypt_bytes(core::random_key().span(), wrap_key));
  s.write_vault_json(meta);
  s.set_clock(static_cast<std::int64_t>(++step) * 30);
  EXPECT_EQ(unlock(s, s.code(pairing, step)).error(), db::kFieldKeyRefusal);
  EXPECT_FALSE(s.is_open());
}

TEST(PhoneDevices, TwoPairingsThenRemovals) {
  PhoneSession s;
  const Json first = s.pair("Erstes");
  const Json second = s.pair("Zweites");
  // Both pairings can fall within the same second. Backdating the first makes the expected order,
  // newest first, certain.
  ASSERT_TRUE(s.conn().execute("UPDATE devices SET created_at = '2020-01-01 00:00:00' WHERE id = ?1",
                               first["device_id"].get<std::string>()));
  // A phone row that cannot be listed, and a row of another kind of device.
  ASSERT_TRUE(s.conn().execute("INSERT INTO devices (id, name, is_trusted, os) VALUES ('noname', NULL, 1, "
                               "'smartphone-totp'), ('laptop', 'Laptop', 1, 'linux')"));
  const auto listed = *s.call("get_paired_phones");
  // Four rows are in the table. The phone without a name is left out instead of failing the whole
  // list, and the laptop is excluded by its system.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], second["device_id"]);
  EXPECT_EQ(listed[1]["id"], first["device_id"]);
  // Only one phone can unlock at a time, and the latest pairing takes over that role.
  EXPECT_EQ(s.vault_json()["phone_unlock_device_id"], second["device_id"]);

  ASSERT_TRUE(s.call("lock"));
  // The first phone is still listed, but vault.json now holds the second one's secret, so its
  // codes count as plain wrong ones.
  EXPECT_EQ(unlock(s, s.code(first, kStep)).error(), "E_AUTH: invalid code. Please check your authenticator app");
  ASSERT_EQ(*unlock(s, s.code(second, kStep)), Json(nullptr));

  // Removing a phone that holds no wraps leaves the unlock as it was.
  const auto armed = s.vault_json();
  ASSERT_EQ(*s.call("remove_paired_phone", args({{"deviceId", first["device_id"]}})), Json(nullptr));
  // The command reports success for a row that is not a phone but leaves the row in place, which
  // the count below relies on: the laptop remains and the first phone is gone, hence 1.
  ASSERT_EQ(*s.call("remove_paired_phone", args({{"deviceId", "laptop"}})), Json(nullptr));  // not a phone
  EXPECT_EQ(s.vault_json(), armed);
  EXPECT_EQ(*s.conn().query_int("SELECT COUNT(*) FROM devices WHERE id IN ('laptop', ?1)",
                                first["device_id"].get<std::string>()),
            1);

  // Removing the unlock phone leaves only its sealed secret.
  ASSERT_EQ(*s.call("remove_paired_phone", args({{"deviceId", second["device_id"]}})), Json(nullptr));
  const auto after = s.vault_json();
  for (const char* member : kPhoneMembers) {
    // Compares two booleans: the member may be present exactly when it is phone_totp_secret.
    EXPECT_EQ(after.contains(member), std::string(member) == "phone_totp_secret") << member;
  }
  EXPECT_FALSE(after.contains("phone_unlock_last_step"));
  EXPECT_EQ(after["phone_totp_secret"], armed["phone_totp_secret"]);
  EXPECT_EQ(*s.call("get_phone_unlock_config"), Json({{"enabled", false}, {"device_id", nullptr}}));
  EXPECT_TRUE(s.call("get_paired_phones")->empty());
  EXPECT_EQ(s.call("create_unlock_challenge").error(), "E_NOT_FOUND: no smartphone paired");
  ASSERT_TRUE(s.call("lock"));
  // The code belongs to the secret that is still there, but the missing flag ends the unlock
  // before the secret is looked at.
  EXPECT_EQ(unlock(s, s.code(second, kStep + 1)).error(), "E_AUTH: smartphone unlock not configured");
  for (const char* cmd : {"get_paired_phones", "create_unlock_challenge"}) {
    EXPECT_EQ(s.call(cmd).error(), "E_AUTH: database not open") << cmd;
  }
  EXPECT_EQ(s.call("remove_paired_phone", args({{"deviceId", "x"}})).error(), "E_AUTH: database not open");
}

// A master-password change takes the phone's wraps and rows; the flag and the
// device id stay, so the unlock names the missing secret.
TEST(PhoneUnlock, PasswordChangeLeavesThePhoneWithoutWraps) {
  PhoneSession s;
  const Json pairing = s.pair("Handy");
  ASSERT_EQ(*s.call("change_master_password", args({{"oldPassword", kPassword}, {"newPassword", kOtherPassword}})),
            Json(nullptr));
  const auto meta = s.vault_json();
  for (const char* gone : {"phone_totp_secret", "phone_encrypted_db_key", "phone_encrypted_field_key"}) {
    EXPECT_FALSE(meta.contains(gone)) << gone;
  }
  EXPECT_TRUE(s.call("get_paired_phones")->empty());
  // The settings still report the phone unlock as enabled although no phone is listed any more.
  // Code that reads this answer cannot take it as proof that an unlock will work.
  EXPECT_EQ(*s.call("get_phone_unlock_config"), Json({{"enabled", true}, {"device_id", pairing["device_id"]}}));
  ASSERT_TRUE(s.call("lock"));
  // With the flag still set, the unlock passes the "not configured" check and stops at the next
  // one, the missing secret.
  EXPECT_EQ(unlock(s, s.code(pairing, kStep)).error(), "phone_totp_secret fehlt in vault.json");
}

}  // namespace
}  // namespace brisel::test
