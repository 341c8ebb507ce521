// The re-encryption itself, on a real vault file without the password
// change around it: every covered value, the snapshots, the salt and canary,
// the failures that stop it and the snapshot members that only get counted.
#include "commands/auth/reencrypt.hpp"

#include "commands/import/execute/execute.hpp"
#include "commands/import/history/history.hpp"

#include "db/field_key.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using commands::ReencryptInput;
using commands::reencrypt_all_fields;

// Carries neither table nor row key; the failing row is named in the log instead, which the
// failure test checks through `logged_key`.
constexpr std::string_view kDecryptFailed = "E_CRYPTO: re-encryption failed: decryption with old key failed";

// Each test gets a vault file of its own, two random keys and a fixed salt. Tests seal their data
// under `old_` and start the re-encryption, after which the values should open under `new_`.
class Reencrypt : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_logging();
    conn_.emplace(copy_of_new_vault(dir_ / "brisel.db"));
  }
  // Valid while `conn_` holds the connection; the import test moves it away, and from then on
  // neither this nor `run` may be called.
  db::Connection& c() { return *conn_; }

  // Runs the re-encryption in a transaction that is committed on success and
  // rolled back on failure, as the password change does.
  Status run() {
    exec_ok(c(), "BEGIN TRANSACTION");
    auto r = reencrypt_all_fields(ReencryptInput{c(), old_, new_, salt_});
    exec_ok(c(), r ? "COMMIT" : "ROLLBACK");
    return r;
  }
  // Every row of the covered tables, the snapshots and the settings as text.
  std::string content() {
    // Taken before and after a failed run to show that the rollback left nothing behind. ORDER BY
    // 1 fixes the row order, so equal contents give equal strings, and `settings` is included
    // because the salt is stored there.
    std::string out;
    for (const auto& [table, cols] : covered_columns()) {
      for (const auto& r : rows(c(), "SELECT * FROM " + table + " ORDER BY 1")) out += table + ":" + join(r, "|") + "\n";
    }
    for (const char* t : {"trash", "entity_versions", "settings"}) {
      for (const auto& r : rows(c(), std::string("SELECT * FROM ") + t + " ORDER BY 1")) out += join(r, "|") + "\n";
    }
    return out;
  }

  // Declared before `conn_`, so the connection is destroyed first and the directory after it.
  TempDir dir_;
  std::optional<db::Connection> conn_;
  core::Key32 old_ = core::random_key();
  core::Key32 new_ = core::random_key();
  // Fixed and not random, so that the first test can compare the stored salt with a literal hex
  // string.
  std::array<std::uint8_t, core::kSaltLen> salt_{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
};

TEST_F(Reencrypt, EveryValueSnapshotSaltAndCanaryMoveToTheNewKey) {
  // 1,201 credentials span three full pages and a short one.
  const Filled filled = Filler(c(), old_).fill(1201);
  // Written under the old key, so the Match for `new_` further down has to come from the run.
  ASSERT_TRUE(db::write_field_key_canary(c(), old_));
  StderrCapture log;
  ASSERT_TRUE(run());
  expect_moved(c(), filled, new_, old_);

  EXPECT_EQ(rows(c(), "SELECT value FROM settings WHERE key = 'field_key_salt'")[0][0],
            "0123456789abcdeffedcba9876543210");
  EXPECT_EQ(*db::check_field_key_canary(c(), new_), db::FieldKeyCanaryStatus::Match);
  EXPECT_EQ(*db::check_field_key_canary(c(), old_), db::FieldKeyCanaryStatus::Mismatch);

  // A rewritten snapshot is compact, sorted, with upper-case hex.
  const std::string text = rows(c(), "SELECT snapshot FROM entity_versions WHERE id = 'v-cred'")[0][0];
  // `version` wrote this snapshot with an indent of 2, so equality with its own compact dump shows
  // that the run rewrote it.
  EXPECT_EQ(text, nlohmann::json::parse(text).dump());
  const std::string hex = nlohmann::json::parse(text)["password_encrypted"];
  EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);
  // Equal plaintexts, fresh nonces.
  EXPECT_NE(rows(c(), "SELECT hex(password_encrypted) FROM credentials WHERE id = 'cred-100000'")[0][0],
            rows(c(), "SELECT hex(password_encrypted) FROM credentials WHERE id = 'cred-100002'")[0][0]);
  // The widget and the NULL snapshot must not be counted as failures, nor the empty and null
  // members.
  EXPECT_EQ(log.text().find("nicht re-encryptbar"), std::string::npos);
}

