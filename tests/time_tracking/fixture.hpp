/*
 * Gives the timer and entry tests an open vault and a clock that stands still until a test moves
 * it. Each timer helper runs the real command on the shared app_ and timers_, so calls within one
 * test build on each other. Time passes between two calls only through advance() or by setting
 * now_, which makes durations exact.
 */
#pragma once
// A real vault with two tenants, a clock the test moves by hand, and the
// timer and entry commands called with that clock.
#include <chrono>
#include <string>

#include "commands/time_tracking/time_tracking.hpp"
#include "dates/rfc3339.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Takes only texts that parse, as the result is used unchecked.
inline TimePoint at(const char* text) { return *dates::parse_rfc3339(text); }

class TimeTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    ensure_logging();
    OpenVaultTest::SetUp();
    // One tenant has a default rate and one has none, so both fallbacks can be tested.
    exec_ok(conn(),
            "INSERT INTO tenants (id, name, default_hourly_rate) VALUES ('t1', 'Muster GmbH', 80.0), "
            "('t2', 'Andere AG', NULL)");
  }

  // Reads now_ at each call, so a later advance() shows through.
  commands::TimerClock clock() {
    return [this] { return now_; };
  }
  void advance(std::chrono::nanoseconds d) { now_ += d; }

  Json start(Json input = Json::object()) {
    auto r = commands::start_timer(app_, timers_, input, clock());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  Result<Json> pause(const std::string& id) { return commands::pause_timer(app_, timers_, id, clock()); }
  Result<Json> resume(const std::string& id) { return commands::resume_timer(app_, timers_, id, clock()); }
  Result<Json> stop(Json input) { return commands::stop_timer(app_, timers_, input, clock()); }
  Json all() { return *commands::get_all_timers(timers_, clock()); }
  Json status() { return *commands::get_timer_status(timers_, clock()); }
  Result<Json> restore() { return commands::restore_timers(app_, timers_, clock()); }

  // The stored list, or "<none>" without a row.
  std::string stored() { return one("SELECT value FROM settings WHERE key = 'active_timers'"); }
  // Gives the first column of the first row, which suits queries for a single value.
  std::string one(const std::string& sql) {
    auto r = rows(conn(), sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
  void store(const std::string& list) {
    auto st = conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_timers', ?1)", list);
    ASSERT_TRUE(st) << st.error();
  }

  TimePoint now_ = at("2025-03-04T10:00:00+00:00");
};

}  // namespace brisel::test
