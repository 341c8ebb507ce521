/*
 * Sends requests through a Dispatcher as a command name, JSON arguments and an answer callback,
 * and checks what comes back. The tests on lookup, arguments, order and exceptions fill a Registry
 * of their own, freeze it and then build the Dispatcher over it; the list tests compare the
 * product's registry with command_names.tsv. call turns the callback into a blocking result, while
 * the tests on order and answer counts pass their own callbacks and wait with wait_idle. The
 * remaining tests call the vault key guards and the error texts directly, without a dispatcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "support/build_paths.hpp"

using brisel::Answer;
using brisel::Json;
using brisel::Result;
namespace dispatch = brisel::dispatch;

namespace {

struct NamedCommand {
  std::string name;
  dispatch::Kind kind;
  int subsystem;
};

// Reads name, kind and number split on whitespace, skipping blank lines and those starting with #.
// A kind other than the exact word async counts as Sync. A file that cannot be opened gives an
// empty list, which the size check in the first test turns into a failure.
std::vector<NamedCommand> product_command_list() {
  std::ifstream in(::brisel::test::project_dir() / "src/dispatch/command_names.tsv");
  std::vector<NamedCommand> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string name, kind;
    int sub = 0;
    ls >> name >> kind >> sub;
    out.push_back({name, kind == "async" ? dispatch::Kind::Async : dispatch::Kind::Sync, sub});
  }
  return out;
}

// Members are initialised in the order they are declared, so the three states must stand before
// the ctx built from them.
struct Fixture {
  brisel::AppState app;
  brisel::TimerState timers;
  brisel::SyncServerState sync;
  dispatch::Context ctx{app, timers, sync};
};

// Sends one request and waits for its single answer.
Result<Json> call(dispatch::Dispatcher& d, const std::string& cmd, Json payload = Json::object()) {
  // The callback keeps its own share of the promise: f.get() may return while set_value is still
  // finishing on another thread, and a promise on this stack could be destroyed under it.
  auto p = std::make_shared<std::promise<Result<Json>>>();
  auto f = p->get_future();
  dispatch::Request req{cmd, std::move(payload), false,
                        [p](Result<Answer> r) { p->set_value(brisel::answered_value(std::move(r))); }};
  // False means the name is not registered. The error is then made here and the future is not
  // waited on.
  if (!d.invoke_handler(std::move(req))) return brisel::fail(dispatch::not_found_text(cmd));
  return f.get();
}

TEST(CommandList, HasAllNamesOnceWithTheirKindsAndLengths) {
  const auto list = product_command_list();
  ASSERT_EQ(list.size(), 335u);
  std::map<std::string, int> seen;
  int async = 0;
  std::set<std::size_t> lengths;
  for (const auto& c : list) {
    ++seen[c.name];
    if (c.kind == dispatch::Kind::Async) ++async;
    lengths.insert(c.name.size());
  }
  // A name listed twice would leave seen at 334 while the list still has 335 entries.
  EXPECT_EQ(seen.size(), 335u);
  EXPECT_EQ(async, 20);
  // Distinct name lengths, from lock with 4 to update_dependency_vulnerability_status with 38. The
  // sets must be equal, so a length in one of the gaps, such as 5 or 32, fails too.
  const std::set<std::size_t> want = {4,  6,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                      21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 34, 36, 38};
  EXPECT_EQ(lengths, want);
}

TEST(CommandRegister, EveryRegisteredCommandIsAProductCommandOfTheRightKind) {
  std::map<std::string, dispatch::Kind> kinds;
  for (const auto& c : product_command_list()) kinds[c.name] = c.kind;
  const auto& entries = dispatch::command_registry().entries();
  for (const auto& e : entries) {
    auto it = kinds.find(e.name);
    // ASSERT and not EXPECT, because the next line would dereference the end iterator.
    ASSERT_NE(it, kinds.end()) << e.name << " is not a command of the product";
    EXPECT_EQ(it->second, e.kind) << e.name;
  }
  // Every command of the product is built: a name of the list that nobody
  // registers is a command the window would call and get "not found".
  std::set<std::string> registered;
  for (const auto& e : entries) registered.insert(e.name);
  std::vector<std::string> missing;
  for (const auto& [name, kind] : kinds) {
    if (!registered.contains(name)) missing.push_back(name);
  }
  // Comparing with an empty list instead of a size makes a failure print the missing names.
  EXPECT_EQ(missing, std::vector<std::string>{}) << "listed commands that are not registered";
}

// Lookup over a register holding every product name, so exactness is
// checked against the neighbours that really exist (get_tenant/get_tenants).
TEST(Dispatcher, LookupIsExact) {
  dispatch::Registry r;
  for (const auto& c : product_command_list()) {
    // The body answers with the name it was registered under, which tells which entry the lookup
    // picked. The name is copied because the list it comes from is gone before the calls below.
    r.add(c.name, dispatch::Kind::Sync, [name = c.name](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
      return Json(name);
    });
  }
  r.freeze();
  Fixture fx;
  dispatch::Dispatcher d(fx.ctx, r);
  // Near misses of real names: other case, a trailing space, a letter too few or too many, and
  // nothing at all. A lookup that trims, folds case or matches prefixes would answer some of them.
  for (const char* miss : {"Lock", "LOCK", "lock ", "loc", "abc", "update_dependency_vulnerability_statusx", "", "get_tenantss"}) {
    EXPECT_EQ(call(d, miss).error(), dispatch::not_found_text(miss)) << miss;
  }
  EXPECT_EQ(*call(d, "lock"), Json("lock"));
  EXPECT_EQ(*call(d, "get_tenant"), Json("get_tenant"));
  EXPECT_EQ(*call(d, "get_tenants"), Json("get_tenants"));
  EXPECT_EQ(*call(d, "update_dependency_vulnerability_status"), Json("update_dependency_vulnerability_status"));
  EXPECT_EQ(dispatch::not_found_text("loc"), "Command loc not found");
}

TEST(Dispatcher, ArgumentErrorsStopBeforeTheBody) {
  dispatch::Registry r;
  std::atomic<int> runs{0};
  r.sync("get_tenant", [&](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    // A missing id leaves the body here, before runs is raised, so a count of 0 shows that nothing
    // past the argument was reached.
    BRISEL_TRY(auto id, a.text("id"));
    ++runs;
    return Json(id);
  });
  r.freeze();
  Fixture fx;
  dispatch::Dispatcher d(fx.ctx, r);
  EXPECT_EQ(call(d, "get_tenant").error(),
            "invalid args `id` for command `get_tenant`: command get_tenant missing required key id");
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(*call(d, "get_tenant", Json::parse(R"({"id":"t1","extra":1})")), Json("t1"));
}

TEST(Dispatcher, AsyncStartedFirstMayAnswerAfterALaterSyncCommand) {
  dispatch::Registry r;
  // The async body waits on this until the test has seen the sync answer, so the order does not
  // depend on timing.
  std::promise<void> release;
  auto released = release.get_future().share();
  r.async("unlock", [released](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    released.wait();
    return Json("async");
  });
  r.sync("lock", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> { return Json("sync"); });
  r.freeze();
  Fixture fx;
  dispatch::Dispatcher d(fx.ctx, r);

  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](Result<Answer> res) {
    std::lock_guard<std::mutex> g(mu);
    order.push_back(res->value().get<std::string>());
  };
  ASSERT_TRUE(d.invoke_handler({"unlock", Json::object(), false, record}));
  ASSERT_TRUE(d.invoke_handler({"lock", Json::object(), false, record}));
  {
    // record takes the same mutex, so this guard has to be gone before wait_idle, or the async
    // answer could not be stored.
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(order, std::vector<std::string>{"sync"});  // sync answered before invoke_handler returned
  }
  release.set_value();
  d.wait_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "async"}));
}

TEST(Dispatcher, EveryRequestIsAnsweredExactlyOnceEvenWhenTheBodyThrows) {
  dispatch::Registry r;
  r.sync("lock", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    throw std::runtime_error("boom");
  });
  r.async("unlock", [](dispatch::Context&, const dispatch::ArgReader&) -> Result<Json> {
    throw std::runtime_error("async boom");
  });
  r.freeze();
  Fixture fx;
  dispatch::Dispatcher d(fx.ctx, r);
  std::atomic<int> answers{0};
  // Sized beforehand, and each callback writes its own element, so two threads do not touch the
  // same string.
  std::vector<std::string> texts(2);
  d.invoke_handler({"lock", Json::object(), false, [&](Result<Answer> res) {
                      texts[0] = res.error();
                      ++answers;
                    }});
  d.invoke_handler({"unlock", Json::object(), false, [&](Result<Answer> res) {
                      texts[1] = res.error();
                      ++answers;
                    }});
  d.wait_idle();
  // A lost answer would leave 1 here, a second answer to either request would make it 3.
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(texts[0], "E_INTERNAL: boom");
  EXPECT_EQ(texts[1], "E_INTERNAL: async boom");
}

TEST(Dispatcher, PoisonedMemberAnswersThePoisonTextWhileOthersWork) {
  Fixture fx;
  auto key = brisel::require_field_key(fx.app);
  EXPECT_EQ(key.error(), "E_AUTH: vault locked");
  EXPECT_EQ(key.error().size(), 20u);
  EXPECT_EQ(brisel::require_field_key_typed(fx.app).error().text(), "E_AUTH: vault locked");
  // a task that throws while holding field_key poisons it
  try {
    // The exception destroys this guard while unwinding, and that is what poisons the member.
    auto g = fx.app.field_key.lock();
    throw std::runtime_error("fail inside");
  } catch (const std::runtime_error&) {
  }
  // The key is still unset, yet the text is no longer the one for a locked vault: poison is
  // reported first.
  EXPECT_EQ(brisel::require_field_key(fx.app).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(brisel::require_field_key_typed(fx.app).error().text(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(fx.app.db.lock().has_value());
}

TEST(Guards, KeyChangeIsAConflictAlsoAfterLocking) {
  Fixture fx;
  brisel::core::Key32 k;
  // The two keys differ in their last byte alone, 1 against 2, so a comparison that stops early
  // would take them for equal.
  k.data()[31] = 1;
  {
    auto g = fx.app.field_key.lock();
    **g = k;
  }
  EXPECT_TRUE(brisel::ensure_vault_key_unchanged(fx.app, k));
  brisel::core::Key32 other = k;
  other.data()[31] = 2;
  const std::string conflict = "E_CONFLICT: master password changed while this operation was pending \xE2\x80\x94 please retry";
  EXPECT_EQ(brisel::ensure_vault_key_unchanged(fx.app, other).error(), conflict);
  {
    // With no key set the guard answers the same conflict, not that the vault is locked.
    auto g = fx.app.field_key.lock();
    (**g).reset();
  }
  EXPECT_EQ(brisel::ensure_vault_key_unchanged(fx.app, k).error(), conflict);
}

TEST(AppError, TextsCarryTheirCode) {
  using brisel::AppError;
  EXPECT_EQ(AppError::db("disk I/O error").text(), "E_DB: disk I/O error");
  EXPECT_EQ(AppError::not_found("tenant").text(), "E_NOT_FOUND: tenant");
  // other puts no code in front, so the text comes out as given.
  EXPECT_EQ(AppError::other("poisoned lock: another task failed inside").text(), "poisoned lock: another task failed inside");
}

}  // namespace
