#pragma once
// Unlock and lock of the default vault.
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// Opens the default vault; "2FA_REQUIRED" parks it (asynchronous command).
Result<Json> unlock(AppState& state, const std::string& password);
// Writes the lock audit entry and closes the session.
Result<Json> lock(AppState& state);

}  // namespace brisel::commands
