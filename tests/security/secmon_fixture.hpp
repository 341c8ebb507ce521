#pragma once
// A fresh vault per test (a copy of one made per program under a random raw
// key), opened through the db layer and put straight into AppState, and the security-monitoring commands behind a
// real dispatcher. The anomaly check runs on a clock the test sets.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "commands/security/anomaly_detection.hpp"
#include "commands/security/investigation.hpp"
#include "commands/security/rbac.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

inline std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

class SecmonTest : public ::testing::Test {
 protected:
  SecmonTest() {
    commands::register_anomaly_detection_commands(registry_, [this] { return clock_; });
    commands::register_rbac_commands(registry_);
    commands::register_investigation_commands(registry_);
    registry_.freeze();
  }

  void SetUp() override {
    auto conn = copy_of_new_vault(dir_ / "brisel.db");
    **app_.db.lock() = std::make_unique<db::Connection>(std::move(conn));
    **app_.field_key.lock() = core::random_key();
  }

  Result<Json> call_on(dispatch::Dispatcher& d, const std::string& cmd, Json payload) {
    return call_through(d, cmd, std::move(payload));
  }
  Result<Json> call(const std::string& cmd, Json payload = Json::object()) {
    return call_on(dispatcher_, cmd, std::move(payload));
  }
  // The same through the product's own register (machine clock).
  Result<Json> call_product(const std::string& cmd, Json payload = Json::object()) {
    return call_on(product_, cmd, std::move(payload));
  }
  // The answer of a call that must succeed.
  Json ok(const std::string& cmd, Json payload = Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_TRUE(r) << cmd << ": " << r.error();
    return r ? *r : Json();
  }
  std::string error(const std::string& cmd, Json payload = Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_FALSE(r) << cmd << " succeeded: " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }

  db::Connection& conn() { return ***app_.db.lock(); }
  void close_vault() { (**app_.db.lock()).reset(); }
  std::int64_t audit_count(const std::string& action, const std::string& entity_type, const std::string& entity_id) {
    auto n = conn().query_int("SELECT COUNT(*) FROM audit_log WHERE action = ?1 AND entity_type = ?2 AND entity_id = ?3",
                              action, entity_type, entity_id);
    return n && *n ? **n : -1;
  }
  // The database's current UTC time as text.
  std::string db_now() { return rows(conn(), "SELECT datetime('now')")[0][0]; }

  commands::ClockReading clock_{"2026-03-10 12:00:00", 12 * 3600};
  TempDir dir_;
  AppState app_;
  TimerState timers_;
  SyncServerState sync_;
  dispatch::Context ctx_{app_, timers_, sync_};
  dispatch::Registry registry_;
  dispatch::Dispatcher dispatcher_{ctx_, registry_, 1};
  dispatch::Dispatcher product_{ctx_, dispatch::command_registry(), 1};
};

}  // namespace brisel::test
