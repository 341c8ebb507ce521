#pragma once
// Looking after the open vault's database: clean-up with compaction, and size
// and record counts with a hint.
#include <cstdint>
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// Expired trash, plain audit entries older than 365 days (chained security
// events stay, so the chain check never sees a gap), all but the 50 newest
// versions of each entity, then VACUUM.
Result<Json> vacuum_database(AppState& state);
Result<Json> get_db_stats(AppState& state);
// "Optimal" up to 10,000,000 bytes, "Guter Zustand" up to 50,000,000, else "Aufräumen empfohlen".
std::string fragmentation_hint(std::uint64_t size_bytes);

void register_maintenance_commands(dispatch::Registry& r);

}  // namespace brisel::commands
