// The core subsystem: application mode and log, settings, database upkeep.
#include "commands/core/maintenance.hpp"
#include "commands/core/settings.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_core_commands(dispatch::Registry& r);

void register_core_subsystem(dispatch::Registry& r) {
  register_core_commands(r);
  register_settings_commands(r);
  register_maintenance_commands(r);
}

}  // namespace brisel::commands
