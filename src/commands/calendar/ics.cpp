// The expiry calendar as an iCalendar file (RFC 5545) of all-day events,
// which calendar programs import or subscribe to. The file always has the
// same name and is replaced as a whole; the trash is never written to it.
#include <chrono>

#include <fmt/format.h>

#include "app_state.hpp"
#include "commands/calendar/calendar.hpp"
#include "dates/clock.hpp"
#include "fs/safe_file.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Types without a word of their own, such as "ticket", come back unchanged. That result is a view
// of the argument, so it must not outlive the caller's text.
std::string_view kind_word(std::string_view entity_type) {
  if (entity_type == "license") return "Lizenz";
  if (entity_type == "contract") return "Vertrag";
  if (entity_type == "credential") return "Passwort-Rotation";
  if (entity_type == "infrastructure") return "Zertifikat/Geraet";
  return entity_type;
}

std::string basic_date(dates::CivilDate d) { return fmt::format("{:04}{:02}{:02}", d.year(), d.month(), d.day()); }

// Both parts are appended as they are, so free text has to pass through escape_ics_text first; a
// raw line feed in it would break the line.
void line(std::string& out, std::string_view a, std::string_view b = {}) {
  out.append(a).append(b).append(kCrLf);
}

// "%Y%m%dT%H%M%SZ" in UTC, whatever the local zone.
std::string utc_stamp(std::chrono::system_clock::time_point when) {
  // Floor, not truncation, keeps the time of day from going negative before 1970: one second
  // before the epoch gives 19691231T235959Z.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(when - day));
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

}  // namespace

std::string escape_ics_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      // Dropping it turns a CR LF pair in the text into a single "\n" escape.
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

std::string build_calendar_ics(const std::vector<CalendarEntry>& entries, std::string_view stamp) {
  std::string out;
  line(out, "BEGIN:VCALENDAR");
  line(out, "VERSION:2.0");
  line(out, "PRODID:-//BRISEL//Expiry Calendar//DE");
  line(out, "CALSCALE:GREGORIAN");
  for (const auto& e : entries) {
    if (e.entity_type == "trash") continue;
    const auto start = dates::parse_date(e.expires_at);
    if (!start) continue;
    // DTEND is exclusive, so a one-day event ends on the following day: 2026-02-28 gives DTSTART
    // 20260228 and DTEND 20260301.
    const auto end = dates::CivilDate::from_days(start->days() + std::chrono::days(1));
    if (!end) continue;
    line(out, "BEGIN:VEVENT");
    // Built from type and id alone, the UID stays the same across exports even when the name or
    // date changes, so a calendar program can recognise the event. The type keeps equal ids from
    // different sources apart.
    line(out, "UID:", fmt::format("brisel-{}-{}@brisel-app", e.entity_type, e.entity_id));
    line(out, "DTSTAMP:", stamp);
    line(out, "DTSTART;VALUE=DATE:", basic_date(*start));
    line(out, "DTEND;VALUE=DATE:", basic_date(*end));
    // The escaping runs over the finished sentence, so commas, semicolons and line feeds in the
    // stored names are covered as well.
    line(out, "SUMMARY:",
         escape_ics_text(fmt::format("[BRISEL] {} laeuft ab: {} ({})", kind_word(e.entity_type), e.name, e.tenant_name)));
    line(out, "DESCRIPTION:", escape_ics_text("Mandant: " + e.tenant_name));
    line(out, "END:VEVENT");
  }
  line(out, "END:VCALENDAR");
  return out;
}

Result<Json> export_calendar_ics(AppState& state, std::optional<dates::CivilDate> today) {
  std::vector<CalendarEntry> entries;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    // Declared outside the block, the entries own their texts and stay usable once the lock is
    // gone.
    BRISEL_TRY(entries, collect_calendar_entries(db.conn, false, today.value_or(dates::local_today())));
  }
  // The database is released before the file is built and written.
  const std::string stamp = utc_stamp(dates::now());
  const std::string text = build_calendar_ics(entries, stamp);

  const auto folder = paths::resolve_data_dir() / "exports";
  // The folder has to exist before the write; a failure here ends the command with the old file
  // untouched.
  BRISEL_CHECK(paths::create_dir_all(folder));
  const auto target = folder / std::string(kCalendarFileName);
  BRISEL_CHECK(files::write_file(target, std::string_view(text)));
  return Json(paths::path_text(target));
}

}  // namespace brisel::commands
