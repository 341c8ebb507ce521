// The register of built commands. A command that is not built yet is not
// listed here and answers "Command … not found", like any unknown name.
//
// Each subsystem folder src/commands/<name>/ has a register.cpp defining
// commands::register_<name>_subsystem, which registers exactly the commands
// of that folder. A new subsystem adds one line to the list below, in
// alphabetical order.
#include "dispatch/dispatcher.hpp"

// One subsystem a line, so that adding one touches one line.
// clang-format off
#define BRISEL_SUBSYSTEMS(X) \
  X(attachments) \
  X(audit) \
  X(auth) \
  X(backup) \
  X(calendar) \
  X(compliance) \
  X(contracts) \
  X(core) \
  X(credentials) \
  X(device_sync) \
  X(documents) \
  X(export) \
  X(import) \
  X(infrastructure) \
  X(insights) \
  X(integrations) \
  X(invoicing) \
  X(kb) \
  X(licenses) \
  X(mail) \
  X(risk) \
  X(search) \
  X(security) \
  X(server_proxy) \
  X(services) \
  X(sla) \
  X(tenants) \
  X(tickets) \
  X(time_tracking) \
  X(trash) \
  X(update) \
  X(vulnerabilities) \
  /* end of the list */
// clang-format on

namespace brisel::commands {
#define BRISEL_DECLARE_SUBSYSTEM(name) void register_##name##_subsystem(dispatch::Registry& r);
BRISEL_SUBSYSTEMS(BRISEL_DECLARE_SUBSYSTEM)
#undef BRISEL_DECLARE_SUBSYSTEM
}  // namespace brisel::commands

namespace brisel::dispatch {

const Registry& command_registry() {
  static const Registry registry = [] {
    Registry r;
#define BRISEL_REGISTER_SUBSYSTEM(name) commands::register_##name##_subsystem(r);
    BRISEL_SUBSYSTEMS(BRISEL_REGISTER_SUBSYSTEM)
#undef BRISEL_REGISTER_SUBSYSTEM
    r.freeze();
    return r;
  }();
  return registry;
}

}  // namespace brisel::dispatch
