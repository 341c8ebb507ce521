// The stored list of live timers: its form, the write-through into the open
// vault and the merge of a stored list back into memory.
#include <algorithm>

#include <fmt/format.h>

#include "commands/time_tracking/time_tracking.hpp"
#include "dates/rfc3339.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

// The stored form is written straight into the text: the list is written on
// every change, and building a JSON tree of thousands of blocks first would
// cost more than the write itself. Texts go through the JSON writer's escaping.
void append_text(std::string& out, const std::optional<std::string>& v) {
  if (!v) {
    out += "null";
    return;
  }
  // Invalid UTF-8 is replaced instead of throwing, which the writer's default would do, so one
  // broken task text cannot stop the list from being stored. The -1 keeps the output on one line.
  out += Json(*v).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An RFC 3339 text holds no character that JSON escapes, so plain quotes are enough.
void append_instant(std::string& out, std::chrono::system_clock::time_point at) {
  out += '"';
  out += dates::rfc3339_utc(at);
  out += '"';
}

// The keys and types written here must match what parse_persisted_timers checks and
// merge_persisted_timers reads. A change to one needs the same change in the others.
void append_stored_timer(std::string& out, const ActiveTimer& t) {
  out += "{\"timer_id\":";
  append_text(out, t.timer_id);
  out += ",\"tenant_id\":";
  append_text(out, t.tenant_id);
  out += ",\"tenant_name\":";
  append_text(out, t.tenant_name);
  out += ",\"ticket_id\":";
  append_text(out, t.ticket_id);
  out += ",\"task\":";
  append_text(out, t.task);
  // The stored flag is the inverse of is_paused; the merge turns it back.
  out += t.is_paused ? ",\"is_running\":false" : ",\"is_running\":true";
  out += ",\"current_block_start\":";
  if (t.current_block_start)
    append_instant(out, *t.current_block_start);
  else
    out += "null";
  out += ",\"completed_blocks\":[";
  bool first = true;
  for (const auto& b : t.completed_blocks) {
    if (!first) out += ',';
    first = false;
    out += "{\"started_at\":";
    append_instant(out, b.started_at);
    out += ",\"stopped_at\":";
    append_instant(out, b.stopped_at);
    out += ",\"duration_seconds\":";
    out += std::to_string(b.duration_seconds);
    out += '}';
  }
  out += "]}";
}

// The vault is optional, and two empty values compare equal, so having no vault directory counts
// as one place of its own.
bool is_synced(const TimerList& list, const std::optional<std::filesystem::path>& vault) {
  return std::find(list.synced_vaults.begin(), list.synced_vaults.end(), vault) != list.synced_vaults.end();
}

// A member that must be there with the given type, or the reader's text.
Status check_member(const Json& obj, std::string_view name, Json::value_t type, bool required,
                    std::string_view what) {
  auto it = obj.find(name);
  // Null is treated like a missing member: fine for an optional one, an error for a required one.
  // append_text writes null for unset texts, so this case is common.
  if (it == obj.end() || it->is_null()) {
    if (required) return fail(fmt::format("missing field `{}`", name));
    return {};
  }
  // The library gives non-negative integers their own unsigned type, so comparing types directly
  // would refuse a duration of 90. is_number_integer accepts both kinds.
  const bool fits = type == Json::value_t::number_integer ? it->is_number_integer() : it->type() == type;
  if (!fits) return fail(fmt::format("invalid type: {}, expected {} for `{}`", it->type_name(), what, name));
  return {};
}

std::optional<std::string> text_member(const Json& obj, std::string_view name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Where a JSON parse error says it happened: the first "at line L, column C:
// <description>" in its message whose description runs to the end on one line.
// Read by hand: std::regex would cost this file most of its compile time.
struct ParseErrorPosition {
  // These are views into the searched message, so the string passed in must outlive them.
  std::string_view line, column, description;
};

std::optional<ParseErrorPosition> parse_error_position(std::string_view what) {
  // Returns the index after the run of digits; a result equal to the start means there was no
  // digit.
  const auto digits = [](std::string_view s, std::size_t at) {
    std::size_t end = at;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    return end;
  };
  // A candidate that does not fit is not the end: the search goes on one character later, as the
  // description may itself contain the same words.
  for (auto at = what.find("at line "); at != std::string_view::npos; at = what.find("at line ", at + 1)) {
    const std::size_t line = at + 8, line_end = digits(what, line);
    if (line_end == line || what.substr(line_end, 9) != ", column ") continue;
    const std::size_t column = line_end + 9, column_end = digits(what, column);
    if (column_end == column || what.substr(column_end, 2) != ": ") continue;
    const std::string_view description = what.substr(column_end + 2);
    if (description.find_first_of("\r\n") != std::string_view::npos) continue;
    return ParseErrorPosition{what.substr(line, line_end - line), what.substr(column, column_end - column),
                              description};
  }
  return std::nullopt;
}

}  // namespace

// Timers of other vaults stay in memory but are left out here. Without a matching timer the text
// is "[]", which replaces the stored list when the last timer goes.
std::string stored_timers_text(const std::vector<ActiveTimer>& timers,
                               const std::optional<std::filesystem::path>& vault) {
  std::string out = "[";
  bool first = true;
  for (const auto& t : timers) {
    if (t.vault != vault) continue;
    if (!first) out += ',';
    first = false;
    append_stored_timer(out, t);
  }
  out += ']';
  return out;
}

// The caller already holds the lock on the timer list, as stop_timer does. The vault directory and
// the database are then locked one after the other. Nothing is returned: a failure is logged and
// the list in memory stays as it is.
void persist_active_timers(TimerList& list, AppState& state) {
  std::optional<std::filesystem::path> vault;
  {
    auto dir = state.vault_dir.lock();
    if (!dir) return;
    // The path is copied so that its lock ends with this block, before the database lock is taken.
    vault = **dir;
  }
  auto db = state.db.lock();
  // With no open database there is nowhere to write, so the call ends without a warning.
  if (!db || !**db) return;
  db::Connection& conn = ***db;
  if (!is_synced(list, vault)) {
    // A stored list this process has not read back yet belongs to that
    // vault's own timers: it is kept until restore_timers merges it.
    auto stored = conn.query_int("SELECT COUNT(*) FROM settings WHERE key = 'active_timers'");
    // When the count itself fails it is unknown whether a stored list would be lost, so nothing is
    // written.
    if (!stored) {
      logging::warn(kTimerLog, "Timer-State persistieren fehlgeschlagen: {}", stored.error());
      return;
    }
    if (stored->value_or(0) > 0) return;
  }
  // The whole list of this vault is written each time, replacing the single settings row, so there
  // are no partial updates to reconcile.
  const std::string text = stored_timers_text(list.timers, vault);
  if (auto st = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_timers', ?1)", text); !st) {
    logging::warn(kTimerLog, "Timer-State persistieren fehlgeschlagen: {}", st.error());
    return;
  }
  // Marked only after a successful write. From then on the stored list is this process's own, and
  // later calls skip the count above.
  if (!is_synced(list, vault)) list.synced_vaults.push_back(vault);
}

// Checks the form of the entire list before anything is merged; one wrong member refuses all of
// it. Whether the time texts are real instants is left to merge_persisted_timers, which drops
// single blocks.
Result<Json> parse_persisted_timers(std::string_view text) {
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 2, column 5: <description>"
    const std::string what = e.what();
    if (auto where = parse_error_position(what))
      return fail(fmt::format("{} at line {} column {}", where->description, where->line, where->column));
    // Without a position, only the library's prefix up to the first ": " is cut off.
    const auto colon = what.find(": ");
    return fail(colon == std::string::npos ? what : what.substr(colon + 2));
  }
  if (!parsed.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", parsed.type_name()));
  for (const auto& t : parsed) {
    if (!t.is_object()) return fail(fmt::format("invalid type: {}, expected struct PersistedTimer", t.type_name()));
    BRISEL_CHECK(check_member(t, "timer_id", Json::value_t::string, true, "a string"));
    for (auto name : {"tenant_id", "tenant_name", "ticket_id", "task", "current_block_start"})
      BRISEL_CHECK(check_member(t, name, Json::value_t::string, false, "a string"));
    BRISEL_CHECK(check_member(t, "is_running", Json::value_t::boolean, true, "a boolean"));
    BRISEL_CHECK(check_member(t, "completed_blocks", Json::value_t::array, true, "a sequence"));
    // Reading a missing key from a const object is undefined in this library, so the check that
    // completed_blocks exists has to come first.
    for (const auto& b : t["completed_blocks"]) {
      if (!b.is_object())
        return fail(fmt::format("invalid type: {}, expected struct PersistedBlock", b.type_name()));
      BRISEL_CHECK(check_member(b, "started_at", Json::value_t::string, true, "a string"));
      BRISEL_CHECK(check_member(b, "stopped_at", Json::value_t::string, true, "a string"));
      BRISEL_CHECK(check_member(b, "duration_seconds", Json::value_t::number_integer, true, "i64"));
    }
  }
  return parsed;
}

// Expects a list that parse_persisted_timers accepted, since required members are read here
// without checks. It does not mark the vault as synced; that is left to the caller.
void merge_persisted_timers(TimerList& list, const Json& stored, const std::optional<std::filesystem::path>& vault) {
  for (const auto& t : stored) {
    const std::string id = t["timer_id"].get<std::string>();
    // The timer in memory wins over the stored one. Timers added by this loop count as well, so a
    // repeated id within the stored list is taken once.
    const bool held = std::any_of(list.timers.begin(), list.timers.end(),
                                  [&](const ActiveTimer& a) { return a.timer_id == id; });
    if (held) {
      logging::warn(kTimerLog, "Timer {} bereits vorhanden \u2014 Restore uebersprungen", id);
      continue;
    }
    ActiveTimer timer;
    timer.timer_id = id;
    timer.tenant_id = text_member(t, "tenant_id");
    timer.tenant_name = text_member(t, "tenant_name");
    timer.ticket_id = text_member(t, "ticket_id");
    timer.task = text_member(t, "task");
    timer.vault = vault;
    for (const auto& b : t["completed_blocks"]) {
      const std::string started = b["started_at"].get<std::string>();
      const auto start = dates::parse_rfc3339(started);
      if (!start) {
        logging::warn(kTimerLog, "Timer-Block nicht parsebar (started_at '{}'): {} \u2014 Block verworfen", started,
                      "not an RFC 3339 date-time");
        // Only this block is lost; the timer and its other blocks are still restored.
        continue;
      }
      const std::string stopped = b["stopped_at"].get<std::string>();
      const auto stop = dates::parse_rfc3339(stopped);
      if (!stop) {
        logging::warn(kTimerLog, "Timer-Block nicht parsebar (stopped_at '{}'): {} \u2014 Block verworfen", stopped,
                      "not an RFC 3339 date-time");
        continue;
      }
      // The stored duration is taken over as it is, not computed again from the two instants.
      timer.completed_blocks.push_back({*start, *stop, b["duration_seconds"].get<std::int64_t>()});
    }
    const auto open = text_member(t, "current_block_start");
    const auto open_start = open ? dates::parse_rfc3339(*open) : std::nullopt;
    // A timer can only run with a known block start. If the start is missing or unreadable, it
    // comes back paused even when is_running was true, and no time is invented for the open block.
    if (open_start) {
      timer.current_block_start = open_start;
      timer.is_paused = !t["is_running"].get<bool>();
    } else {
      timer.is_paused = true;
    }
    list.timers.push_back(std::move(timer));
  }
}

}  // namespace brisel::commands
