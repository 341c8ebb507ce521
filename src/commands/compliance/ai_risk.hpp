#pragma once
// The risk assessments of the AI system register: each row one risk of one
// system, by free-text category, with probability and impact (any 32-bit
// values, 3 when not given), mitigation and a status that is always "open".
// The severity score (probability × impact) is computed for every answer and
// never stored; the list is ordered by the database's full product, worst
// first. An assessment names an existing system (the foreign key) and goes
// with it. Deletes are plain: no hold check, no trash copy.
#include <cstdint>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::int32_t kDefaultRiskFactor = 3;

// probability × impact computed in 64 bits and saturated to the 32-bit range,
// so a product beyond it shows as the nearest bound rather than failing.
std::int32_t severity_score(std::int32_t probability, std::int32_t impact);

// The assessments of the system, highest product first; an unknown system
// lists []. Unreadable rows are left out.
Result<Json> get_ai_risk_assessments(AppState& state, const std::string& ai_system_id);

struct NewAiRiskAssessment {
  std::string ai_system_id;
  std::string risk_category;
  std::optional<std::string> risk_description;
  std::optional<std::int32_t> probability;  // none: 3
  std::optional<std::int32_t> impact;       // none: 3
  std::optional<std::string> mitigation;
};
// Answers ai_system_id, created_at, id, risk_category and severity_score; an
// unknown system is "FOREIGN KEY constraint failed" and audits nothing.
Result<Json> create_ai_risk_assessment(AppState& state, const NewAiRiskAssessment& input);

// Answers null, also for an unknown id (which is still audited).
Result<Json> delete_ai_risk_assessment(AppState& state, const std::string& id);

}  // namespace brisel::commands
