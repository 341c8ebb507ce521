#pragma once
// Roles with a JSON permission set, their assignment to users, and the
// permission check. The two tables are created on first use by the command
// that writes them, not by the schema migrations.
//
// The check guards nothing in this product: the vault has no signed-in user,
// so it decides for the fixed local user id kLocalUserId. Nothing may use its
// answer as access control.
//
// Permission set layout read by the check: a JSON object whose members are
// entity types (or "*" for every type), each an array of action names (or
// "*" for every action), e.g. {"credential": ["read", "update"], "*": ["read"]}.
// Any other JSON is stored as given and grants nothing.
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kLocalUserId = "local";

Result<Json> get_roles(AppState& state);
Result<Json> create_role(AppState& state, const std::string& name, const std::optional<std::string>& description,
                         const std::string& permissions);
Result<Json> assign_role(AppState& state, const std::string& user_id, const std::string& role_id);
Result<Json> check_user_permission(AppState& state, const std::string& entity_type, const std::string& action);

// Whether one permission set grants `action` on `entity_type` (layout above).
bool permissions_grant(const Json& permissions, std::string_view entity_type, std::string_view action);

void register_rbac_commands(dispatch::Registry& r);

}  // namespace brisel::commands
