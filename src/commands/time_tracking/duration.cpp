// The duration text and the entry record shared by the time-entry commands.
#include <fmt/format.h>

#include "brisel/core/crypto.hpp"
#include "commands/time_tracking/time_tracking.hpp"
#include "dates/clock.hpp"

namespace brisel::commands {

std::chrono::system_clock::time_point timer_system_now() { return dates::now(); }

// Rounds up to whole minutes, so one started second already shows as 00:01h. The two digits are a
// minimum width: 100 hours print as 100:00h.
std::string format_duration(std::int64_t seconds) {
  if (seconds <= 0) return "00:00h";
  std::int64_t hours = seconds / 3600;
  const std::int64_t rest = seconds % 3600;
  std::int64_t minutes = 0;
  // With 7141 seconds the rest is 3541 and the result is 02:00h, while 7140 leaves exactly 3540
  // and stays at 01:59h.
  if (rest > 3540) {
    // Rounding up would give 60 minutes: the next full hour.
    ++hours;
  } else {
    // Adding 59 before the integer division rounds up: 60 gives 119 / 60 = 1, 61 gives 120 / 60 =
    // 2, and 0 stays 0.
    minutes = (rest + 59) / 60;
  }
  return fmt::format("{:02}:{:02}h", hours, minutes);
}

Json time_entry_json(const TimeEntryFields& e) {
  // An unset value becomes an explicit null, so the key is present in the object either way.
  auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  Json cost = nullptr;
  // The cost uses the exact seconds, not the rounded text: 5400 seconds at a rate of 80 cost 120.
  // Without a duration or a rate it stays null.
  if (e.duration_seconds && e.hourly_rate)
    cost = static_cast<double>(*e.duration_seconds) / 3600.0 * *e.hourly_rate;
  Json j = Json::object();
  j["id"] = e.id;
  j["tenant_id"] = e.tenant_id;
  j["tenant_name"] = opt(e.tenant_name);
  j["task"] = e.task;
  j["category_id"] = opt(e.category_id);
  j["category_name"] = opt(e.category_name);
  j["notes"] = opt(e.notes);
  j["started_at"] = e.started_at;
  j["stopped_at"] = opt(e.stopped_at);
  j["duration_seconds"] = opt(e.duration_seconds);
  // An entry without a duration shows 00:00h here while duration_seconds is null.
  j["duration_formatted"] = format_duration(e.duration_seconds.value_or(0));
  j["hourly_rate"] = opt(e.hourly_rate);
  j["cost"] = std::move(cost);
  j["created_at"] = e.created_at;
  j["ticket_id"] = opt(e.ticket_id);
  j["timer_id"] = opt(e.timer_id);
  return j;
}

// Only the sealed notes are bound; e.notes, the plain text, is not written to the row.
Status insert_time_entry(db::Connection& conn, const NewTimeEntry& e,
                         const std::optional<std::vector<std::uint8_t>>& sealed_notes) {
  return conn.execute(
      "INSERT INTO time_entries (id, tenant_id, task, category_id, notes_encrypted, started_at, stopped_at, "
      "duration_seconds, hourly_rate, ticket_id, timer_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      e.id, e.tenant_id, e.task, e.category_id, sealed_notes, e.started_at, e.stopped_at, e.duration_seconds,
      e.hourly_rate, e.ticket_id, e.timer_id);
}

// Tenant and category names are not looked up here, so both come out as null.
Json new_time_entry_json(const NewTimeEntry& e, std::string created_at) {
  TimeEntryFields f;
  f.id = e.id;
  f.tenant_id = e.tenant_id;
  f.task = e.task;
  f.category_id = e.category_id;
  f.notes = e.notes;
  f.started_at = e.started_at;
  f.stopped_at = e.stopped_at;
  f.duration_seconds = e.duration_seconds;
  f.hourly_rate = e.hourly_rate;
  f.created_at = std::move(created_at);
  f.ticket_id = e.ticket_id;
  f.timer_id = e.timer_id;
  return time_entry_json(f);
}

Result<std::optional<std::vector<std::uint8_t>>> seal_notes(const std::optional<std::string>& notes,
                                                             const core::Key32& key) {
  // Absent notes are a success holding no bytes, which callers store as NULL; a failure means the
  // encryption itself failed.
  if (!notes) return std::optional<std::vector<std::uint8_t>>();
  auto enc = core::encrypt_bytes(core::bytes_of(*notes), key);
  if (!enc) return fail(enc.error().text());
  return std::optional<std::vector<std::uint8_t>>(std::move(*enc));
}

std::optional<double> input_rate(const Json& input) {
  auto it = input.find("hourly_rate");
  // A missing or non-numeric rate counts as not given, which lets stop_timer fall back to the
  // tenant's rate.
  if (it == input.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace brisel::commands
