/*
 * Binds the calendar's command names to the functions that carry them out. Each handler first
 * reads the arguments it needs, and a failed read is returned before the command starts. The
 * handlers keep no state; they pass on the application state from the call's context.
 */
#include "commands/calendar/calendar.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_calendar_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_expiry_calendar", [](Context& c, const ArgReader& a) -> Result<Answer> {
    // Absent and null include the trash; only an explicit false leaves it out.
    BRISEL_TRY(auto include, a.opt_boolean("includeTrash"));
    return get_expiry_calendar(c.app, include.value_or(true));
  });
  r.sync("snooze_calendar_entry", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(
        auto input,
        a.record("input", "SnoozeInput",
                 {{"entity_type", ArgKind::Text}, {"entity_id", ArgKind::Text}, {"snooze_until", ArgKind::Text}}));
    // These reads rely on the record above having declared all three members as Text.
    return snooze_calendar_entry(c.app, input["entity_type"].get<std::string>(),
                                 input["entity_id"].get<std::string>(), input["snooze_until"].get<std::string>());
  });
  // Here type and id are separate arguments, not members of an "input" record as when snoozing.
  r.sync("unsnooze_calendar_entry", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto type, a.text("entityType"));
    BRISEL_TRY(auto id, a.text("entityId"));
    return unsnooze_calendar_entry(c.app, type, id);
  });
  r.sync("get_snoozed_entries", [](Context& c, const ArgReader&) { return get_snoozed_entries(c.app); });
  r.sync("export_calendar_ics", [](Context& c, const ArgReader&) { return export_calendar_ics(c.app); });
}

}  // namespace brisel::commands
