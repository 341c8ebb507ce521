#pragma once
// Team mode: named users with a role each in the open vault's users table.
// There is no stored flag: team mode is on while the table holds a row.
// Roles are "chef" (the administrator; the last one cannot be removed),
// "mitarbeiter" and "leser". Every user gets an Argon2id password hash, which
// nothing reads back.
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

struct CreateUserInput {
  std::string username;
  std::string password;
  std::string role;
};

// The answers of creating commands carry the moment of the command as
// RFC 3339 UTC in `created_at`; the listing shows the stored column value,
// and beside the team role each user's assigned permission roles
// (`permission_roles`: [{id, name}], by name; none before any assignment).
Result<Json> enable_team_mode(AppState& state, const std::string& username, const std::string& password);
Result<Json> add_team_user(AppState& state, const CreateUserInput& input);
Result<Json> list_team_users(AppState& state);
Result<Json> remove_team_user(AppState& state, const std::string& user_id);
Result<Json> is_team_mode(AppState& state);

void register_team_commands(dispatch::Registry& r);

}  // namespace brisel::commands
