// Set-up, first-run check, strength, unlock under the lock-out, lock.
#include <regex>
#include <thread>

#include "brisel/core/codec.hpp"
#include "commands/auth/helpers.hpp"
#include "db/field_key.hpp"
#include "logging.hpp"
#include "support.hpp"

namespace brisel::test {
namespace {

using commands::auth::LockoutGate;
using commands::auth::load_lockout_state;

// Drives the password commands through a Session on its own data folder, then checks what they
// leave in the files, the shared app state and the audit log. Set-up writes vault.json and the
// database and leaves the vault open. Unlock checks the password before the salt length, clears
// the failure count before it opens the database, and derives the field key from the opened vault;
// a second factor parks the result instead. Lock undoes either state and wipes the keys. The
// failure count lives in lockout.json, and some tests replace its clock.
const std::regex kCreatedAt(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

std::int64_t audit_rows(db::Connection& c) { return count(c, "SELECT COUNT(*) FROM audit_log"); }

TEST(Setup, WritesTheCoreMembersAndLeavesTheVaultOpen) {
  Session s;
  EXPECT_EQ(*s.call("check_first_run"), true);
  ASSERT_EQ(*s.call("setup_master_password", args({{"password", kPassword}})), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(s.dir() / "attachments"));
  EXPECT_TRUE(fs::is_directory(s.dir() / "backups"));

  const std::string text = read_file(s.dir() / "vault.json");
  const auto meta = nlohmann::json::parse(text);
  std::vector<std::string> names;
  for (auto it = meta.begin(); it != meta.end(); ++it) names.push_back(it.key());
  // nlohmann::json keeps members sorted, so this list shows which members exist but nothing about
  // their order in the file.
  EXPECT_EQ(names, (std::vector<std::string>{"created_at", "encrypted_db_key", "key_derivation_salt",
                                             "master_password_hash", "onboarding_complete", "schema_version"}));
  // Parsing and dumping again must give the same bytes, which also rules out a newline at the end
  // of the file.
  EXPECT_EQ(text, meta.dump(2));  // file order is byte order, two-space indent
  // The fraction may be missing or have 3, 6 or 9 digits, and the offset must be spelled out:
  // 2025-03-07T14:05:09.123+00:00 passes, the same time ending in Z doesn't.
  EXPECT_TRUE(std::regex_match(meta["created_at"].get<std::string>(), kCreatedAt)) << meta["created_at"];
  const auto wrapped = core::base64_decode(meta["encrypted_db_key"].get<std::string>());
  ASSERT_TRUE(wrapped);
  // 60 bytes make 60 / 3 * 4 = 80 base64 characters, with no padding.
  EXPECT_EQ(meta["encrypted_db_key"].get<std::string>().size(), 80u);
  EXPECT_EQ(wrapped->size(), 60u);
  // 32 hex digits are the 16 bytes that unlock later insists on.
  EXPECT_TRUE(std::regex_match(meta["key_derivation_salt"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  // The stored hash names its own algorithm and costs, 65536 KiB of memory, three passes and four
  // lanes, so changing a cost shows up here.
  EXPECT_TRUE(meta["master_password_hash"].get<std::string>().starts_with("$argon2id$v=19$m=65536,t=3,p=4$"));
  EXPECT_EQ(meta["onboarding_complete"], false);
  EXPECT_EQ(meta["schema_version"], 1);

  // Open, with the field key of its canary, and still a first run.
  ASSERT_TRUE(s.is_open());
  // The first star unwraps the lock result, the second the guard. The key is copied, so the lock
  // is released at the end of this statement.
  const auto key = **s.app.field_key.lock();
  ASSERT_TRUE(key);
  EXPECT_EQ(*db::check_field_key_canary(s.conn(), *key), db::FieldKeyCanaryStatus::Match);
  EXPECT_EQ(**s.app.vault_dir.lock(), s.dir());
  EXPECT_EQ(*s.call("check_first_run"), true);
  // Set-up leaves the log empty; the first row comes from a later lock or unlock.
  EXPECT_EQ(audit_rows(s.conn()), 0);
}

TEST(Setup, RefusesWeakPasswordsBeforeTouchingAnything) {
  Session s;
  // 11 bytes scoring above 51, and 20 bytes scoring below.
  for (const char* weak : {"Aa1!Bb2@Cc3", "aaaaaaaaaaaaaaaaaaaa", ""}) {
    EXPECT_EQ(s.call("setup_master_password", args({{"password", weak}})).error(),
              "E_VALIDATION: password too weak. At least 12 characters and strength level 'strong' required")
        << weak;
  }
  // Not even the attachments and backups folders may exist after a refusal, so the strength check
  // has to stay ahead of any work on disk.
  EXPECT_TRUE(fs::is_empty(s.dir()));
  EXPECT_EQ(s.call("setup_master_password").error(),
            "invalid args `password` for command `setup_master_password`: command setup_master_password missing "
            "required key password");
}

TEST(Setup, RefusesToReplaceAnythingButAnUnfinishedOnboarding) {
  const std::string conflict =
      "E_CONFLICT: a vault already exists \u2014 setup refused to protect existing data. Unlock with your master "
      "password instead";
  // Only the boolean false marks an onboarding as unfinished. The string "false", a missing
  // member, an array and text that isn't JSON all count as a vault to protect, and both files must
  // keep their bytes.
  for (const char* content : {"{\"onboarding_complete\": true}", "{\"onboarding_complete\": \"false\"}", "{}",
                              "[false]", "not json"}) {
    Session s;
    write_file(s.dir() / "vault.json", content);
    write_file(s.dir() / "brisel.db", "old");
    EXPECT_EQ(s.call("setup_master_password", args({{"password", kPassword}})).error(), conflict) << content;
    EXPECT_EQ(read_file(s.dir() / "vault.json"), content);
    EXPECT_EQ(read_file(s.dir() / "brisel.db"), "old");
  }
}

TEST(Setup, AnUnfinishedOnboardingIsSetAsideNotDeleted) {
  Session s;
  copy_template_into(s);
  const std::string old_meta = read_file(s.dir() / "vault.json");
  const std::string old_db = read_file(s.dir() / "brisel.db");
  // The write-ahead log has to move along with its database; left behind, it would lie next to the
  // new brisel.db under the name SQLite looks for.
  write_file(s.dir() / "brisel.db-wal", "wal");
  ASSERT_EQ(*s.call("setup_master_password", args({{"password", kOtherPassword}})), Json(nullptr));

  std::map<std::string, std::string> aside;
  for (const auto& e : fs::directory_iterator(s.dir())) {
    const std::string name = e.path().filename().string();
    // Cutting at the marker gives back the old name: brisel.db-wal.abandoned-20250307T140509Z is
    // filed under brisel.db-wal.
    if (const auto at = name.find(".abandoned-"); at != std::string::npos) aside[name.substr(0, at)] = name;
  }
  ASSERT_EQ(aside.size(), 3u) << [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(s.dir())) all += e.path().filename().string() + " ";
    return all;
  }();
  EXPECT_EQ(read_file(s.dir() / aside["vault.json"]), old_meta);
  EXPECT_EQ(read_file(s.dir() / aside["brisel.db"]), old_db);
  EXPECT_EQ(read_file(s.dir() / aside["brisel.db-wal"]), "wal");
  EXPECT_TRUE(std::regex_match(aside["vault.json"], std::regex(R"(vault\.json\.abandoned-\d{8}T\d{6}Z)")));
  const auto meta = s.vault_json();
  EXPECT_EQ(meta["onboarding_complete"], false);
  EXPECT_NE(meta.dump(), nlohmann::json::parse(old_meta).dump());

  // The new vault answers to the new password only.
  ASSERT_TRUE(s.call("lock"));
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(), "E_AUTH: wrong master password");
  EXPECT_EQ(*s.call("unlock", args({{"password", kOtherPassword}})), Json(nullptr));
}

TEST(Setup, AStrayDatabaseWithoutMetadataDoesNotBlockTheSetUp) {
  Session s;
  copy_template_into(s);
  fs::remove(s.dir() / "vault.json");
  ASSERT_EQ(*s.call("setup_master_password", args({{"password", kPassword}})), Json(nullptr));
  // Each match adds 1. The dot after brisel.db in the prefix keeps out side files such as
  // brisel.db-wal.
  int aside = 0;
  for (const auto& e : fs::directory_iterator(s.dir()))
    aside += e.path().filename().string().starts_with("brisel.db.abandoned-");
  EXPECT_EQ(aside, 1);
}

TEST(FirstRun, Table) {
  struct Case {
    const char* content;  // nullptr: no file
    bool expected;
  };
  // True needs either no file at all or the boolean false. Damaged or incomplete metadata answers
  // false, in line with set-up, which refuses to replace such a file.
  const Case cases[] = {{nullptr, true},
                        {R"({"onboarding_complete": false})", true},
                        {R"({"onboarding_complete": true})", false},
                        {R"({"master_password_hash": "x"})", false},
                        {R"({"onboarding_complete": "yes"})", false},
                        {R"({"onboarding_complete": "false"})", false},
                        {"[]", false},
                        {"{", false}};
  for (const auto& c : cases) {
    Session s;
    if (c.content) write_file(s.dir() / "vault.json", c.content);
    EXPECT_EQ(*s.call("check_first_run"), c.expected) << (c.content ? c.content : "(none)");
  }
}

TEST(PasswordStrength, LabelsAndTheMinimum) {
  Session s;
  const auto empty = *s.call("check_password_strength", args({{"password", ""}}));
  // Comparing the dumped text fixes the order of the three members as well as their values.
  EXPECT_EQ(empty.dump(), R"({"score":0,"label":"schwach","meets_minimum":false})");
  // The second value of each pair is never read; the expected label is worked out from the score
  // the command returns.
  const std::pair<const char*, int> samples[] = {
      {"Aa1!Bb2@Cc3", -1}, {"Aa1!Bb2@Cc3#", -1}, {"abc", -1}, {kPassword, -1}};
  for (const auto& [pw, unused] : samples) {
    const auto r = *s.call("check_password_strength", args({{"password", pw}}));
    const int score = r["score"];
    // Each band includes its upper end, so 50 is still "mittel" and 51 is the first "stark", which
    // is also the lowest score that meets the minimum.
    const std::string label = score <= 25 ? "schwach" : score <= 50 ? "mittel" : score <= 75 ? "stark" : "sehr stark";
    EXPECT_EQ(r["label"], label) << pw;
    // Both conditions must hold, and size counts bytes, not characters.
    EXPECT_EQ(r["meets_minimum"], score >= 51 && std::string_view(pw).size() >= 12) << pw;
  }
  // 11 bytes are never enough, whatever the score.
  const auto eleven = *s.call("check_password_strength", args({{"password", "Aa1!Bb2@Cc3"}}));
  // Without a sufficient score the next check would prove nothing about the length rule.
  EXPECT_GE(eleven["score"].get<int>(), 51);
  EXPECT_EQ(eleven["meets_minimum"], false);
}

TEST(Lockout, CountsLocksAndReads) {
  Session s;
  std::int64_t now = 1'000'000;
  // The clock captures now by reference, so each later change to now moves the time the gate sees.
  commands::auth::set_lockout_clock_for_tests([&] { return now; });
  // Each failure goes through a fresh gate, so the count has to survive outside the gate object.
  auto fail_once = [] { LockoutGate().record_failure(); };

  for (int i = 0; i < 4; ++i) fail_once();
  EXPECT_EQ(s.lockout().dump(), R"({"failed_attempts":4,"locked_until":null})");
  fail_once();
  // The fifth failure locks for 300 seconds: 1000000 + 300 = 1000300.
  EXPECT_EQ(s.lockout().dump(), R"({"failed_attempts":5,"locked_until":1000300})");
  EXPECT_EQ(*LockoutGate().refusal(), "Zu viele Fehlversuche. Gesperrt f\u00fcr noch 300 Sekunden.");
  now += 299;
  EXPECT_EQ(*LockoutGate().refusal(), "Zu viele Fehlversuche. Gesperrt f\u00fcr noch 1 Sekunden.");
  // At exactly locked_until the gate opens again, so the end of the lock is exclusive. The count
  // stays at 5, which is why one more failure locks at once.
  now += 1;
  EXPECT_FALSE(LockoutGate().refusal());
  fail_once();  // the 6th locks again for 300 s
  EXPECT_EQ(load_lockout_state().locked_until, now + 300);
  // Recording a failure doesn't ask whether a lock is running, so these four bring the count from
  // 6 to 10, where the lock grows to 1800 seconds.
  for (int i = 0; i < 4; ++i) fail_once();
  EXPECT_EQ(load_lockout_state().failed_attempts, 10u);
  EXPECT_EQ(load_lockout_state().locked_until, now + 1800);

  struct Case {
    const char* file;
    std::uint32_t attempts_after;
    std::optional<std::int64_t> until_after;
  };
  // A readable file goes on from its values: 7 becomes 8 and locks, 2 becomes 3 and keeps the old
  // locked_until of 5. A negative count, one past the 32-bit range, 1.0, a repeated member or a
  // wrong type discards the file, so the new failure counts as the first.
  const Case cases[] = {
      {R"({"failed_attempts": 7, "locked_until": null})", 8, now + 300},
      {R"({"locked_until": 0})", 1, std::nullopt},
      {R"({"failed_attempts": 2, "locked_until": 5})", 3, 5},
      {R"({"failed_attempts": -1})", 1, std::nullopt},
      {R"({"failed_attempts": 4294967296})", 1, std::nullopt},
      {R"({"failed_attempts": 1.0})", 1, std::nullopt},
      {R"({"failed_attempts": 3, "failed_attempts": 3})", 1, std::nullopt},
      {R"({"failed_attempts": 3, "locked_until": "soon"})", 1, std::nullopt},
      {"not json", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(s.dir() / "lockout.json", c.file);
    fail_once();
    EXPECT_EQ(load_lockout_state().failed_attempts, c.attempts_after) << c.file;
    EXPECT_EQ(load_lockout_state().locked_until, c.until_after) << c.file;
  }
  LockoutGate().record_success();
  EXPECT_EQ(s.lockout().dump(), R"({"failed_attempts":0,"locked_until":null})");
}

TEST(Unlock, OpensTheVaultAndWritesOneLoginRow) {
  Session s;
  copy_template_into(s);
  // The lock time of 12 is long past and 3 failures are below the limit, so neither may stop the
  // unlock, and success must clear both.
  write_file(s.dir() / "lockout.json", R"({"failed_attempts": 3, "locked_until": 12})");
  EXPECT_EQ(*s.call("check_first_run"), true);
  ASSERT_EQ(*s.call("unlock", args({{"password", kPassword}})), Json(nullptr));
  ASSERT_TRUE(s.is_open());
  ASSERT_TRUE(s.has_field_key());
  EXPECT_FALSE(s.has_pending());
  EXPECT_EQ(**s.app.vault_dir.lock(), s.dir());
  // The lock row is filtered out because the copied vault already carries one from its own set-up.
  EXPECT_EQ(rows(s.conn(), "SELECT action, entity_type, entity_id, entity_name, details FROM audit_log "
                           "WHERE action <> 'lock'"),
            (std::vector<std::vector<std::string>>{{"login", "auth", "", "Login", "<NULL>"}}));
  EXPECT_EQ(s.lockout().dump(), R"({"failed_attempts":0,"locked_until":null})");
}

TEST(Unlock, WrongPasswordsLockOutEvenTheRightOne) {
  Session s;
  copy_template_into(s);
  std::int64_t now = 2'000'000;
  commands::auth::set_lockout_clock_for_tests([&] { return now; });
  // Starting at four means a single wrong password reaches the limit.
  write_file(s.dir() / "lockout.json", R"({"failed_attempts": 4, "locked_until": null})");
  // The guess that trips the lock is still answered as a wrong password; the lock message starts
  // with the next call.
  EXPECT_EQ(s.call("unlock", args({{"password", "falsch-falsch-falsch"}})).error(), "E_AUTH: wrong master password");
  EXPECT_EQ(s.lockout().dump(), R"({"failed_attempts":5,"locked_until":2000300})");
  now += 100;
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(),
            "Zu viele Fehlversuche. Gesperrt f\u00fcr noch 200 Sekunden.");
  // A refused call isn't counted, so the number stays at 5 and the lock isn't extended.
  EXPECT_EQ(load_lockout_state().failed_attempts, 5u);
  EXPECT_FALSE(s.is_open());
  now += 200;
  EXPECT_EQ(*s.call("unlock", args({{"password", kPassword}})), Json(nullptr));
  EXPECT_EQ(s.lockout().dump(), R"({"failed_attempts":0,"locked_until":null})");
}

TEST(Unlock, ParallelGuessesLoseNoIncrement) {
  Session s;
  copy_template_into(s);
  // One guess more than the five that may fail. Overlapping calls that read the same old count
  // would let the sixth be checked too.
  constexpr int kGuesses = 6;
  // Declared after the session on purpose of order: futures from std::async wait in their
  // destructor, so if an ASSERT returns early the threads end before s is destroyed.
  std::vector<std::future<Result<Json>>> answers;
  for (int i = 0; i < kGuesses; ++i) {
    // The async policy forces a thread for each guess; the default could run them one by one
    // inside get. The index is captured by value because the loop changes it.
    answers.push_back(std::async(std::launch::async, [&s, i] {
      return s.call("unlock", args({{"password", "guess-" + std::to_string(i)}}));
    }));
  }
  int wrong = 0, refused = 0;
  for (auto& a : answers) {
    const auto r = a.get();
    ASSERT_FALSE(r);
    wrong += r.error() == "E_AUTH: wrong master password";
    refused += r.error().starts_with("Zu viele Fehlversuche.");
  }
  // The fifth failure locks; the guesses after it are refused unseen.
  EXPECT_EQ(wrong, 5);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(load_lockout_state().failed_attempts, 5u);
}

TEST(Unlock, MetadataAndFileErrors) {
  Session s;
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(),
            "E_NOT_FOUND: no vault found. Please set up first");
  copy_template_into(s);
  const auto good = s.vault_json();
  // Both helpers edit a copy of the good metadata, so each case carries exactly one change.
  auto without = [&](const char* member) {
    auto j = good;
    j.erase(member);
    return j;
  };
  auto with = [&](const char* member, nlohmann::json v) {
    auto j = good;
    j[member] = std::move(v);
    return j;
  };
  struct Case {
    nlohmann::json meta;
    std::string error;
  };
  // Checks that fail before the password is looked at.
  const Case cases[] = {
      {without("schema_version"), "E_VALIDATION: vault metadata corrupted"},
      {without("created_at"), "E_VALIDATION: vault metadata corrupted"},
      {with("schema_version", "1"), "E_VALIDATION: vault metadata corrupted"},
      {with("schema_version", -1), "E_VALIDATION: vault metadata corrupted"},
  };
  for (const auto& c : cases) {
    s.write_vault_json(c.meta);
    EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(), c.error) << c.meta.dump();
  }
  // A 15-byte salt with the right password: its own error, the counter untouched.
  write_file(s.dir() / "lockout.json", R"({"failed_attempts": 2, "locked_until": null})");
  // 30 hex digits decode to 15 bytes.
  s.write_vault_json(with("key_derivation_salt", std::string(30, 'a')));
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(), "E_VALIDATION: salt has invalid length");
  EXPECT_EQ(load_lockout_state().failed_attempts, 2u);
  // A wrong password is answered as such whatever the salt: the check comes first.
  EXPECT_EQ(s.call("unlock", args({{"password", "Falsches-Passwort-1"}})).error(), "E_AUTH: wrong master password");
  EXPECT_EQ(load_lockout_state().failed_attempts, 3u);

