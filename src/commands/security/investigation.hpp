#pragma once
// Investigation checklists (named JSON lists of check items, optionally
// templates) and validations: recorded runs through a checklist, scored by
// the share of its items completed.
#include <cstdint>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

struct ChecklistFields {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> checklist_items;
  std::optional<bool> is_template;
};

Result<Json> get_investigation_checklists(AppState& state);
// `input.name` must be set.
Result<Json> create_investigation_checklist(AppState& state, const ChecklistFields& input);
Result<Json> update_investigation_checklist(AppState& state, const std::string& id, const ChecklistFields& input);
Result<Json> delete_investigation_checklist(AppState& state, const std::string& id);

Result<Json> create_investigation_validation(AppState& state, const std::string& checklist_id,
                                             const std::optional<std::string>& ticket_id,
                                             const std::optional<std::string>& completed_items,
                                             const std::optional<std::string>& notes);
Result<Json> get_investigation_validations(AppState& state, const std::optional<std::string>& ticket_id);
Result<Json> calculate_investigation_score(AppState& state, const std::string& validation_id);

// completed × 100 / total, truncated toward zero and without upper limit; 0
// when total is 0 or negative. Saturates at the 32-bit range.
std::int32_t investigation_score(std::int32_t completed, std::int32_t total);
// "complete", "mostly_complete", "partial" or "incomplete".
const char* investigation_status(std::int32_t score, std::int32_t total);

void register_investigation_commands(dispatch::Registry& r);

}  // namespace brisel::commands
