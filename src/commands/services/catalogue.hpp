#pragma once
// The service catalogue: table `services`, the IT services the provider runs
// or looks after. A service belongs to the vault as a whole (no tenant) and
// has no sealed column; only its delete needs the field key, for the trash
// snapshot. The asset links and dependency edges (links.hpp) refer to its
// rows with ON DELETE CASCADE, so deleting a service removes them as well.
//
// Time texts: create_service stamps created_at and updated_at with the local
// time ("%Y-%m-%d %H:%M:%S"); an update sets updated_at = datetime('now'),
// which is UTC in the same shape.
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

inline constexpr std::string_view kServicesLog = "brisel_lib::commands::services";

// One row of `services`, answered as an object with its members in this order.
struct Service {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> owner;
  std::string criticality;
  std::string status;
  std::string created_at;
  std::string updated_at;
};
Json service_json(const Service& s);

// On a connection the caller holds locked. A missing row is "Query returned
// no rows"; a row that does not read whole answers the column's text.
Result<Service> load_service(db::Connection& conn, std::string_view id);
Result<std::string> service_name_by_id(db::Connection& conn, std::string_view id);

// Every service by name (byte order); rows that do not read whole are left out.
Result<Json> get_services(AppState& state);
// `input` is a CreateServiceInput as the argument reader gives it: the name
// trimmed and checked before the vault is looked at, the status "active".
Result<Json> create_service(AppState& state, const Json& input);
// The given members of an UpdateServiceInput, one statement each, all in one
// savepoint, then the audit entry "updated" (also for an unknown id) and the
// row as read back.
Result<Json> update_service(AppState& state, const std::string& id, const Json& input);
// To the trash (no legal hold applies to services); answers null.
Result<Json> delete_service(AppState& state, const std::string& id);

void register_services_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
