#include "commands/risk/business_impact.hpp"
#include "commands/risk/dr_testing.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_risk_subsystem(dispatch::Registry& r) {
  register_dr_testing_commands(r);
  register_business_impact_commands(r);
}

}  // namespace brisel::commands
