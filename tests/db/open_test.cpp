// Opening and creating a vault file: the key check, damaged and missing
// files, and the connection helpers the rest of the back end uses.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/json_rows.hpp"
#include "test_vault.hpp"

namespace brisel::test {
namespace {

using db::DbError;

TEST(OpenVault, MissingFileIsReportedAndNotCreated) {
  TempDir dir;
  const auto path = dir / "brisel.db";
  // Any key will do, because the missing file is reported before a key could matter.
  auto r = db::open_vault_db(path, core::random_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbError::Kind::Message);
  EXPECT_EQ(r.error().text(),
            "Datenbank-Datei fehlt: " + path.string() + " \u2014 bitte ein Backup wiederherstellen");
  EXPECT_FALSE(fs::exists(path));
  // The folder must stay completely empty, so a leftover journal or a backup folder would fail
  // here as well.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OpenVault, WrongKeyAndForeignFilesAreTheWrongPassword) {
  TempDir dir;
  const auto vault = dir / "brisel.db";
  // The key is not kept, so the random keys tried below cannot be the right one.
  create_vault(vault, core::random_key());
  const auto text = dir / "notes.txt";
  write_file(text, std::string(8192, 'x') + "\nnot a database\n");
  const auto plain = dir / "plain.db";
  {
    // No key is set on this handle, so the result is a valid but unencrypted database.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(plain.c_str(), &h), SQLITE_OK);
    sqlite3_exec(h, "CREATE TABLE t (a); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  for (const auto& p : {vault, text, plain}) {
    SCOPED_TRACE(p.filename().string());
    auto r = db::open_vault_db(p, core::random_key());
    ASSERT_FALSE(r);
    // All three fail in the same way, since without the right key an encrypted vault cannot be
    // told from a file that is no vault at all.
    EXPECT_EQ(r.error().kind(), DbError::Kind::WrongPassword);
    EXPECT_EQ(r.error().text(), "Falsches Master-Passwort");
  }
}

TEST(OpenVault, EmptyFileIsDamagedAndStaysEmpty) {
  TempDir dir;
  const auto path = dir / "brisel.db";
  // SQLite takes a zero-byte file for a new, empty database that any key would open. It has to be
  // reported as damage, or a lost vault would look like a fresh one.
  write_file(path, "");
  auto r = db::open_vault_db(path, core::random_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbError::Kind::Message);
  EXPECT_EQ(r.error().text().rfind("Datenbank besch\u00e4digt: ", 0), 0u) << r.error().text();
  // Still zero bytes: the refused open wrote no header and ran no migration.
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_FALSE(fs::exists(dir / "brisel.db-wal"));
}

TEST(OpenVault, DamagedDataPageOpensWithAWarning) {
  TempDir dir;
  const auto path = dir / "brisel.db";
  const auto key = core::random_key();
  {
    auto c = create_vault(path, key);
    // hex() doubles the 200000 random bytes to 400000 characters, which spread over many pages.
    // The checkpoint then moves everything from the WAL into the main file, so the damage done
    // below cannot be hidden by a newer copy in the WAL.
    exec_ok(c, "INSERT INTO tenants (id, name) VALUES ('t', 'Kunde');"
               "INSERT INTO documents (id, tenant_id, title, content) VALUES ('d', 't', 'big', hex(randomblob(200000)));"
               "PRAGMA wal_checkpoint(TRUNCATE);");
  }
  {
    // The counter-check: without it, a warning printed on every open would also satisfy the test.
    StderrCapture log;
    auto c = open_vault(path, key);  // a healthy file: no warning
    EXPECT_EQ(log.text().find("cipher_integrity_check fehlgeschlagen"), std::string::npos) << log.text();
  }
  // Flip one byte in the last page (a page of the document's content).
  std::string bytes = read_file(path);
  // XOR with a non-zero value always changes the byte, and 100 bytes from the end is inside the
  // last page.
  bytes[bytes.size() - 100] ^= 0x5a;
  write_file(path, bytes);
  StderrCapture log;
  auto r = db::open_vault_db(path, key);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(log.text().find("cipher_integrity_check fehlgeschlagen, aber sqlite_master lesbar \u2014 m\u00f6gliche "
                            "DB-Korruption"),
            std::string::npos)
      << log.text();
  // The damage stays local: tables on other pages can still be read.
  EXPECT_EQ(count(*r, "SELECT COUNT(*) FROM tenants"), 1);
}

TEST(CreateVault, MakesTheFolderChainAndAcceptsKeysWithLeadingZeros) {
  TempDir dir;
  // None of the three folders exists yet, so the whole chain has to be created.
  const auto path = dir / "a" / "b" / "c" / "brisel.db";
  std::array<std::uint8_t, 32> raw{};
  raw[31] = 7;  // 31 leading zero bytes: the hex text must keep every digit
  const core::Key32 key{std::span<const std::uint8_t, 32>(raw)};
  // The returned connection is dropped at once, so the open below works from the file alone.
  create_vault(path, key);
  ASSERT_TRUE(fs::exists(path));
  auto c = open_vault(path, key);
  EXPECT_EQ(schema_version(c), 9);
  // Now the key differs in its last byte only, and that must be enough to be rejected.
  raw[31] = 0;
  auto wrong = db::open_vault_db(path, core::Key32{std::span<const std::uint8_t, 32>(raw)});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), DbError::Kind::WrongPassword);
}

TEST(CreateVault, UnwritableFolderIsAnIoError) {
  TempDir dir;
  // A regular file stands where a folder is needed, so creating the path fails whatever rights the
  // process has.
  write_file(dir / "file", "x");
  auto r = db::create_vault_db(dir / "file" / "sub" / "brisel.db", core::random_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbError::Kind::Io);
  EXPECT_EQ(r.error().text().rfind("IO-Fehler: ", 0), 0u) << r.error().text();
}

class ConnectionHelpers : public ::testing::Test {
 protected:
  TempDir dir_;
  // Each test gets its own copy, so tables and settings added by one are not seen by another.
  db::Connection c_ = copy_of_new_vault(dir_ / "brisel.db");
};

TEST_F(ConnectionHelpers, BindsEveryKindAndReadsItBack) {
  exec_ok(c_, "CREATE TABLE k (t TEXT, i INTEGER, r REAL, b BLOB, n TEXT)");
  const std::vector<std::uint8_t> blob = {0, 1, 2, 255};
  // Quotes and a DROP TABLE inside the value: bound as a parameter it stays data, and reading it
  // back unchanged proves that.
  const std::string tricky = "it's \"quoted\"; DROP TABLE k; --";
  // The values are picked to show losses: 1 << 40 does not fit into 32 bits, the blob holds a zero
  // byte and 255, and the empty optional must become NULL.
  ASSERT_TRUE(c_.execute("INSERT INTO k VALUES (?1, ?2, ?3, ?4, ?5)", tricky, std::int64_t{1} << 40, 2.5, blob,
                         std::optional<std::string>()));
  ASSERT_TRUE(c_.execute("INSERT INTO k (b) VALUES (?1)", std::vector<std::uint8_t>{}));
  auto st = c_.prepare("SELECT t, i, r, b, n FROM k ORDER BY rowid");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), tricky);
  EXPECT_EQ(st->column_int(1), std::int64_t{1} << 40);
  EXPECT_EQ(st->column_double(2), 2.5);
  EXPECT_EQ(st->column_blob(3), blob);
  EXPECT_EQ(st->column_type(4), db::ColumnType::Null);
  EXPECT_EQ(st->column_text(4), std::nullopt);
  EXPECT_EQ(st->column_index("r"), 2);
  // An unknown column name gives -1 and is not an error.
  EXPECT_EQ(st->column_index("missing"), -1);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_type(3), db::ColumnType::Blob);  // an empty blob is not NULL
  // The dereference matters: the step itself succeeded and reports that there are no more rows.
  EXPECT_FALSE(*st->step());
}

