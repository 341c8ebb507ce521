#pragma once
// The business impact analysis: the business functions that must keep
// running, each with its criticality tier and recovery objectives, and the
// assets each depends on (function_assets, removed with their function by the
// foreign key's cascade). Nothing is encrypted or computed. Logs under
// brisel_lib::commands::business_impact, whose failed audit entries are
// "Audit log error: ".
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// One row of business_functions as it is answered: the fourteen columns under
// their names in table order, null for NULL.
using BusinessFunction = Json;

// One result row holding the fourteen columns by name, or the row's read error
// (a NULL id, name, tier or time, a value of the wrong type, an integer beyond
// 32 bits).
Result<BusinessFunction> business_function_from_row(const db::Statement& row);
// The function with that id on a locked connection; "Query returned no rows".
Result<BusinessFunction> load_business_function(db::Connection& conn, const std::string& id);
// The whole creation: the trimmed name checked before the vault is looked at
// ("E_VALIDATION: name must not be empty", "E_VALIDATION: name too long (max
// 1000 characters)"), the row with local times, the audit entry, and the
// function built from what was inserted. `input`: a
// CreateBusinessFunctionInput as the argument reader answers it.
Result<BusinessFunction> insert_business_function(AppState& state, const Json& input);

// Ordered by tier, then name (byte order); with a tenant only that tenant's.
// Rows that cannot be read are left out.
Result<Json> get_business_functions(AppState& state, const std::optional<std::string>& tenant_id);
// `input`: an UpdateBusinessFunctionInput. The given members are written
// together or not at all; the answer is the row as read back.
Result<Json> update_business_function(AppState& state, const std::string& id, const Json& input);
Result<Json> delete_business_function(AppState& state, const std::string& id);
inline constexpr std::string_view kAssetAlreadyLinked = "E_CONFLICT: this asset is already linked to the function";

// The link's dependency type is "required" unless given. A link of the same
// function to the same asset (type and id) is refused with
// kAssetAlreadyLinked, whatever its dependency type.
Result<Json> add_function_asset(AppState& state, const std::string& function_id, const std::string& asset_type,
                                const std::string& asset_id, const std::optional<std::string>& dependency_type);
// The function's links (id, asset_type, asset_id, dependency_type,
// created_at), oldest first; an unknown function has none. Rows that cannot be
// read are left out.
Result<Json> get_function_assets(AppState& state, const std::string& function_id);
Result<Json> remove_function_asset(AppState& state, const std::string& link_id);

void register_business_impact_commands(dispatch::Registry& r);

}  // namespace brisel::commands
