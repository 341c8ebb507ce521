// Stopping a timer: its blocks become one time entry with a timer_blocks row
// per interval, and the timer leaves TimerState.
#include <algorithm>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/records/record_write.hpp"
#include "commands/tickets/tickets.hpp"
#include "commands/time_tracking/time_tracking.hpp"
#include "dates/rfc3339.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

// The tenant's default rate; none on any failure.
std::optional<double> tenant_default_rate(AppState& state, const std::string& tenant_id) {
  // Takes the vault lock itself, so stop_timer calls it after its own lock scope has ended.
  auto db = lock_vault_db(state);
  if (!db) return std::nullopt;
  auto st = db->conn.prepare("SELECT default_hourly_rate FROM tenants WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  const auto type = st->column_type(0);
  // A tenant without a rate has NULL here and gives none, which is not the same as a rate of 0.
  if (type != db::ColumnType::Float && type != db::ColumnType::Integer) return std::nullopt;
  return st->column_double(0);
}


}  // namespace

// Works in stages: copy the timer, close its open block, check the tenant, seal the notes, write
// the rows, and only then remove the timer from memory. An error before the last stage leaves the
// timer live for another try.
Result<Json> stop_timer(AppState& state, TimerState& timers, const Json& input, const TimerClock& clock) {
  const std::string timer_id = input_text(input, "timer_id").value_or("");
  const std::string tenant_id = input_text(input, "tenant_id").value_or("");
  const std::string task = input_text(input, "task").value_or("");
  const auto category_id = input_text(input, "category_id");
  const auto notes = input_text(input, "notes");

  // A copy: the held timer stays exactly as it is until the entry is stored.
  ActiveTimer copy;
  {
    BRISEL_TRY(auto list, timers.timers.lock());
    auto it = std::find_if(list->timers.begin(), list->timers.end(),
                           [&](const ActiveTimer& t) { return t.timer_id == timer_id; });
    if (it == list->timers.end()) return fail(std::string("E_NOT_FOUND: timer not found"));
    copy = *it;
  }
  // Only the copy gets its open block closed. If a later step fails, the held timer keeps running,
  // and the next attempt closes the block at its own, later time.
  if (!copy.is_paused && copy.current_block_start) {
    close_open_block(copy, clock);
    copy.is_paused = true;
  }
  // A timer can be held without any block, for instance when its stored blocks were dropped during
  // the merge. The front and back reads below need at least one.
  if (copy.completed_blocks.empty()) return fail(std::string("E_NOT_FOUND: no time blocks available"));

  const std::string started_at = dates::rfc3339_utc(copy.completed_blocks.front().started_at);
  const std::string stopped_at = dates::rfc3339_utc(copy.completed_blocks.back().stopped_at);
  // The entry spans the first start to the last stop, but its duration is the sum of the blocks,
  // so pauses do not count. Blocks of 09:00 to 09:30 and 10:00 to 10:30 give 3600 seconds within a
  // span of 90 minutes.
  std::int64_t duration = 0;
  for (const auto& b : copy.completed_blocks) duration += b.duration_seconds;

  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    auto count = db.conn.query_int("SELECT COUNT(*) AS cnt FROM tenants WHERE id = ?1", tenant_id);
    // A failed query is answered like a missing tenant. The lock ends with this block, before the
    // later steps take it again.
    if (!count || count->value_or(0) == 0) return fail(std::string(kTenantGone));
  }
  std::optional<double> rate = input_rate(input);
  // This tests whether a rate was given, not its value: an explicit 0 stays 0 and does not bring
  // in the default.
  if (!rate) rate = tenant_default_rate(state, tenant_id);

  // Tenant and task come from the input and may differ from those of the timer; the ticket and the
  // timer id come from the copy.
  const NewTimeEntry entry{core::uuid_v4(), tenant_id, task, category_id,    notes,        started_at,
                           stopped_at,      duration,  rate, copy.ticket_id, copy.timer_id};
  BRISEL_TRY(auto key, require_field_key(state));
  // Sealing happens before the write starts, so a failure here leaves no rows behind.
  BRISEL_TRY(auto sealed, seal_notes(notes, key));
  const std::string& entry_id = entry.id;
  // The entry and its blocks stand or fall together, so a failed stop can
  // be retried without booking the same time twice.
  RecordWrite write{"stop_timer", kTimerLog, RecordAudit{"timer_stopped", "time_entry", entry_id, task, {}}};
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    BRISEL_CHECK(insert_time_entry(conn, entry, sealed));
    // The rows carry the timer's id, not the entry's; get_timer_blocks finds them by that id,
    // which the entry holds as timer_id.
    for (const auto& b : copy.completed_blocks) {
      BRISEL_CHECK(
          conn.execute("INSERT INTO timer_blocks (id, timer_id, started_at, stopped_at, duration_seconds) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)",
                       core::uuid_v4(), copy.timer_id, dates::rfc3339_utc(b.started_at),
                       dates::rfc3339_utc(b.stopped_at), b.duration_seconds));
    }
    return {};
  }));
  {
    BRISEL_TRY(auto list, timers.timers.lock());
    // The list was unlocked during the write and may have changed, so the timer is looked up again
    // by its id instead of through the earlier iterator.
    std::erase_if(list->timers, [&](const ActiveTimer& t) { return t.timer_id == timer_id; });
    // Runs while the list is still locked, so the stored text matches the list just changed. A
    // failure here is only logged, and the stop still succeeds.
    persist_active_timers(*list, state);
  }

  return new_time_entry_json(entry, dates::rfc3339_utc(clock()));
}

// An id without rows gives an empty array, not an error. That includes a timer that is still live,
// as its blocks are written only when it stops.
Result<Json> get_timer_blocks(AppState& state, const std::string& timer_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT started_at, stopped_at, duration_seconds FROM timer_blocks "
                                      "WHERE timer_id = ?1 ORDER BY started_at ASC"));
  st.bind(1, timer_id);
  Json list = Json::array();
  while (true) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    // A row with an unexpected column type is skipped, which also makes the dereferences below
    // valid.
    if (st.column_type(0) != db::ColumnType::Text || st.column_type(1) != db::ColumnType::Text ||
        st.column_type(2) != db::ColumnType::Integer)
      continue;
    Json b = Json::object();
    b["started_at"] = *st.column_text(0);
    b["stopped_at"] = *st.column_text(1);
    b["duration_seconds"] = st.column_int(2);
    list.push_back(std::move(b));
  }
  return list;
}

}  // namespace brisel::commands
