#pragma once
// Login history, the fixed login anomaly rules, the security alerts they
// raise, and the register of user-defined anomaly rules (stored and listed
// only; the check applies its own fixed rules).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// One reading of the clock an anomaly check runs on: the current UTC time in
// the database's datetime text form ("YYYY-MM-DD HH:MM:SS"), against which
// every window is measured, and the local time of day in seconds since
// midnight, which decides the unusual-hours rule.
struct ClockReading {
  std::string utc;
  std::int32_t local_seconds = 0;
};
using SecurityClock = std::function<ClockReading()>;

// The machine's clock (local time zone with daylight saving).
ClockReading system_clock_reading();

Result<Json> log_login_attempt(AppState& state, bool success, const std::string& method);
Result<Json> get_login_history(AppState& state, std::optional<std::int32_t> limit);
Result<Json> check_login_anomalies(AppState& state, const SecurityClock& clock);

Result<Json> get_security_alerts(AppState& state, std::optional<bool> acknowledged);
Result<Json> acknowledge_security_alert(AppState& state, const std::string& id);
Result<Json> resolve_security_alert(AppState& state, const std::string& id, const std::optional<std::string>& notes);

Result<Json> get_anomaly_rules(AppState& state);
Result<Json> create_anomaly_rule(AppState& state, const std::string& rule_type, std::int32_t threshold,
                                 std::optional<std::int32_t> time_window_minutes);
Result<Json> delete_anomaly_rule(AppState& state, const std::string& id);

// Registers the nine commands; `clock` drives check_login_anomalies (the
// machine's clock in the product, a fixed one in tests).
void register_anomaly_detection_commands(dispatch::Registry& r, SecurityClock clock);
void register_anomaly_detection_commands(dispatch::Registry& r);

}  // namespace brisel::commands
