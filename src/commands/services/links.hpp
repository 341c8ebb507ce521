#pragma once
// The two link registers of the service catalogue:
//   service_assets        an asset (kind and identifier, both opaque free
//                         text) belongs to a service in a role; created_at is
//                         the database's datetime('now') (UTC)
//   service_dependencies  service_id depends on depends_on_service_id, so an
//                         outage of the latter affects the former; created_at
//                         is written as local time
// Both refer to services(id) with ON DELETE CASCADE, so a link or edge for an
// unknown service is refused by the database ("FOREIGN KEY constraint
// failed"). Each command holds the db lock from its first statement through
// its audit entry (written on the held connection; a failure is only logged).
#include <optional>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// A role of none is "primary". Answers null.
Result<Json> add_service_asset(AppState& state, const std::string& service_id, const std::string& asset_type,
                               const std::string& asset_id, const std::optional<std::string>& role);
// Answers null, also for an id that names no link (the "deleted" entry is written).
Result<Json> remove_service_asset(AppState& state, const std::string& id);
// The service's links, oldest first.
Result<Json> get_service_assets(AppState& state, const std::string& service_id);

// Refuses a service depending on itself (before the vault is looked at) and
// an edge already stored in the same direction; cycles are allowed. A type of
// none is "required". Answers the new edge with both services' names.
Result<Json> add_service_dependency(AppState& state, const std::string& service_id, const std::string& depends_on_id,
                                    const std::optional<std::string>& dependency_type,
                                    const std::optional<std::string>& description);
Result<Json> remove_service_dependency(AppState& state, const std::string& id);
// The edges in which the service stands on either side, oldest first.
Result<Json> get_service_dependencies(AppState& state, const std::string& service_id);

}  // namespace brisel::commands
