#pragma once
// The figures of the AI governance view in one answer: systems (all, active,
// of risk level exactly "high" or "critical", due for review), decisions
// (all, overridden, the override rate in percent with one decimal, the mean
// of the given confidences) and the open risk assessments.
//
// A figure is never shown as 0 because it could not be read: when one of the
// queries fails (a missing table, say) the summary answers the database's
// error text instead of a reassuring zero.
#include <cstdint>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

Result<Json> get_ai_governance_summary(AppState& state);

// overridden / total × 100, rounded half away from zero to one decimal; 0
// without decisions.
double override_rate_percent(std::int32_t overridden, std::int32_t total);

}  // namespace brisel::commands