// Writes 1,200 bodies of 8,192 bytes, 9,830,400 bytes before the number added to each, then checks
// each row for its own text, so a row skipped or mixed up at a page border shows.
TEST_F(Reencrypt, PagesEndEarlyOnLargeRows) {
  // About 9.6 MB of message bodies: more than one page holds by bytes.
  exec_ok(c(), "INSERT INTO tenants (id, name) VALUES ('t', 'T')");
  exec_ok(c(), "INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk', 't', 'S')");
  const std::string body(8 * 1024, 'm');
  auto st = c().prepare("INSERT INTO ticket_messages (id, ticket_id, body_encrypted) VALUES (?1, 'tk', ?2)");
  ASSERT_TRUE(st);
  for (int i = 0; i < 1200; ++i) {
    st->reset();
    // Zero padding makes id order equal number order (m-00002 before m-00010), and the number at
    // the end of each body ties the text to its row.
    st->bind_all(fmt::format("m-{:05}", i), seal(body + std::to_string(i), old_));
    ASSERT_TRUE(st->run());
  }
  ASSERT_TRUE(run());
  int opened = 0;
  for (const auto& r : rows(c(), "SELECT id, hex(body_encrypted) FROM ticket_messages ORDER BY id")) {
    const auto plain = open_hex(r[1], new_);
    ASSERT_TRUE(plain) << r[0];
    EXPECT_EQ(*plain, body + std::to_string(std::stoi(r[0].substr(2))));
    ++opened;
  }
  // Without the count, the loop would also pass on a table that had lost rows.
  EXPECT_EQ(opened, 1200);
}

// One bad row and the exact error it must cause. `name` also goes into the plaintext that must not
// reach the log.
struct Fatal {
  const char* name;
  const char* sql;  // ?1 is a value (or trash payload) sealed under another key
  std::string error;
  const char* logged_key;  // the row key the log names, or ""
};

