// The page cache of our own on real SQLCipher files: the vault's pages come
// from locked blocks, every page that leaves a cache is wiped, a closed vault
// leaves no block behind, and the engine's content survives every path that
// recycles, spills, moves, truncates or rolls back pages.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "db/page_cache.hpp"
#include "db/test_vault.hpp"

namespace brisel::test {
namespace {

// Whether the kernel lets this process lock a few blocks (root, or a generous
// limit); elsewhere a block that cannot be locked is used unlocked, logged.
bool may_lock_blocks() {
  rlimit lim{};
  return ::geteuid() == 0 || (::getrlimit(RLIMIT_MEMLOCK, &lim) == 0 && lim.rlim_cur == RLIM_INFINITY);
}

// A plain engine file (no key) with a tiny cache, so that a few hundred pages
// go through eviction, recycling and spilling.
db::Connection small_cache_file(const fs::path& p, const std::string& extra_pragmas) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  db::Connection c(h);
  EXPECT_TRUE(c.exec("PRAGMA cache_size = 12; " + extra_pragmas));
  return c;
}

// Rows 1..n with a 600-byte text that ends in the row's number.
constexpr const char* kFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
    "INSERT INTO t (k, v) SELECT i, printf('%0600d', i) FROM n";
constexpr const char* kCheck = "SELECT count(*) || ':' || sum(CAST(v AS INTEGER)) || ':' || sum(length(v)) FROM t";

std::string one_text(db::Connection& c, const std::string& sql) {
  const auto r = rows(c, sql);
  return r.empty() || r[0].empty() ? "<none>" : r[0][0];
}

TEST(PageCache, VaultPagesLiveInLockedBlocksAndLeaveWiped) {
  ASSERT_TRUE(db::page_cache_stats().installed);
  const auto before = db::page_cache_stats();
  TempDir dir;
  {
    auto conn = copy_of_new_vault(dir / "brisel.db");
    exec_ok(conn, "INSERT INTO tenants (id, name, notes) VALUES ('t1', 'Meier AG', printf('%02000d', 7))");
    EXPECT_EQ(count(conn, "SELECT length(notes) FROM tenants WHERE id = 't1'"), 2000);
    const auto open = db::page_cache_stats();
    EXPECT_GT(open.pages_in_use, before.pages_in_use);
    EXPECT_GE(open.blocks, 1u);
    if (may_lock_blocks()) {
      EXPECT_EQ(open.locked_blocks, open.blocks);
    }

    // Shrinking the cache evicts pages: each is wiped before it is free.
    exec_ok(conn, "PRAGMA cache_size = 10");
    EXPECT_GT(db::page_cache_stats().free_pages, 0u);
    EXPECT_TRUE(db::page_cache_free_pages_are_wiped());
  }
  // The vault closed: its pages are gone, and with no page left in the
  // process, so are the blocks.
  const auto closed = db::page_cache_stats();
  EXPECT_EQ(closed.pages_in_use, before.pages_in_use);
  if (before.pages_in_use == 0) {
    EXPECT_EQ(closed.blocks, 0u);
  }
  EXPECT_TRUE(db::page_cache_free_pages_are_wiped());
}

TEST(PageCache, ABlockPreparedAheadIsTakenWhenNeededAndLeavesWithTheVault) {
  const auto before = db::page_cache_stats();
  db::prepare_page_cache_growth();  // no page in use: nothing to prepare for
  EXPECT_EQ(db::page_cache_stats().spare_blocks, before.spare_blocks);
  TempDir dir;
  {
    auto conn = copy_of_new_vault(dir / "brisel.db");
    exec_ok(conn, "CREATE TABLE grow (v TEXT)");
    const auto open = db::page_cache_stats();
    ASSERT_EQ(open.spare_blocks, 0u);
    // A new vault's pages leave less than a block free: one block is
    // prepared, and only one however often it is asked for.
    db::prepare_page_cache_growth();
    db::prepare_page_cache_growth();
    const auto prepared = db::page_cache_stats();
    EXPECT_EQ(prepared.spare_blocks, 1u);
    EXPECT_EQ(prepared.blocks, open.blocks);
    EXPECT_EQ(prepared.pages_in_use, open.pages_in_use);

    // Two blocks' worth of new pages take it, and their content is whole.
    exec_ok(conn,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO grow (v) SELECT printf('%03000d', i) FROM n");
    const auto grown = db::page_cache_stats();
    EXPECT_EQ(grown.spare_blocks, 0u);
    EXPECT_GE(grown.blocks, open.blocks + 2);
    if (may_lock_blocks()) {
      EXPECT_EQ(grown.locked_blocks, grown.blocks);
    }
    EXPECT_EQ(count(conn, "SELECT count(*) FROM grow WHERE length(v) = 3000"), 1000);
    EXPECT_EQ(count(conn, "SELECT sum(CAST(v AS INTEGER)) FROM grow"), 500500);
    db::prepare_page_cache_growth();
  }
  // Closed: a block prepared and not taken goes with the others.
  const auto closed = db::page_cache_stats();
  if (before.pages_in_use == 0) {
    EXPECT_EQ(closed.blocks, 0u);
    EXPECT_EQ(closed.spare_blocks, 0u);
  }
  EXPECT_TRUE(db::page_cache_free_pages_are_wiped());
}

TEST(PageCache, ContentSurvivesRecyclingSpillingMovingAndTruncating) {
  TempDir dir;
  const std::string filled = "2000:2001000:1200000";
  {
    // auto_vacuum moves pages at commit (the cache renumbers them); a write
    // larger than the cache spills dirty pages before the commit.
    auto c = small_cache_file(dir / "plain.db", "PRAGMA auto_vacuum = FULL; PRAGMA journal_mode = WAL;");
    exec_ok(c, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t (v)");
    exec_ok(c, std::string("BEGIN; ") + kFill + "; COMMIT");
    EXPECT_EQ(one_text(c, kCheck), filled);

    // A rolled-back write and a rolled-back savepoint leave the pages as committed.
    exec_ok(c, "BEGIN; UPDATE t SET v = printf('%0600d', 0); DELETE FROM t WHERE k > 10; ROLLBACK");
    exec_ok(c, "SAVEPOINT s; DELETE FROM t WHERE k % 2 = 0; ROLLBACK TO s; RELEASE s");
    EXPECT_EQ(one_text(c, kCheck), filled);

    // Deleting most rows shrinks the file (pages moved, the cache truncated).
    const auto pages = count(c, "PRAGMA page_count");
    exec_ok(c, "DELETE FROM t WHERE k > 100");
    EXPECT_LT(count(c, "PRAGMA page_count"), pages / 4);
    EXPECT_EQ(one_text(c, kCheck), "100:5050:60000");
    exec_ok(c, std::string("DELETE FROM t; ") + kFill);
    exec_ok(c, "VACUUM");
    EXPECT_EQ(one_text(c, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one_text(c, kCheck), filled);

    // A table in memory lives only in its cache: none of its pages may be
    // evicted, however small the cache.
    exec_ok(c, "PRAGMA temp_store = MEMORY; CREATE TEMP TABLE m AS SELECT * FROM t");
    exec_ok(c, "PRAGMA cache_size = 10");
    EXPECT_EQ(one_text(c, "SELECT count(*) || ':' || sum(CAST(v AS INTEGER)) FROM m"), "2000:2001000");
  }
  // Read back from the file through a fresh cache.
  auto again = small_cache_file(dir / "plain.db", "");
  EXPECT_EQ(one_text(again, kCheck), filled);
  EXPECT_EQ(one_text(again, "PRAGMA integrity_check"), "ok");
}

TEST(PageCache, AVaultReadsBackThroughASmallCacheAfterReopening) {
  TempDir dir;
  {
    auto conn = copy_of_new_vault(dir / "brisel.db");
    exec_ok(conn, "PRAGMA cache_size = 12");
    exec_ok(conn, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
    exec_ok(conn, std::string("BEGIN; ") + kFill + "; COMMIT");
    exec_ok(conn, "DELETE FROM t WHERE k % 3 = 0");
    EXPECT_EQ(one_text(conn, "PRAGMA cipher_integrity_check"), "<none>");
  }
  auto conn = open_vault(dir / "brisel.db", shared_key());
  exec_ok(conn, "PRAGMA cache_size = 12");
  EXPECT_EQ(one_text(conn, kCheck), "1334:1334667:800400");
  EXPECT_EQ(one_text(conn, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace brisel::test
