// The vault connection's read-only sibling on a real SQLCipher file: it sees
// what the vault connection committed, writes nothing, and goes with the
// vault connection, also while a read runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "db/test_vault.hpp"
#include "db/vault_reader.hpp"
#include "errors.hpp"

namespace brisel::test {
namespace {

using db::Connection;

class VaultReader : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "brisel.db"; }
  // The first column of the first row through the reader of `conn`, or the error.
  static Result<std::string> read_text(Connection& conn, const std::string& sql) {
    auto reader = db::vault_reader_of(conn);
    if (!reader) return fail("no reader");
    std::string out;
    auto done = reader->read([&](Connection& c) -> Status {
      BRISEL_TRY(auto st, c.prepare(sql));
      BRISEL_TRY(bool row, st.step());
      if (row) out = st.column_text(0).value_or("NULL");
      return {};
    });
    if (!done) return fail("reader not opened");
    if (!*done) return fail(done->error());
    return out;
  }
  void interrupted_read(const fs::path& file, std::chrono::milliseconds before_the_statement);
  TempDir dir_;
};

TEST_F(VaultReader, ReadsWhatTheVaultConnectionCommittedAndWritesNothing) {
  auto conn = copy_of_new_vault(path());
  exec_ok(conn, "INSERT INTO tenants (id, name) VALUES ('t1', 'Meier AG')");
  EXPECT_EQ(read_text(conn, "SELECT name FROM tenants WHERE id = 't1'").value_or("?"), "Meier AG");

  // A transaction of the vault connection stays its own until committed.
  exec_ok(conn, "BEGIN");
  exec_ok(conn, "UPDATE tenants SET name = 'Schulz KG' WHERE id = 't1'");
  EXPECT_EQ(read_text(conn, "SELECT name FROM tenants WHERE id = 't1'").value_or("?"), "Meier AG");
  exec_ok(conn, "COMMIT");
  EXPECT_EQ(read_text(conn, "SELECT name FROM tenants WHERE id = 't1'").value_or("?"), "Schulz KG");

  for (const char* write : {"INSERT INTO tenants (id, name) VALUES ('t2', 'x')", "DELETE FROM tenants",
                            "CREATE TABLE extra (a)", "PRAGMA user_version = 99"}) {
    SCOPED_TRACE(write);
    auto r = read_text(conn, write);
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(count(conn, "SELECT count(*) FROM tenants"), 1);
  EXPECT_NE(count(conn, "PRAGMA user_version"), 99);
}

TEST_F(VaultReader, ClosesWithTheVaultConnectionWhichStaysTheLastOne) {
  std::shared_ptr<db::VaultReader> reader;
  {
    auto conn = copy_of_new_vault(path());
    exec_ok(conn, "INSERT INTO tenants (id, name) VALUES ('t1', 'Meier AG')");
    ASSERT_TRUE(read_text(conn, "SELECT count(*) FROM tenants"));
    reader = db::vault_reader_of(conn);
    ASSERT_TRUE(reader);
  }
  // The vault connection closed last: the log is folded into the file and gone.
  EXPECT_FALSE(fs::exists(fs::path(path().string() + "-wal")));
  auto late = reader->read([](Connection&) -> Status { return {}; });
  ASSERT_TRUE(late);
  EXPECT_EQ(late->error(), kDbNotOpen);

  // Replacing the vault connection by move closes its reader too.
  auto conn = open_vault(path(), shared_key());
  auto first = db::vault_reader_of(conn);
  ASSERT_TRUE(read_text(conn, "SELECT 1"));
  conn = open_vault(path(), shared_key());
  auto gone = first->read([](Connection&) -> Status { return {}; });
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error(), kDbNotOpen);
  EXPECT_EQ(read_text(conn, "SELECT name FROM tenants").value_or("?"), "Meier AG");
}

TEST_F(VaultReader, AReadRunningWhileTheVaultClosesIsInterruptedAndNotAnswered) {
  // The close comes while the statement runs, or before the read has started
  // it (an interrupt then finds nothing running).
  for (auto before_the_statement : {std::chrono::milliseconds(0), std::chrono::milliseconds(200)}) {
    SCOPED_TRACE(before_the_statement.count());
    interrupted_read(dir_.path() / ("closing-" + std::to_string(before_the_statement.count()) + ".db"),
                     before_the_statement);
  }
}

void VaultReader::interrupted_read(const fs::path& file, std::chrono::milliseconds before_the_statement) {
  auto conn = std::make_unique<Connection>(copy_of_new_vault(file));
  auto reader = db::vault_reader_of(*conn);
  std::atomic<bool> started = false;
  bool finished_its_rows = false;
  auto running = std::async(std::launch::async, [&] {
    return reader->read([&](Connection& c) -> Status {
      started = true;
      std::this_thread::sleep_for(before_the_statement);
      // Many seconds of work unless interrupted.
      BRISEL_TRY(auto st, c.prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                    "WHERE i < 200000000) SELECT count(*) FROM n"));
      auto row = st.step();
      finished_its_rows = row.has_value();
      return {};
    });
  });
  while (!started) std::this_thread::yield();
  conn.reset();  // interrupts the read and waits for it
  auto answer = running.get();
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), kDbNotOpen);
  EXPECT_FALSE(finished_its_rows);
}

}  // namespace
}  // namespace brisel::test