// Fills one vault and tries the cases on it in turn: insert the bad row, take `content`, run,
// compare, delete the row. The deletion matters, because a bad row left behind could stop the next
// case with the wrong error.
TEST_F(Reencrypt, FailuresStopEverythingAndNameOnlyTableAndKey) {
  const std::vector<Fatal> cases = {
      {"value under another key", "INSERT INTO contracts (id, tenant_id, title, notes_encrypted) VALUES ('con-x', "
                                  "'t-all', 'X', ?1)",
       std::string(kDecryptFailed), "con-x"},
      {"empty blob", "INSERT INTO documents (id, tenant_id, title, content_encrypted) VALUES ('doc-x', 't-all', 'X', "
                     "x'')",
       std::string(kDecryptFailed), "doc-x"},
      {"text in an encrypted column", "INSERT INTO contracts (id, tenant_id, title, notes_encrypted) VALUES ('con-t', "
                                      "'t-all', 'X', 'klartext')",
       "E_DB: reading contracts failed: column notes_encrypted holds text, not a blob", ""},
      {"2FA row without secret", "INSERT INTO two_factor_auth (id, method) VALUES ('2fa-x', 'totp')",
       "E_DB: reading 2FA failed: column credential_data holds NULL, not a blob", ""},
      {"trash payload under another key", "INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) "
                                          "VALUES ('tr-x', 'tenant', 'x', ?1, datetime('now'))",
       "E_CRYPTO: trash decryption failed (wrong key?)", ""},
  };
  Filler(c(), old_).fill();
  ASSERT_TRUE(db::write_field_key_canary(c(), old_));
  // A third key, so the value opens under neither the old key nor the new one.
  const core::Key32 other = core::random_key();
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    auto case_row = db::Savepoint::begin(c(), "case_row");
    ASSERT_TRUE(case_row) << case_row.error();
    auto st = c().prepare(fc.sql);
    ASSERT_TRUE(st) << st.error();
    const std::string secret = std::string("geheim-") + fc.name;
    // The trash statement is tested for first because its SQL contains ?1 too, and it needs an
    // encrypted payload where the columns need a sealed value. Cases without ?1 bind nothing.
    if (std::string_view(fc.sql).find("INTO trash") != std::string_view::npos) {
      st->bind(1, *commands::encrypt_trash_payload("{}", other));
    } else if (std::string_view(fc.sql).find("?1") != std::string_view::npos) {
      st->bind(1, seal(secret, other));
    }
    ASSERT_TRUE(st->run());
    // Must be committed before `run`, whose BEGIN SQLite refuses while a transaction is open.
    ASSERT_TRUE(case_row->commit());
    // Taken with the bad row already in, so equality after the run means that this row too is as
    // it was.
    const std::string before = content();

    StderrCapture log;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fc.error);
    EXPECT_EQ(content(), before);
    if (*fc.logged_key) {
      EXPECT_NE(log.text().find(fc.logged_key), std::string::npos) << log.text();
    }
    EXPECT_EQ(log.text().find("geheim"), std::string::npos);
    // Take the bad row out again for the next case.
    exec_ok(c(), "DELETE FROM contracts WHERE id IN ('con-x', 'con-t'); DELETE FROM documents WHERE id = 'doc-x';"
                 "DELETE FROM two_factor_auth WHERE id = '2fa-x';"
                 "DELETE FROM trash WHERE id = 'tr-x'");
  }
  // With the bad rows gone the same vault goes through, so the failed runs left nothing that would
  // stop a later one.
  ASSERT_TRUE(run());
}

// Shows the two rules for snapshots side by side: a trash entry is rewritten with what opened and
// keeps the rest, while a version snapshot is rewritten whole or not at all.
TEST_F(Reencrypt, SnapshotMembersThatDoNotOpenAreCountedNotFatal) {
  const core::Key32 other = core::random_key();
  // Trash: two members open, one does not; the entry is still rewritten.
  const std::string snap = nlohmann::json{{"a_encrypted", seal_hex("A", old_)},
                                          {"deep", {{{"contact_email_encrypted", seal_hex("E", old_)}}}},
                                          {"z_encrypted", seal_hex("Z", other)},
                                          {"notes_encrypted", ""}}
                               .dump();
  // The log must count 1 for this entry: `z_encrypted` does not open, and the empty
  // `notes_encrypted` is no failure.
  ASSERT_TRUE(c().execute("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES ('tr-p', "
                          "'tenant', 'x', ?1, datetime('now'))",
                          *commands::encrypt_trash_payload(snap, old_)));
  // Versions: one credential with a member that does not open stays whole;
  // one that opens is rewritten.
  const std::string bad = nlohmann::json{{"password_encrypted", seal_hex("P", old_)},
                                         {"notes_encrypted", seal_hex("N", other)}}
                              .dump();
  const std::string good = nlohmann::json{{"password_encrypted", seal_hex("P", old_)}}.dump();
  ASSERT_TRUE(c().execute("INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot) VALUES "
                          "('v-bad', 'credential', 'c', 1, ?1), ('v-good', 'credential', 'c', 2, ?2), "
                          "('v-array', 'credential', 'c', 3, '[1]')",
                          bad, good));
  StderrCapture log;
  ASSERT_TRUE(run());

  auto text = commands::decrypt_trash_payload(rows(c(), "SELECT entity_data FROM trash WHERE id = 'tr-p'")[0][0], new_);
  ASSERT_TRUE(text);
  const auto j = nlohmann::json::parse(*text);
  EXPECT_EQ(open_hex(j["a_encrypted"], new_), "A");
  EXPECT_EQ(open_hex(j["deep"][0]["contact_email_encrypted"], new_), "E");
  EXPECT_EQ(open_hex(j["z_encrypted"], other), "Z");  // left as it was
  EXPECT_NE(log.text().find("Trash-Reencrypt: Eintrag tr-p: 1 Feld(er) nicht umschluesselbar"), std::string::npos)
      << log.text();

  // Its password would open under the old key, yet stays sealed under it because the notes beside
  // it do not open.
  EXPECT_EQ(rows(c(), "SELECT snapshot FROM entity_versions WHERE id = 'v-bad'")[0][0], bad);
  const auto g = nlohmann::json::parse(rows(c(), "SELECT snapshot FROM entity_versions WHERE id = 'v-good'")[0][0]);
  EXPECT_EQ(open_hex(g["password_encrypted"], new_), "P");
  // The 2 are v-bad and v-array, whose '[1]' is valid JSON but no object; v-good is the 1 in the
  // next check.
  EXPECT_NE(log.text().find("Passwortwechsel: 2 Versions-Snapshot(s) nicht re-encryptbar"), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("(1 umgeschluesselt)"), std::string::npos);
}