TEST_F(ConnectionHelpers, ErrorsAreTheEngineTexts) {
  auto p = c_.prepare("SELECT * FROM no_table");
  // SQLite resolves table names while preparing, so this error arrives before any step.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "no such table: no_table");
  auto bind = c_.prepare("SELECT ?1");
  ASSERT_TRUE(bind);
  bind->bind(2, "x");  // out of range: reported by the next step
  // Here the result itself is tested, without a dereference: it must be an error and not merely
  // the end of the rows.
  EXPECT_FALSE(bind->step());
  // A new vault already has a 'theme' setting, so the insert breaks the unique key.
  auto dup = c_.execute("INSERT INTO settings (key, value) VALUES ('theme', 'x')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: settings.key");
}

TEST_F(ConnectionHelpers, SavepointRollsBackUnlessCommitted) {
  {
    auto sp = db::Savepoint::begin(c_, "test_sp");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(c_.execute("INSERT INTO settings (key, value) VALUES ('a', '1')"));
  }
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM settings WHERE key = 'a'"), 0);
  // A savepoint outside a transaction opens one, and rolling back to it does not end it. The
  // destructor must therefore release it too, or the connection would stay in a transaction.
  EXPECT_FALSE(c_.in_transaction());
  {
    auto sp = db::Savepoint::begin(c_, "test_sp");
    ASSERT_TRUE(c_.execute("INSERT INTO settings (key, value) VALUES ('b', '1')"));
    ASSERT_TRUE(sp->commit());
  }
  // After commit the destructor must leave the work alone.
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM settings WHERE key = 'b'"), 1);
  {
    auto tx = db::Transaction::begin(c_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c_.execute("INSERT INTO settings (key, value) VALUES ('c', '1')"));
  }
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM settings WHERE key = 'c'"), 0);
  // The same rule for a full transaction: leaving the scope without a commit undoes the insert and
  // closes it.
  EXPECT_FALSE(c_.in_transaction());
}

TEST_F(ConnectionHelpers, JsonRowsSkipWhatDoesNotParse) {
  // The column has no declared type, so SQLite keeps each value as inserted and 7 stays an
  // integer.
  exec_ok(c_, "CREATE TABLE j (v)");
  exec_ok(c_, "INSERT INTO j VALUES ('null'), ('{'), (NULL), ('{\"a\":1}'), ('[2]'), (7)");
  auto st = c_.prepare("SELECT v AS json_data FROM j ORDER BY rowid");
  ASSERT_TRUE(st);
  const auto list = db::query_json_rows(*st);
  // Of the six values only the object and the array remain, in row order. The text 'null' is valid
  // JSON but is dropped as well, along with the broken text, the SQL NULL and the number.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(), "{\"a\":1}");
  EXPECT_EQ(list[1].dump(), "[2]");
  auto none = c_.prepare("SELECT v AS json_data FROM j WHERE v IS NULL OR v IN ('null', '{')");
  // Rows without a usable value give an empty list, not an error.
  EXPECT_TRUE(db::query_json_rows(*none).empty());
}

}  // namespace
}  // namespace brisel::test
