#pragma once
// The master-password commands of the default vault (the one whose vault.json
// and brisel.db lie in the data directory) and the session they open.
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// True without vault.json, or when it is an object with onboarding_complete
// false; false in every other case. Never fails.
Json check_first_run();
// {"score", "label", "meets_minimum"}.
Json check_password_strength(const std::string& password);
// Creates the default vault and leaves it open (asynchronous command).
Result<Json> setup_master_password(AppState& state, const std::string& password);

void register_auth_commands(dispatch::Registry& r);

}  // namespace brisel::commands
