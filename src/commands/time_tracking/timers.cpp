// The live timer commands: start, status, pause, resume, list, discard and
// the restore of a stored list after a restart.
#include <algorithm>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/auth/session.hpp"
#include "commands/tickets/tickets.hpp"
#include "commands/time_tracking/time_tracking.hpp"
#include "dates/rfc3339.hpp"

namespace brisel::commands {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Negative when `to` lies before `from`, as after the system clock was set back.
std::int64_t whole_seconds(TimePoint from, TimePoint to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Each block is cut to whole seconds on its own before it is added, so two blocks of 1.9 s count
// as 2 and not 3. Closed blocks of 600 and 300 with a block open for 120 seconds give 1020; once
// paused, `now` has no effect.
std::int64_t elapsed_seconds(const ActiveTimer& t, TimePoint now) {
  std::int64_t sum = 0;
  for (const auto& b : t.completed_blocks) sum += b.duration_seconds;
  if (!t.is_paused && t.current_block_start) sum += whole_seconds(*t.current_block_start, now);
  return sum;
}

// Blocks are appended as they close, so the front one holds the timer's first start. An open block
// keeps its start when it is closed, which leaves started_at unchanged across pause and resume.
std::optional<TimePoint> first_start(const ActiveTimer& t) {
  if (!t.completed_blocks.empty()) return t.completed_blocks.front().started_at;
  return t.current_block_start;
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The first running timer, else the first one; none for an empty list.
std::vector<ActiveTimer>::iterator current_timer(std::vector<ActiveTimer>& timers) {
  // For an empty list this returns end(), so callers test for empty before they dereference or
  // erase the result.
  auto running = std::find_if(timers.begin(), timers.end(), [](const ActiveTimer& t) { return !t.is_paused; });
  return running != timers.end() ? running : timers.begin();
}

// Without a timer the answer has the same members as with one, set to idle values, so a reader
// need not handle missing keys.
Json current_status(const ActiveTimer* t, TimePoint now) {
  Json j = Json::object();
  if (!t) {
    j["is_running"] = false;
    j["elapsed_seconds"] = 0;
    for (auto name : {"started_at", "timer_id", "tenant_id", "tenant_name", "ticket_id", "task"}) j[name] = nullptr;
    return j;
  }
  const auto start = first_start(*t);
  j["is_running"] = !t->is_paused;
  j["elapsed_seconds"] = elapsed_seconds(*t, now);
  j["started_at"] = start ? Json(dates::rfc3339_utc(*start)) : Json(nullptr);
  j["timer_id"] = t->timer_id;
  j["tenant_id"] = opt_json(t->tenant_id);
  j["tenant_name"] = opt_json(t->tenant_name);
  j["ticket_id"] = opt_json(t->ticket_id);
  j["task"] = opt_json(t->task);
  return j;
}

// `except` names the one timer to leave as it is; null pauses every running timer.
void pause_all_running(std::vector<ActiveTimer>& timers, const TimerClock& clock, const std::string* except) {
  for (auto& t : timers) {
    if (t.is_paused || (except && t.timer_id == *except)) continue;
    close_open_block(t, clock);
    t.is_paused = true;
  }
}

std::vector<ActiveTimer>::iterator find_timer(std::vector<ActiveTimer>& timers, const std::string& id) {
  return std::find_if(timers.begin(), timers.end(), [&](const ActiveTimer& t) { return t.timer_id == id; });
}

Json all_statuses(const std::vector<ActiveTimer>& timers, TimePoint now) {
  Json list = Json::array();
  for (const auto& t : timers) list.push_back(build_timer_status(t, now));
  return list;
}

}  // namespace

void close_open_block(ActiveTimer& timer, const TimerClock& clock) {
  if (!timer.current_block_start) return;
  // One reading serves as both the block's end and the basis of its duration, so the two cannot
  // disagree.
  const TimePoint now = clock();
  timer.completed_blocks.push_back({*timer.current_block_start, now, whole_seconds(*timer.current_block_start, now)});
  timer.current_block_start.reset();
}

std::optional<std::string> lookup_tenant_name(AppState& state, std::string_view tenant_id) {
  auto db = state.db.lock();
  if (!db || !**db) return std::nullopt;
  auto st = (**db)->prepare("SELECT name FROM tenants WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != db::ColumnType::Text) return std::nullopt;
  return st->column_text(0);
}

Json build_timer_status(const ActiveTimer& t, TimePoint now) {
  const auto start = first_start(t);
  Json j = Json::object();
  j["timer_id"] = t.timer_id;
  j["tenant_id"] = opt_json(t.tenant_id);
  j["tenant_name"] = opt_json(t.tenant_name);
  j["ticket_id"] = opt_json(t.ticket_id);
  j["task"] = opt_json(t.task);
  j["is_running"] = !t.is_paused;
  j["elapsed_seconds"] = elapsed_seconds(t, now);
  // Two closed blocks and an open one count as 3.
  j["block_count"] = static_cast<std::int64_t>(t.completed_blocks.size()) + (t.current_block_start ? 1 : 0);
  j["started_at"] = start ? Json(dates::rfc3339_utc(*start)) : Json(nullptr);
  return j;
}

Result<Json> start_timer(AppState& state, TimerState& timers, const Json& input, const TimerClock& clock) {
  {
    // The database lock is held just for this block, because lookup_tenant_name takes the same
    // lock again further down.
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto count, db.conn.query_int("SELECT COUNT(*) AS cnt FROM tenants"));
    if (count.value_or(0) == 0) return fail(std::string("E_NOT_FOUND: please create a tenant first"));
  }
  std::optional<std::filesystem::path> vault;
  {
    BRISEL_TRY(auto dir, open_vault_dir(state));
    vault = std::move(dir);
  }
  BRISEL_TRY(auto list, timers.timers.lock());
  // Pausing comes before the new timer is added, so the list holds no other running timer after a
  // start.
  pause_all_running(list->timers, clock, nullptr);
  const TimePoint now = clock();
  ActiveTimer t;
  t.timer_id = core::uuid_v4();
  if (input.is_object()) {
    t.tenant_id = input_text(input, "tenant_id");
    t.ticket_id = input_text(input, "ticket_id");
    t.task = input_text(input, "task");
  }
  // The name is copied into the timer at the start, so the status calls can show it without the
  // database. A failed lookup leaves it empty and does not stop the start.
  if (t.tenant_id) t.tenant_name = lookup_tenant_name(state, *t.tenant_id);
  t.current_block_start = now;
  t.vault = std::move(vault);
  // The answer below points at the element in the list, which is looked up after this append
  // because growing the vector may move its elements.
  list->timers.push_back(t);
  persist_active_timers(*list, state);
  return current_status(&list->timers.back(), now);
}

Result<Json> get_timer_status(TimerState& timers, const TimerClock& clock) {
  BRISEL_TRY(auto list, timers.timers.lock());
  if (list->timers.empty()) return current_status(nullptr, clock());
  return current_status(&*current_timer(list->timers), clock());
}

Result<Json> pause_timer(AppState& state, TimerState& timers, const std::string& timer_id, const TimerClock& clock) {
  BRISEL_TRY(auto list, timers.timers.lock());
  auto it = find_timer(list->timers, timer_id);
  if (it == list->timers.end()) return fail(std::string("E_NOT_FOUND: timer not found"));
  if (it->is_paused) return fail(std::string("E_VALIDATION: timer is not running"));
  close_open_block(*it, clock);
  it->is_paused = true;
  // The second clock reading does not change the elapsed time: the timer is paused by now, so only
  // closed blocks are summed.
  Json status = build_timer_status(*it, clock());
  persist_active_timers(*list, state);
  return status;
}

Result<Json> resume_timer(AppState& state, TimerState& timers, const std::string& timer_id, const TimerClock& clock) {
  BRISEL_TRY(auto list, timers.timers.lock());
  // Every other running timer pauses first; that stays even when the
  // requested one turns out not to be resumable.
  pause_all_running(list->timers, clock, &timer_id);
  auto it = find_timer(list->timers, timer_id);
  if (it == list->timers.end()) return fail(std::string("E_NOT_FOUND: timer not found"));
  if (!it->is_paused) return fail(std::string("E_VALIDATION: timer is not paused"));
  // The same instant starts the block and dates the status, so the new block adds exactly 0
  // seconds to the answer.
  const TimePoint now = clock();
  it->is_paused = false;
  it->current_block_start = now;
  Json status = build_timer_status(*it, now);
  persist_active_timers(*list, state);
  return status;
}

Result<Json> get_all_timers(TimerState& timers, const TimerClock& clock) {
  BRISEL_TRY(auto list, timers.timers.lock());
  return all_statuses(list->timers, clock());
}

// Without an id the current timer goes, that is the first running one or else the first in the
// list. An id that is not in the list removes nothing and still succeeds.
Result<Json> discard_timer(AppState& state, TimerState& timers, const std::optional<std::string>& timer_id) {
  BRISEL_TRY(auto list, timers.timers.lock());
  auto& v = list->timers;
  if (!timer_id) {
    if (!v.empty()) v.erase(current_timer(v));
  } else {
    std::erase_if(v, [&](const ActiveTimer& t) { return t.timer_id == *timer_id; });
  }
  persist_active_timers(*list, state);
  return Json(nullptr);
}

Result<Json> restore_timers(AppState& state, TimerState& timers, const TimerClock& clock) {
  std::optional<std::string> text;
  {
    // The database lock is released before the timer list is locked. start_timer takes the two in
    // the order list, then database; holding the database here while waiting for the list could
    // deadlock with it.
    BRISEL_TRY(auto db, lock_vault_db(state));
    auto st = db.conn.prepare("SELECT value FROM settings WHERE key = 'active_timers'");
    // A failed read and a value that is not text are treated like a missing row: the answer is an
    // empty list, and the vault is not marked as read back.
    if (st) {
      auto row = st->step();
      if (row && *row && st->column_type(0) == db::ColumnType::Text) text = st->column_text(0);
    }
  }
  if (!text) return Json::array();
  // A text that cannot be parsed ends the call before the list in memory is touched or the vault
  // is marked as read back.
  BRISEL_TRY(auto stored, parse_persisted_timers(*text));
  std::optional<std::filesystem::path> vault;
  {
    BRISEL_TRY(auto dir, open_vault_dir(state));
    vault = std::move(dir);
  }
  BRISEL_TRY(auto list, timers.timers.lock());
  // The merge has to come before the vault is marked and written. In the other order the write
  // would replace the stored list with one that lacks the timers still waiting in it.
  merge_persisted_timers(*list, stored, vault);
  // Read back: from now on this vault's stored list follows memory.
  if (std::find(list->synced_vaults.begin(), list->synced_vaults.end(), vault) == list->synced_vaults.end())
    list->synced_vaults.push_back(vault);
  persist_active_timers(*list, state);
  return all_statuses(list->timers, clock());
}

}  // namespace brisel::commands
