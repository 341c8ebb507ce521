#pragma once
// The cascade impact of an outage: every service that depends on the failing
// one, directly or through a chain of edges, listed once where it is first
// reached, breadth first. Reads only; writes nothing, no audit entry either.
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// The impact report (keys in byte order):
//   {"affected_services": [{"criticality", "id", "name"}, …],
//    "source_service_id", "source_service_name" ("Unknown" when no service
//    has the id), "total_affected"}
// The services the failing one depends on are not part of it, and it never
// lists the failing service itself, whatever cycles lead back to it.
Result<Json> calculate_cascade_impact(AppState& state, const std::string& service_id);

}  // namespace brisel::commands
