#pragma once
// The AI system register: the AI systems the provider runs or relies on,
// vault-wide (no tenant), kept for governance.
//
// Table `ai_systems`, one row per system; every text is free text and nothing
// is validated beyond the argument types. A new system is active, needs human
// oversight unless told otherwise, and is "low" risk when no level is given.
// `created_at` and the first `updated_at` are local time "%Y-%m-%d %H:%M:%S";
// an update stamps `updated_at` with the database's UTC datetime('now').
//
// A system's decisions (ai_decisions.hpp) and risk assessments (ai_risk.hpp)
// go with it through the foreign keys' cascade, in the DELETE itself. Deletes
// are plain: no legal-hold check, no trash copy, nothing to restore.
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kAiManagementLog = "brisel_lib::commands::ai_management";

// Every readable system ordered by name (byte order). A row that does not
// fit (a NULL where text is required, a NULL or non-integer flag) is left out.
Result<Json> get_ai_systems(AppState& state);

struct NewAiSystem {
  std::string name;
  std::string purpose;
  std::optional<std::string> model_type;
  std::optional<std::string> provider;
  std::optional<std::string> version;
  std::optional<std::string> risk_level;         // none: "low"
  std::optional<bool> human_oversight_required;  // none: true
};
// Answers created_at, id, name, purpose and risk_level, in that order.
Result<Json> create_ai_system(AppState& state, const NewAiSystem& input);

// `input` may be any JSON value: only an object's members named after the
// fifteen text columns holding a string, and `human_oversight_required` or
// `is_active` holding a boolean, change their columns, in one statement.
// Without any such member no statement runs; the entry "updated" is written
// all the same, and an unknown id is no error either.
Result<Json> update_ai_system(AppState& state, const std::string& id, const Json& input);

// Deletes the system with its decisions and risk assessments; answers null,
// also for an unknown id (which is still audited).
Result<Json> delete_ai_system(AppState& state, const std::string& id);

}  // namespace brisel::commands
