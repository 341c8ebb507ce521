// A vault's write-ahead log: each frame reaches the file in one write and the
// log recovers whole; it goes back into the file not inside a commit below
// the bound, at the caller's checkpoint_if_due once it is due, at once past
// the bound whatever the caller does, and entirely when the vault closes.
#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <string>

#include "db/test_vault.hpp"
#include "db/vault_reader.hpp"
#include "db/wal_checkpoint.hpp"
#include "db/wal_writes.hpp"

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

// Counts the writes of the operating system layer while alive.
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
std::atomic<int> g_writes{0};
PwriteFn g_pwrite = nullptr;
ssize_t counting_pwrite(int fd, const void* data, size_t n, off_t at) {
  ++g_writes;
  return g_pwrite(fd, data, n, at);
}
class WriteCount {
 public:
  WriteCount() : vfs_(sqlite3_vfs_find(nullptr)) {
    g_pwrite = reinterpret_cast<PwriteFn>(vfs_->xGetSystemCall(vfs_, "pwrite"));
    EXPECT_NE(g_pwrite, nullptr);
    g_writes = 0;
    EXPECT_EQ(vfs_->xSetSystemCall(vfs_, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(counting_pwrite)), SQLITE_OK);
  }
  ~WriteCount() { vfs_->xSetSystemCall(vfs_, "pwrite", nullptr); }
  int writes() const { return g_writes; }

 private:
  sqlite3_vfs* vfs_;
};

// The file's rows, their total length and the sum of the numbers they spell.
std::string numbered_rows(db::Connection& c) {
  const auto r = rows(c,
                      "SELECT count(*) || ':' || sum(length(v)) || ':' || "
                      "sum(CASE typeof(v) WHEN 'text' THEN CAST(v AS INTEGER) END) FROM fill");
  return r.empty() || r[0].empty() ? "<none>" : r[0][0];
}

TEST(WalWrites, EachFrameIsOneWriteAndTheLogRecoversWhole) {
  ASSERT_NE(db::joined_wal_writes_vfs(), nullptr);
  TempDir dir, crashed;
  const auto path = dir / "brisel.db";
  auto c = fill_vault(path);
  {
    WriteCount count_writes;
    commit_pages(c, 500);
    EXPECT_GE(count_writes.writes(), 500);
    EXPECT_LE(count_writes.writes(), 520);  // the engine alone writes each frame in two
  }
  // Pages spilled from a small cache in the middle of a transaction are
  // written, read back and written again before the commit.
  exec_ok(c, "PRAGMA cache_size = 12");
  exec_ok(c,
          "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
          "INSERT INTO fill (v) SELECT printf('%03000d', i) FROM n; "
          "UPDATE fill SET v = printf('%03000d', CAST(v AS INTEGER) * 2) WHERE typeof(v) = 'text'; COMMIT;");
  const std::string want = numbered_rows(c);
  EXPECT_EQ(want, "900:" + std::to_string(500 * 3000 + 400 * 3000) + ":" + std::to_string(400 * 401));

  // The files as a crash would leave them, the log not yet copied back.
  ASSERT_GT(db::wal_frames_due(c), 900);
  for (const char* suffix : {"", "-wal"})
    fs::copy_file(path.string() + suffix, crashed.path() / (std::string("brisel.db") + suffix));
  auto recovered = open_vault(crashed / "brisel.db", shared_key());
  EXPECT_EQ(numbered_rows(recovered), want);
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
