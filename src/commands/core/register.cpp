// The core subsystem: application mode and log, settings, database upkeep,
// connection targets.
#include "commands/core/launcher.hpp"
#include "commands/core/maintenance.hpp"
#include "commands/core/settings.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

// Defined in core.cpp. The signature here has to match the one there, or the program does not
// link.
void register_core_commands(dispatch::Registry& r);

void register_core_subsystem(dispatch::Registry& r) {
  register_core_commands(r);
  register_settings_commands(r);
  register_maintenance_commands(r);
  // Works without the vault, so the context is unused. Port and user name may be absent and are
  // then passed on as empty optionals, which build_connection_target treats differently from an
  // empty text.
  r.sync("build_connection_target", [](dispatch::Context&, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto protocol, a.text("protocol"));
    BRISEL_TRY(auto host, a.text("host"));
    BRISEL_TRY(auto port, a.opt_u16("port"));
    BRISEL_TRY(auto username, a.opt_text("username"));
    return build_connection_target(protocol, host, port, username);
  });
}

}  // namespace brisel::commands
