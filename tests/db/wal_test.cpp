// A vault's write-ahead log: it goes back into the file not inside a commit
// below the bound, at the caller's checkpoint_if_due once it is due, at once
// past the bound whatever the caller does, and entirely when the vault closes.
#include <string>

#include "db/test_vault.hpp"
#include "db/vault_reader.hpp"
#include "db/wal_checkpoint.hpp"

namespace brisel::test {
namespace {

fs::path wal_of(const fs::path& db) { return fs::path(db.string() + "-wal"); }

// One commit of `pages` rows of 3,000 random bytes: a page each in the log.
void commit_pages(db::Connection& c, int pages) {
  exec_ok(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(pages) +
                 ") INSERT INTO fill (v) SELECT randomblob(3000) FROM n");
}

// A vault with a table to fill, its log copied back and empty.
db::Connection fill_vault(const fs::path& p) {
  auto c = copy_of_new_vault(p);
  exec_ok(c, "CREATE TABLE fill (v BLOB); PRAGMA wal_checkpoint(TRUNCATE);");
  return c;
}

// The rows a copy of the main file alone holds: what a checkpoint put there.
std::int64_t rows_in_file_alone(const fs::path& db, const TempDir& scratch) {
  const fs::path copy = scratch / "alone.db";
  fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
  std::error_code ec;
  fs::remove(wal_of(copy), ec);
  auto c = open_vault(copy, shared_key());
  return count(c, "SELECT count(*) FROM fill");
}

TEST(WalCheckpoint, ADueLogWaitsForTheCallerAndGoesBackWhole) {
  TempDir dir, scratch;
  const auto path = dir / "brisel.db";
  auto c = fill_vault(path);

  // Past the engine's own threshold in two commits: neither copies anything back.
  commit_pages(c, 700);
  commit_pages(c, 700);
  EXPECT_GE(db::wal_frames_due(c), 1400);
  EXPECT_EQ(rows_in_file_alone(path, scratch), 0);

  db::checkpoint_if_due(c);
  EXPECT_EQ(db::wal_frames_due(c), 0);
  EXPECT_EQ(rows_in_file_alone(path, scratch), 1400);

  // Below the threshold the call does nothing.
  commit_pages(c, 50);
  const int small = db::wal_frames_due(c);
  EXPECT_GT(small, 0);
  EXPECT_LT(small, db::kCheckpointDueFrames);
  db::checkpoint_if_due(c);
  EXPECT_EQ(db::wal_frames_due(c), small);
  EXPECT_EQ(rows_in_file_alone(path, scratch), 1400);
}

TEST(WalCheckpoint, ALogNobodyCheckpointsStaysWithinTheBound) {
  TempDir dir;
  const auto path = dir / "brisel.db";
  auto c = fill_vault(path);
  const auto page = count(c, "PRAGMA page_size");
  constexpr int kCommit = 300;
  // The log restarts after each checkpoint, so its file never grows past the
  // bound plus the commit that crossed it.
  const auto most = static_cast<std::uintmax_t>((db::kCheckpointInCommitFrames + kCommit + 10) * (page + 24) + 32);
  std::uintmax_t largest = 0;
  for (int i = 0; i < 30; ++i) {  // 9,000 pages: over twice the bound
    commit_pages(c, kCommit);
    ASSERT_LT(db::wal_frames_due(c), db::kCheckpointInCommitFrames) << "commit " << i;
    largest = std::max(largest, fs::file_size(wal_of(path)));
  }
  EXPECT_GT(largest, static_cast<std::uintmax_t>(db::kCheckpointInCommitFrames * page));
  EXPECT_LE(largest, most);
  EXPECT_EQ(count(c, "SELECT count(*) FROM fill"), 30 * kCommit);
}

TEST(WalCheckpoint, AReaderOnAnOlderSnapshotKeepsItDue) {
  TempDir dir, scratch;
  const auto path = dir / "brisel.db";
  auto c = fill_vault(path);
  commit_pages(c, 10);
  auto reader = db::open_read_connection(path, shared_key());
  ASSERT_TRUE(reader) << reader.error();
  exec_ok(*reader, "BEGIN");
  EXPECT_EQ(count(*reader, "SELECT count(*) FROM fill"), 10);  // holds this snapshot

  commit_pages(c, 1200);
  db::checkpoint_if_due(c);
  EXPECT_GE(db::wal_frames_due(c), 1210);  // the later frames could not go back

  exec_ok(*reader, "COMMIT");
  db::checkpoint_if_due(c);
  EXPECT_EQ(db::wal_frames_due(c), 0);
  EXPECT_EQ(rows_in_file_alone(path, scratch), 1210);
}

TEST(WalCheckpoint, ClosingTheVaultCopiesADueLogBackAndRemovesIt) {
  TempDir dir, scratch;
  const auto path = dir / "brisel.db";
  {
    auto c = fill_vault(path);
    commit_pages(c, 1500);
    ASSERT_GE(db::wal_frames_due(c), 1500);
    ASSERT_TRUE(fs::exists(wal_of(path)));
  }
  EXPECT_FALSE(fs::exists(wal_of(path)));
  EXPECT_EQ(rows_in_file_alone(path, scratch), 1500);
}

TEST(WalCheckpoint, AConnectionNotOpenedAsAVaultKeepsTheEngineRule) {
  TempDir dir;
  auto vault = fill_vault(dir / "brisel.db");
  auto reader = db::open_read_connection(dir / "brisel.db", shared_key());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(db::wal_frames_due(*reader), -1);
  db::checkpoint_if_due(*reader);  // nothing to do, nothing fails
  db::Connection none(nullptr);
  EXPECT_EQ(db::wal_frames_due(none), -1);
  db::checkpoint_if_due(none);
}

}  // namespace
}  // namespace brisel::test
