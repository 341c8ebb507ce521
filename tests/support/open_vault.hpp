#pragma once
// The common ground of the command tests: JSON arguments, calls through a
// real dispatcher, and a fresh vault per test (a copy of one made per program)
// installed in AppState with a random field key.
#include <gtest/gtest.h>

#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "app_state.hpp"
#include "db/test_vault.hpp"
#include "dispatch/dispatcher.hpp"
#include "json/answer_text.hpp"

namespace brisel::test {

inline Json args(std::initializer_list<std::pair<const char*, Json>> members) {
  Json j = Json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return j;
}

// One command through `d`, waiting for its answer.
inline Result<Json> call_through(dispatch::Dispatcher& d, const std::string& cmd, Json payload) {
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  dispatch::Request req{cmd, std::move(payload), false,
                        [&p](Result<Answer> r) { p.set_value(answered_value(std::move(r))); }};
  if (!d.invoke_handler(std::move(req))) return fail(dispatch::not_found_text(cmd));
  // An answer built as its text is read back as the page reads it.
  return f.get();
}

class OpenVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = copy_of_new_vault(db_path());
    **app_.db.lock() = std::make_unique<db::Connection>(std::move(conn));
    **app_.field_key.lock() = key_;
  }

  Result<Json> call(const std::string& cmd, Json payload = Json::object()) {
    return call_through(dispatcher_, cmd, std::move(payload));
  }
  // The answer of a call that must succeed.
  Json ok(const std::string& cmd, Json payload = Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_TRUE(r) << cmd << ": " << r.error();
    return r ? *r : Json();
  }
  // The error text of a call that must fail.
  std::string err(const std::string& cmd, Json payload = Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_FALSE(r) << cmd << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }

  fs::path db_path() const { return dir_ / "brisel.db"; }
  db::Connection& conn() { return ***app_.db.lock(); }
  void close_vault() { (**app_.db.lock()).reset(); }
  void drop_field_key() { (**app_.field_key.lock()).reset(); }
  void lock_vault() {
    close_vault();
    drop_field_key();
  }

  TempDir dir_;
  core::Key32 key_ = core::random_key();
  AppState app_;
  TimerState timers_;
  SyncServerState sync_;
  dispatch::Context ctx_{app_, timers_, sync_};
  dispatch::Dispatcher dispatcher_{ctx_, dispatch::command_registry(), 1};
};

}  // namespace brisel::test
