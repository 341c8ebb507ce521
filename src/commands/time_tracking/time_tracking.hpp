#pragma once
// Time tracking: live timers (TimerState, app_state.hpp) written through into
// the open vault's settings row `active_timers`, time entries with their
// timer blocks, manual entries, changes, deletion into the trash, the monthly
// summary and the categories.
//
// Stored timer list: a compact JSON array, one object per timer in list order,
// members timer_id, tenant_id, tenant_name, ticket_id, task, is_running,
// current_block_start, completed_blocks (each started_at, stopped_at,
// duration_seconds). Instants are written by dates::rfc3339_utc and read by
// dates::parse_rfc3339 (any offset, converted to UTC).
//
// Every reading of "now" goes through a TimerClock argument that defaults to
// the system clock, so tests fix the instant per call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

using TimerClock = std::function<std::chrono::system_clock::time_point()>;
// dates::now().
std::chrono::system_clock::time_point timer_system_now();

inline constexpr std::string_view kTimerLog = "brisel_lib::commands::time_tracking::timer";
inline constexpr std::string_view kTenantGone = "E_NOT_FOUND: tenant no longer exists. Please choose another tenant";

// --- services ----------------------------------------------------------------

// "HH:MMh" with the minutes rounded up; 0 or less gives "00:00h".
std::string format_duration(std::int64_t seconds);
// Closes the open block at the clock's now (whole seconds toward zero, not
// clamped); nothing without an open block. The caller sets is_paused.
void close_open_block(ActiveTimer& timer, const TimerClock& clock = timer_system_now);
// The tenant's name, or none on any failure (takes the db lock).
std::optional<std::string> lookup_tenant_name(AppState& state, std::string_view tenant_id);
// The status of one timer at `now`.
Json build_timer_status(const ActiveTimer& timer, std::chrono::system_clock::time_point now);
// The stored form of the timers that belong to `vault`, compact.
std::string stored_timers_text(const std::vector<ActiveTimer>& timers,
                               const std::optional<std::filesystem::path>& vault);
// Writes the open vault's timers into its `active_timers` row; never fails
// its caller. A vault whose row this process has neither read back nor
// written yet keeps its stored list when it has one (the change stays in
// memory); a locked vault gets nothing.
void persist_active_timers(TimerList& list, AppState& state);
// Appends a parsed stored list (checked by parse_persisted_timers) to the
// list, tagged with `vault`: ids already held are skipped, unreadable block
// times drop the block, an unreadable open start leaves the timer paused.
void merge_persisted_timers(TimerList& list, const Json& stored, const std::optional<std::filesystem::path>& vault);
// The stored text as a list of timers, or the reader's description (with
// " at line L column C" when the position is known).
Result<Json> parse_persisted_timers(std::string_view text);

// --- timer commands ----------------------------------------------------------

// `input`: an object with optional tenant_id, ticket_id, task (null or empty
// object: none of them).
Result<Json> start_timer(AppState& state, TimerState& timers, const Json& input,
                         const TimerClock& clock = timer_system_now);
Result<Json> get_timer_status(TimerState& timers, const TimerClock& clock = timer_system_now);
Result<Json> pause_timer(AppState& state, TimerState& timers, const std::string& timer_id,
                         const TimerClock& clock = timer_system_now);
Result<Json> resume_timer(AppState& state, TimerState& timers, const std::string& timer_id,
                          const TimerClock& clock = timer_system_now);
Result<Json> get_all_timers(TimerState& timers, const TimerClock& clock = timer_system_now);
Result<Json> discard_timer(AppState& state, TimerState& timers, const std::optional<std::string>& timer_id);
Result<Json> restore_timers(AppState& state, TimerState& timers, const TimerClock& clock = timer_system_now);

// --- stopping, entries -------------------------------------------------------

// `input`: timer_id, tenant_id, task, category_id, notes, hourly_rate. The
// entry and its blocks are written under one savepoint; the timer leaves
// TimerState only after that.
Result<Json> stop_timer(AppState& state, TimerState& timers, const Json& input,
                        const TimerClock& clock = timer_system_now);
Result<Json> get_timer_blocks(AppState& state, const std::string& timer_id);
Result<Json> get_time_entries(AppState& state, const std::string& tenant_id);
// `input`: tenant_id, task, category_id, notes, started_at, stopped_at, hourly_rate.
Result<Json> create_manual_entry(AppState& state, const Json& input, const TimerClock& clock = timer_system_now);

struct TimeEntryChange {
  std::optional<std::string> task;
  std::optional<std::string> category_id;
  std::optional<std::string> notes;
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;
  std::optional<double> hourly_rate;
};
Result<Json> update_time_entry(AppState& state, const std::string& id, const TimeEntryChange& change);
Result<Json> delete_time_entry(AppState& state, const std::string& id);

// The entry record as the commands answer it (members in record order).
struct TimeEntryFields {
  std::string id;
  std::string tenant_id;
  std::optional<std::string> tenant_name;
  std::string task;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  std::optional<std::string> notes;
  std::string started_at;
  std::optional<std::string> stopped_at;
  std::optional<std::int64_t> duration_seconds;
  std::optional<double> hourly_rate;
  std::string created_at;
  std::optional<std::string> ticket_id;
  std::optional<std::string> timer_id;
};
Json time_entry_json(const TimeEntryFields& e);

// A time entry being booked (a manual entry, a stopped timer): what its row
// is written from and its answer made of.
struct NewTimeEntry {
  std::string id;
  std::string tenant_id;
  std::string task;
  std::optional<std::string> category_id;
  std::optional<std::string> notes;  // written sealed only
  std::string started_at;
  std::string stopped_at;
  std::int64_t duration_seconds = 0;
  std::optional<double> hourly_rate;
  std::optional<std::string> ticket_id;
  std::optional<std::string> timer_id;
};
// Inserts the row, with the notes already sealed by `seal_notes`.
Status insert_time_entry(db::Connection& conn, const NewTimeEntry& e,
                         const std::optional<std::vector<std::uint8_t>>& sealed_notes);
// The record the booking command answers: no tenant or category name (they
// are not read back), created at `created_at`.
Json new_time_entry_json(const NewTimeEntry& e, std::string created_at);
// The notes sealed with the field key (an empty text too); none stays none.
Result<std::optional<std::vector<std::uint8_t>>> seal_notes(const std::optional<std::string>& notes,
                                                             const core::Key32& key);
// The input's `hourly_rate` when it is a number.
std::optional<double> input_rate(const Json& input);

// --- summary -----------------------------------------------------------------

Result<Json> get_time_summary(AppState& state, const std::string& tenant_id, std::int32_t year, std::uint32_t month);
Result<Json> get_time_categories(AppState& state);

}  // namespace brisel::commands
