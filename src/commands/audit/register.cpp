// The audit subsystem: the hash-chained trail, legal holds and e-discovery.
#include "commands/audit/audit.hpp"
#include "commands/audit/ediscovery.hpp"
#include "commands/audit/legal_hold.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_audit_subsystem(dispatch::Registry& r) {
  register_audit_commands(r);
  register_legal_hold_commands(r);
  register_ediscovery_commands(r);
}

}  // namespace brisel::commands
