#pragma once
// Insights: short German hints found across the whole vault by seven fixed
// rules (weak and old passwords, idle and duplicate logins, licences about to
// expire, cancellation deadlines near or missed, the yearly licence cost),
// computed afresh on every call; nothing is stored.
//
// The rules select with SQLite's julianday('now'), which is UTC with the time
// of day, while the day counts in the texts are whole days against the local
// date; a hint can therefore appear or drop out a few hours apart from the
// local midnight.
#include <optional>

#include "app_state.hpp"
#include "dates/civil_date.hpp"
#include "json/answer_text.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// [{category, severity, title, description, entity_type, entity_id,
// tenant_id, tenant_name, action_hint}], critical first, then warning, then
// info, each in rule and row order, carried as its JSON text
// (json/answer_text.hpp). `today` overrides the local date of the day counts
// (dates::local_today(); tests).
Result<Answer> get_insights(AppState& state, std::optional<dates::CivilDate> today = std::nullopt);

}  // namespace brisel::commands
