#pragma once
// The lifecycle of a vulnerability: five states walked forward one step at a
// time by transition_vulnerability_lifecycle (update_vulnerability writes any
// text into lifecycle_status and is not bound by it).
//
// The current state is the stored lifecycle_status, NULL read as "reported".
// A stored text that is no state takes the place of "reported" (index 0) but
// is shown as it is in messages and audit entries. From index 0 the moves
// are to "reported" and "verified"; from any other state only to the next
// one; "closed" is final. State names compare exactly (case, blanks).
#include <array>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// VulnerabilityLifecycle, in order: the index is the state's place.
inline constexpr std::array<std::string_view, 5> kVulnerabilityLifecycle = {"reported", "verified", "fixing",
                                                                            "fix_deployed", "closed"};

// Checks `new_status` before any database work ("E_VALIDATION: invalid
// status: …"), then reads, decides ("E_VALIDATION: invalid transition: …")
// and sets lifecycle_status and updated_at (UTC) under one hold of the db
// member; audit "lifecycle_transition" named "{current} -> {new}". Answers
// the new state as a JSON string.
Result<Json> transition_vulnerability_lifecycle(AppState& state, const std::string& id, const std::string& new_status);

}  // namespace brisel::commands
