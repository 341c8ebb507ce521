// The security subsystem: anomaly detection, roles and rights, investigations.
#include "commands/security/anomaly_detection.hpp"
#include "commands/security/investigation.hpp"
#include "commands/security/rbac.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_security_subsystem(dispatch::Registry& r) {
  register_anomaly_detection_commands(r);
  register_rbac_commands(r);
  register_investigation_commands(r);
}

}  // namespace brisel::commands
