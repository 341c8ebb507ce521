#include "commands/risk/backup.hpp"
#include "commands/risk/business_impact.hpp"
#include "commands/risk/dashboard.hpp"
#include "commands/risk/dr_testing.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_risk_subsystem(dispatch::Registry& r) {
  register_backup_solution_commands(r);
  register_risk_dashboard_commands(r);
  register_dr_testing_commands(r);
  register_business_impact_commands(r);
}

}  // namespace brisel::commands
