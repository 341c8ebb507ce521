/*
 * Binds the argument-free insights command to get_insights, run synchronously on the dispatcher's
 * app state.
 */
#include "commands/insights/insights.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_insights_subsystem(dispatch::Registry& r) {
  r.sync("get_insights", [](dispatch::Context& c, const dispatch::ArgReader&) { return get_insights(c.app); });
}

}  // namespace brisel::commands
