#pragma once
// The expiry calendar: everything in the vault that runs out by a date, in
// one list computed afresh on every call (nothing is stored), its snoozes
// (settings rows the front end reads back) and its iCalendar file.
//
// Sources, in this order: licence expiries, contract cancellation deadlines
// (else the end of the first term), infrastructure expiries, password
// rotations, trash purges and tickets left unchanged for a week or longer.
// Records whose tenant row is missing are left out, except tickets. Snoozes
// neither filter nor change the list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "dates/civil_date.hpp"
#include "db/connection.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

struct CalendarEntry {
  std::string entity_type;  // license, contract, infrastructure, credential, trash, ticket
  std::string entity_id;
  std::string name;
  std::string tenant_name;
  std::string tenant_id;
  std::string expires_at;  // "%Y-%m-%d"; a ticket's date part as stored
  std::int64_t days_remaining = 0;
  std::string status;  // expired, red, yellow, green
  std::string icon_hint;
};

Json calendar_entry_json(const CalendarEntry& e);

// The entry of a dated record, or none when `date_text` is no date (the three
// patterns of dates::parse_date). The status follows the days from `today`:
// below 0 "expired", 0 to 29 "red", 30 to 89 "yellow", else "green".
std::optional<CalendarEntry> build_calendar_entry(std::string entity_type, std::string entity_id, std::string name,
                                                  std::string tenant_name, std::string tenant_id,
                                                  std::string_view date_text, std::string icon_hint,
                                                  dates::CivilDate today);

// All sources on a connection whose db lock the caller holds, sorted by
// expires_at (byte order); entries of one date keep the source order and,
// within a source, the order of the stored date texts. A source statement that cannot be
// prepared fails the whole collection with the database's text; rows that
// cannot be read are left out.
Result<std::vector<CalendarEntry>> collect_calendar_entries(db::Connection& conn, bool include_trash,
                                                            dates::CivilDate today);

// The command's answer, carried as its JSON text (json/answer_text.hpp): the
// array of calendar_entry_json objects of collect_calendar_entries.
// `today` overrides the local date (dates::local_today(); tests).
Result<Answer> get_expiry_calendar(AppState& state, bool include_trash,
                                   std::optional<dates::CivilDate> today = std::nullopt);

// --- snoozes -----------------------------------------------------------------
// One settings row per snoozed entry: key "snooze_<type>_<id>", value the
// front end's text unchanged (a date or "permanent"; never read here).

std::string snooze_setting_key(std::string_view entity_type, std::string_view entity_id);
Result<Json> snooze_calendar_entry(AppState& state, const std::string& entity_type, const std::string& entity_id,
                                   const std::string& snooze_until);
Result<Json> unsnooze_calendar_entry(AppState& state, const std::string& entity_type, const std::string& entity_id);
// [{entity_type, entity_id, snooze_until}]; the key is split after "snooze_"
// at its first "_", so a type containing "_" does not come back whole.
Result<Json> get_snoozed_entries(AppState& state);

// --- calendar file -------------------------------------------------------------

inline constexpr std::string_view kCalendarFileName = "brisel-ablauf-kalender.ics";

// Backslash, comma and semicolon escaped, a line feed as "\n", a carriage
// return dropped.
std::string escape_ics_text(std::string_view text);
// The whole file: head, one all-day event per entry (trash entries are never
// written, nor an entry whose date cannot be read or has no following day),
// foot; every line ends in CR LF and none is folded. `stamp` is the UTC
// "%Y%m%dT%H%M%SZ" shared by every event.
std::string build_calendar_ics(const std::vector<CalendarEntry>& entries, std::string_view stamp);
// Writes <data>/exports/brisel-ablauf-kalender.ics (the trash left out) and
// answers its path.
Result<Json> export_calendar_ics(AppState& state, std::optional<dates::CivilDate> today = std::nullopt);

}  // namespace brisel::commands
