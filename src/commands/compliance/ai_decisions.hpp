#pragma once
// The decision log of the AI system register: each row one decision an AI
// system took (its kind, short summaries of what went in and came out, the
// confidence it reported), which a person may later mark as overridden with
// a reason. Logging writes no audit entry; an override does. No range is
// enforced on the confidence and no list of values on the kind. A decision
// names an existing system (the foreign key) and goes with it.
#include <cstdint>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::int32_t kDefaultDecisionLimit = 100;

struct NewAiDecision {
  std::string ai_system_id;
  std::string decision_type;
  std::optional<std::string> input_summary;
  std::optional<std::string> output_summary;
  std::optional<double> confidence_score;
};
// Answers ai_system_id, confidence_score, created_at, decision_type and id;
// an unknown system is "FOREIGN KEY constraint failed".
Result<Json> log_ai_decision(AppState& state, const NewAiDecision& input);

// The decisions (of one system when given) newest first, at most `limit`:
// 0 lists none, a negative limit lists all. Unreadable rows are left out.
Result<Json> get_ai_decisions(AppState& state, const std::optional<std::string>& ai_system_id, std::int32_t limit);

// Marks the decision overridden with `reason` (a second override replaces
// the reason) and answers null; an unknown id changes nothing and is still
// audited, with the reason as the entry's name.
Result<Json> override_ai_decision(AppState& state, const std::string& id, const std::string& reason);

}  // namespace brisel::commands