  // The right password resets the counter even when the database is gone.
  s.write_vault_json(with("an_unknown_member", 1));
  fs::remove(s.dir() / "brisel.db");
  const auto r = s.call("unlock", args({{"password", kPassword}}));
  // Only the beginning is compared; what follows the colon is left open.
  EXPECT_TRUE(r.error().starts_with("Datenbank-Datei fehlt: ")) << r.error();
  // The count falls from 3 to 0 although the call fails, so the reset comes before the database is
  // opened.
  EXPECT_EQ(load_lockout_state().failed_attempts, 0u);
  EXPECT_FALSE(s.is_open());
}

TEST(Unlock, TheFieldKeyComesFromTheSaltTheOpenedVaultHolds) {
  // The salt as stored, then as an unlock finds it: the field key is
  // derived from what the open vault holds, and a salt it cannot use keeps
  // its own error.
  struct Case {
    std::string sql;
    std::string error;  // empty: the unlock succeeds
  };
  const std::string other_salt(32, 'a');
  // The first two salts can't be decoded to the right length. The third is well formed but gives
  // another key, and a deleted salt is refused too instead of being replaced by a new one. The
  // last update changes nothing and shows that the steps around it don't cause the errors.
  const Case cases[] = {
      {"UPDATE settings SET value = 'not hex at all' WHERE key = 'field_key_salt'",
       "E_VALIDATION: invalid field key salt"},
      {"UPDATE settings SET value = '" + std::string(30, 'a') + "' WHERE key = 'field_key_salt'",
       "E_VALIDATION: field key salt has invalid length"},
      {"UPDATE settings SET value = '" + other_salt + "' WHERE key = 'field_key_salt'",
       std::string(db::kFieldKeyRefusal)},
      {"DELETE FROM settings WHERE key = 'field_key_salt'", std::string(db::kFieldKeyRefusal)},
      {"UPDATE settings SET value = value WHERE key = 'field_key_salt'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Session s;
    copy_template_into(s);
    ASSERT_EQ(*s.call("unlock", args({{"password", kPassword}})), Json(nullptr));
    // A copy is needed because lock empties the member, and the last case compares the new key
    // with this one.
    const auto field_key = **s.app.field_key.lock();
    ASSERT_TRUE(field_key.has_value());
    exec_ok(s.conn(), c.sql);
    ASSERT_TRUE(s.call("lock"));
    const auto r = s.call("unlock", args({{"password", kPassword}}));
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
    // A refused field key must also leave the vault closed, although the password was right and
    // the database had been opened to read the salt.
    EXPECT_EQ(s.is_open(), c.error.empty());
    if (c.error.empty()) {
      EXPECT_TRUE((**s.app.field_key.lock())->equals(*field_key));
    }
  }
}

TEST(Unlock, SecondFactorParksTheVault) {
  Session s;
  copy_template_into(s);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  // The second factor is recorded inside the vault, so unlock learns of it only after the password
  // has opened the database.
  test::exec_ok(s.conn(), "INSERT INTO two_factor_auth (id, method, is_enabled) VALUES ('t1', 'totp', 1)");
  ASSERT_TRUE(s.call("lock"));

  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(), "2FA_REQUIRED");
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.has_field_key());
  ASSERT_TRUE(s.has_pending());
  {
    // The guard holds the lock until the block ends. It has to be gone before the next unlock,
    // which works on the same member.
    auto p = *s.app.pending_unlock.lock();
    EXPECT_EQ((*p)->vault_dir, s.dir());
    // Only the lock row of the earlier session: the parked unlock wrote none.
    EXPECT_EQ(count((*p)->conn, "SELECT COUNT(*) FROM audit_log WHERE action = 'login'"), 1);
  }
  // Asking again repeats the demand for the second factor and must still leave an unlock parked.
  EXPECT_EQ(s.call("unlock", args({{"password", kPassword}})).error(), "2FA_REQUIRED");
  {
    auto p = *s.app.pending_unlock.lock();
    EXPECT_TRUE((*p).has_value());
  }

}

