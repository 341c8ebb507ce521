// The host's threads for synchronous commands: the background reads run
// beside the command thread, each thread in arrival order.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "dispatch/sync_lanes.hpp"

using brisel::Json;
using brisel::Result;
namespace dispatch = brisel::dispatch;

namespace {

struct LanesFixture {
  brisel::AppState app;
  brisel::TimerState timers;
  brisel::SyncServerState sync;
  dispatch::Context ctx{app, timers, sync};
};

TEST(SyncLanes, ABackgroundReadHoldsUpNoCommandAndEachThreadKeepsArrivalOrder) {
  LanesFixture fx;
  std::promise<void> release_reads;
  // Both read bodies wait on this future until the test releases them. If they shared a thread
  // with the commands, the first get below would hang.
  std::shared_future<void> reads_may_go = release_reads.get_future().share();
  std::mutex mu;
  std::vector<std::string> ran;
  // The bodies run on different threads, so the list needs the mutex.
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    ran.push_back(what);
  };
  dispatch::Registry r;
  for (const char* name : {"get_expiry_calendar", "get_insights"}) {
    r.sync(name, [&, name = std::string(name)](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
      reads_may_go.wait();
      note(name);
      return Json(name);
    });
  }
  for (const char* name : {"get_tenants", "decrypt_password"}) {
    r.sync(name, [&, name = std::string(name)](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
      note(name);
      return Json(name);
    });
  }
  r.freeze();
  dispatch::Dispatcher d(fx.ctx, r, 1);

  std::vector<std::future<Result<Json>>> answers;
  // Declared after the dispatcher, the registry and the list, so it is destroyed before the
  // objects its threads work with.
  dispatch::SyncLanes lanes;
  auto post = [&](const std::string& cmd) {
    auto p = std::make_shared<std::promise<Result<Json>>>();
    answers.push_back(p->get_future());
    lanes.post(d, dispatch::Request{cmd, Json::object(), false, [p](Result<brisel::Answer> a) {
                                      p->set_value(brisel::answered_value(std::move(a)));
                                    }});
  };
  // The reads are posted in the opposite order to their registration, so the last check can tell
  // arrival order from registry order.
  for (const char* cmd : {"get_insights", "get_expiry_calendar", "get_tenants", "decrypt_password", "no_such"})
    post(cmd);

  // Both commands answer while the reads before them still wait.
  EXPECT_EQ(answers[2].get().value_or(Json()), "get_tenants");
  EXPECT_EQ(answers[3].get().value_or(Json()), "decrypt_password");
  // post returns nothing, so an unknown name too must be answered through the callback.
  auto missing = answers[4].get();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Command no_such not found");
  release_reads.set_value();
  EXPECT_EQ(answers[0].get().value_or(Json()), "get_insights");
  EXPECT_EQ(answers[1].get().value_or(Json()), "get_expiry_calendar");
  // Read without the mutex: a body notes its name before its answer is set, so after these four
  // answers nobody writes to ran.
  EXPECT_EQ(ran, (std::vector<std::string>{"get_tenants", "decrypt_password", "get_insights", "get_expiry_calendar"}));
}

TEST(SyncLanes, OnlyTheBackgroundReadsRunBesideAndTheyStaySynchronousCommands) {
  const auto& registry = dispatch::command_registry();
  for (const char* name : {"get_expiry_calendar", "get_insights"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(dispatch::runs_beside_commands(name));
    const auto* entry = registry.find(name);
    ASSERT_NE(entry, nullptr);
    // Running beside the commands does not make a read Async; its registered kind stays Sync.
    EXPECT_EQ(entry->kind, dispatch::Kind::Sync);
  }
  // Other calendar commands, a trailing space and the empty name must not match, so the test is on
  // the exact name.
  for (const char* name : {"get_tenants", "decrypt_password", "snooze_calendar_entry", "export_calendar_ics",
                           "get_snoozed_entries", "global_search", "get_expiry_calendar ", ""})
    EXPECT_FALSE(dispatch::runs_beside_commands(name)) << name;
}

}  // namespace