// An import adds no sealed column of its own: its secrets land in the covered
// columns, and an undone import's records in ordinary trash payloads.
TEST_F(Reencrypt, ImportedRecordsAndUndoneImportsMoveToTheNewKey) {
  AppState app;
  **app.db.lock() = std::make_unique<db::Connection>(std::move(*conn_));
  // The connection now belongs to `app`, so the transaction is opened by hand below and not
  // through `run`.
  conn_.reset();
  **app.field_key.lock() = old_;
  imports::LoadedImport file;
  file.file_name = "zugaenge.csv";
  file.format = "csv";
  imports::PreparedSheet sheet;
  sheet.name = "Sheet1";
  sheet.headers = {"Name", "Benutzer", "Passwort"};
  sheet.rows = {{"Router", "admin", "pw-kept"}};
  file.sheets = {sheet};
  const std::vector<imports::SheetMappingInput> mappings = {
      {"Sheet1", {{"Name", "Title", 1.0f}, {"Benutzer", "Username", 1.0f}, {"Passwort", "Password", 1.0f}}}};
  imports::ImportOptions kept{std::nullopt, std::string("Kunde"), "new", std::nullopt, false, "imp-kept"};
  ASSERT_TRUE(imports::import_execute_loaded(app, file, mappings, kept));
  // Same sheet and mappings with another row, imported under an id of its own, so that the undo
  // takes back this import and leaves imp-kept in place.
  file.sheets[0].rows = {{"Mail", "max", "pw-undone"}};
  imports::ImportOptions undone{std::nullopt, std::string("Andere"), "new", std::nullopt, false, "imp-undone"};
  ASSERT_TRUE(imports::import_execute_loaded(app, file, mappings, undone));
  ASSERT_TRUE(imports::import_undo(app, "imp-undone"));

  db::Connection& conn = ***app.db.lock();
  exec_ok(conn, "BEGIN TRANSACTION");
  ASSERT_TRUE(reencrypt_all_fields(ReencryptInput{conn, old_, new_, salt_}));
  exec_ok(conn, "COMMIT");

  const auto kept_row = rows(conn, "SELECT hex(password_encrypted) FROM credentials WHERE import_id = 'imp-kept'");
  ASSERT_EQ(kept_row.size(), 1u);
  EXPECT_EQ(open_hex(kept_row[0][0], new_), "pw-kept");
  const auto trash = rows(conn, "SELECT entity_type, entity_data FROM trash ORDER BY entity_type");
  // Both entries left by the undo must open under the new key; the credential is opened one layer
  // further, down to its password.
  ASSERT_EQ(trash.size(), 2u);
  for (const auto& t : trash) {
    auto snapshot = commands::decrypt_trash_payload(t[1], new_);
    ASSERT_TRUE(snapshot) << t[0] << ": " << snapshot.error();
    if (t[0] == "credential") {
      EXPECT_EQ(open_hex(nlohmann::json::parse(*snapshot)["password_encrypted"], new_), "pw-undone");
    }
  }
}

}  // namespace
}  // namespace brisel::test