TEST(Lock, EmptiesTheSessionAndWipesTheKeys) {
  Session s;
  {
    TempDir logs;
    logging::setup_logging(logs.path());
    StderrCapture log;
    // Locking without an open vault succeeds: the audit row can't be written, which is only logged
    // as a warning.
    EXPECT_EQ(*s.call("lock"), Json(nullptr));
    EXPECT_NE(log.text().find("Audit log warning: E_AUTH: database not open"), std::string::npos) << log.text();
    // Logging is reset inside the block, before the log folder it was set up with is destroyed.
    logging::reset_for_tests();
  }
  copy_template_into(s);
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  **s.app.recovery_db_key.lock() = core::random_key();
  // The addresses are taken now because the emptied members offer no way to the bytes after the
  // lock. The volatile reads keep the compiler from assuming the old contents.
  const volatile std::uint8_t* field = (**s.app.field_key.lock())->data();
  const volatile std::uint8_t* recovery = (**s.app.recovery_db_key.lock())->data();
  auto conn_of_session = &s.conn();
  ASSERT_EQ(rows(*conn_of_session, "SELECT 1").size(), 1u);
  ASSERT_EQ(*s.call("lock"), Json(nullptr));
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.has_field_key());
  // The recovery key and the vault folder belong to the session as well, so a new session member
  // needs its own step in lock.
  EXPECT_FALSE((**s.app.recovery_db_key.lock()).has_value());
  EXPECT_FALSE((**s.app.vault_dir.lock()).has_value());
  bool zero = true;
  for (int i = 0; i < 32; ++i) zero = zero && field[i] == 0 && recovery[i] == 0;
  EXPECT_TRUE(zero);

  // The lock row went into the vault before it was closed (the shared vault
  // brings the row of its own set-up).
  ASSERT_TRUE(s.call("unlock", args({{"password", kPassword}})));
  // Two rows are expected, one from the copied vault and one from the lock above; the call made
  // without a vault added none.
  EXPECT_EQ(rows(s.conn(), "SELECT action, entity_type, entity_id, entity_name, details FROM audit_log "
                           "WHERE action = 'lock'"),
            (std::vector<std::vector<std::string>>(2, {"lock", "auth", "", "Gesperrt", "<NULL>"})));

  // A poisoned member stops the routine there; the members before it are empty.
  s.app.recovery_db_key.poison_for_test();
  EXPECT_EQ(s.call("lock").error(), "poisoned lock: another task failed inside");
  // This fixes the order inside lock: the connection and the field key are cleared before the
  // recovery key is reached, so an error there can't leave them behind.
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.has_field_key());
}

TEST(Lock, WipesAParkedUnlock) {
  Session s;
  {
    auto key = core::random_key();
    // The parked state is built by hand, with its own connection and a copy of the key, so no
    // password or second factor is involved.
    PendingUnlock p{create_vault(s.dir() / "x.db", core::random_key()), key, s.dir()};
    **s.app.pending_unlock.lock() = std::move(p);
  }
  const volatile std::uint8_t* key = (**s.app.pending_unlock.lock())->field_key.data();
  // No vault is open here, yet lock has to go on to the parked unlock and clear it.
  ASSERT_EQ(*s.call("lock"), Json(nullptr));
  EXPECT_FALSE(s.has_pending());
  bool zero = true;
  // An empty member alone isn't enough: all 32 key bytes must read as zero.
  for (int i = 0; i < 32; ++i) zero = zero && key[i] == 0;
  EXPECT_TRUE(zero);
}

}  // namespace
}  // namespace brisel::test
