/*
 * Binds the six SLA command names to their functions. Handlers with arguments read them first and
 * return the first reading error, so the command function runs only with a complete set; its
 * result is passed on unchanged.
 */
#include "commands/sla/sla.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_sla_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  // No clock is handed over here or in the other handlers, so the default applies: system time and
  // the machine's zone.
  r.sync("check_sla_breaches", [](Context& c, const ArgReader&) { return check_sla_breaches(c.app); });
  r.sync("get_sla_breaches", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return get_sla_breaches(c.app, tenant_id);
  });
  r.sync("escalate_ticket", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto ticket_id, a.text("ticketId"));
    BRISEL_TRY(auto level, a.i32("level"));
    BRISEL_TRY(auto escalated_to, a.opt_text("escalatedTo"));
    return escalate_ticket(c.app, ticket_id, level, escalated_to);
  });
  r.sync("calculate_sla_metrics", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto period, a.text("period"));
    return calculate_sla_metrics(c.app, period);
  });
  r.sync("get_sla_metrics", [](Context& c, const ArgReader&) { return get_sla_metrics(c.app); });
  r.sync("get_incident_metrics", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto period, a.opt_text("period"));
    return get_incident_metrics(c.app, period);
  });
}

}  // namespace brisel::commands
