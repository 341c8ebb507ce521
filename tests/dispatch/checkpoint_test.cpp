// What waits for a command's answer: the vault's write-ahead log goes back
// into the file after the answer and not inside the command, for
// synchronous and asynchronous commands alike; the lock's close leaves the
// file alone holding everything.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>

#include "commands/auth/session.hpp"
#include "db/test_vault.hpp"
#include "db/wal_checkpoint.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::test {
namespace {

struct VaultFixture {
  TempDir dir;
  TempDir scratch;
  AppState app;
  TimerState timers;
  SyncServerState sync;
  dispatch::Context ctx{app, timers, sync};

  VaultFixture() {
    auto c = copy_of_new_vault(path());
    exec_ok(c, "CREATE TABLE fill (v BLOB); PRAGMA wal_checkpoint(TRUNCATE);");
    EXPECT_TRUE(commands::install_session(app, std::move(c), core::random_key(), dir.path()));
  }
  fs::path path() const { return dir / "brisel.db"; }

  // The rows a copy of the main file alone holds: what checkpoints put there.
  std::int64_t rows_in_file_alone() {
    const fs::path copy = scratch / "alone.db";
    fs::copy_file(path(), copy, fs::copy_options::overwrite_existing);
    auto c = open_vault(copy, shared_key());
    return count(c, "SELECT count(*) FROM fill");
  }
  int frames_due() {
    auto db = app.db.lock();
    return db && **db ? db::wal_frames_due(***db) : -1;
  }
};

// A command writing 1,200 pages in one commit, as a large delete or import
// does; its answer notes what the log held when it was given.
Result<Json> fill_command(dispatch::Context& ctx) {
  BRISEL_TRY(auto db, ctx.app.db.lock());
  BRISEL_CHECK(
      (**db).exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                  "INSERT INTO fill (v) SELECT randomblob(3000) FROM n"));
  return Json(db::wal_frames_due(**db));
}

TEST(CheckpointAfterAnswer, EachCommandAnswersBeforeTheLogGoesBack) {
  for (const auto kind : {dispatch::Kind::Sync, dispatch::Kind::Async}) {
    SCOPED_TRACE(kind == dispatch::Kind::Sync ? "sync" : "async");
    VaultFixture fx;
    dispatch::Registry r;
    r.add("fill", kind,
          [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> { return fill_command(ctx); });
    r.freeze();
    dispatch::Dispatcher d(fx.ctx, r);
    std::promise<std::pair<int, std::int64_t>> answered;
    ASSERT_TRUE(d.invoke_handler({"fill", Json::object(), false, [&](Result<Answer> res) {
                                    // Nothing of the command's commit is in the file yet.
                                    const int due = res ? res->value().get<int>() : -1;
                                    answered.set_value({due, fx.rows_in_file_alone()});
                                  }}));
    const auto [due, rows_at_answer] = answered.get_future().get();
    d.wait_idle();
    EXPECT_GE(due, 1200);
    EXPECT_EQ(rows_at_answer, 0);
    EXPECT_EQ(fx.frames_due(), 0);
    EXPECT_EQ(fx.rows_in_file_alone(), 1200);
  }
}

TEST(CheckpointAfterAnswer, TheLockLeavesTheFileAloneHoldingEverything) {
  VaultFixture fx;
  {
    auto db = fx.app.db.lock();
    ASSERT_TRUE(db);
    exec_ok(***db,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
            "INSERT INTO fill (v) SELECT randomblob(3000) FROM n");
    ASSERT_GE(db::wal_frames_due(***db), 1500);  // due, and nobody has checkpointed
  }
  ASSERT_TRUE(commands::close_vault_session(fx.app));
  EXPECT_FALSE(fs::exists(fs::path(fx.path().string() + "-wal")));
  EXPECT_EQ(fx.rows_in_file_alone(), 1500);
}

}  // namespace
}  // namespace brisel::test
