/*
 * Binds the command names of the time tracking to the functions that carry them out. A handler
 * with arguments reads them through the ArgReader first, and a failed read returns its error
 * before the command function is called. The handlers hold no state of their own: they pass on the
 * application state and, for commands on live timers, the shared timer state from the Context.
 * Rules about the values themselves, such as valid times, are left to the command functions.
 */
#include "commands/time_tracking/time_tracking.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

void register_time_tracking_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  r.sync("start_timer", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The widget's quick start sends `input` null: a timer without tenant,
    // ticket or task, as an absent input gives.
    BRISEL_TRY(auto given, a.opt_value("input"));
    // start_timer gets an object in either case, so it need not tell a null input from an empty
    // one.
    Json input = Json::object();
    if (given) {
      // The record is read only once a value is known to be there, because its fields cannot be
      // read from null.
      BRISEL_TRY(auto read, a.record("input", "StartTimerInput",
                                     {opt_field("tenant_id"), opt_field("ticket_id"), opt_field("task")}));
      input = std::move(read);
    }
    return start_timer(c.app, c.timers, input);
  });
  r.sync("get_timer_status", [](Context& c, const ArgReader&) { return get_timer_status(c.timers); });
  r.sync("pause_timer", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("timerId"));
    return pause_timer(c.app, c.timers, id);
  });
  r.sync("resume_timer", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("timerId"));
    return resume_timer(c.app, c.timers, id);
  });
  r.sync("get_all_timers", [](Context& c, const ArgReader&) { return get_all_timers(c.timers); });
  r.sync("discard_timer", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Unlike pausing and resuming, discarding accepts a call without an id and passes the missing
    // value on.
    BRISEL_TRY(auto id, a.opt_text("timerId"));
    return discard_timer(c.app, c.timers, id);
  });
  r.sync("restore_timers", [](Context& c, const ArgReader&) { return restore_timers(c.app, c.timers); });
  r.sync("stop_timer", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Fields listed without opt_field are required. When hourly_rate is left out, stop_timer uses
    // the tenant's default rate.
    BRISEL_TRY(auto input, a.record("input", "StopTimerInput",
                                    {{"timer_id", ArgKind::Text},
                                     {"tenant_id", ArgKind::Text},
                                     {"task", ArgKind::Text},
                                     opt_field("category_id"),
                                     opt_field("notes"),
                                     opt_field("hourly_rate", ArgKind::F64)}));
    return stop_timer(c.app, c.timers, input);
  });
  r.sync("get_timer_blocks", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("timerId"));
    // Only the application state is passed: the blocks come from the vault's timer_blocks table,
    // where stop_timer puts them, not from the live timers.
    return get_timer_blocks(c.app, id);
  });
  r.sync("get_time_entries", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("tenantId"));
    return get_time_entries(c.app, id);
  });
  r.sync("create_manual_entry", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The times are only required to be texts here; create_manual_entry parses them and checks
    // their order.
    BRISEL_TRY(auto input, a.record("input", "ManualTimeInput",
                                    {{"tenant_id", ArgKind::Text},
                                     {"task", ArgKind::Text},
                                     opt_field("category_id"),
                                     opt_field("notes"),
                                     {"started_at", ArgKind::Text},
                                     {"stopped_at", ArgKind::Text},
                                     opt_field("hourly_rate", ArgKind::F64)}));
    return create_manual_entry(c.app, input);
  });
  r.sync("update_time_entry", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // The fields come as separate arguments with camelCase names, not inside an input record. One
    // that is not given stays unset in the change, and update_time_entry then leaves its column
    // alone. A new editable field needs a line here and a branch there.
    TimeEntryChange change;
    BRISEL_TRY(change.task, a.opt_text("task"));
    BRISEL_TRY(change.category_id, a.opt_text("categoryId"));
    BRISEL_TRY(change.notes, a.opt_text("notes"));
    BRISEL_TRY(change.started_at, a.opt_text("startedAt"));
    BRISEL_TRY(change.stopped_at, a.opt_text("stoppedAt"));
    BRISEL_TRY(change.hourly_rate, a.opt_f64("hourlyRate"));
    return update_time_entry(c.app, id, change);
  });
  r.sync("delete_time_entry", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_time_entry(c.app, id);
  });
  r.sync("get_time_summary", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    BRISEL_TRY(auto year, a.i32("year"));
    // The reader checks the number type only; no range of 1 to 12 is enforced at this point.
    BRISEL_TRY(auto month, a.u32("month"));
    return get_time_summary(c.app, tenant_id, year, month);
  });
  r.sync("get_time_categories", [](Context& c, const ArgReader&) { return get_time_categories(c.app); });
}

}  // namespace brisel::commands
