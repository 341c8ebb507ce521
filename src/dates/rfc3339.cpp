/*
 * Writes instants as UTC text and reads such text back into a time_point. The writers share one
 * path: a clock value is split into whole seconds and a nanosecond remainder, and the overload for
 * those two builds the date, the time and the shortest exact fraction. The parser reads fixed
 * positions up to the seconds, then moves a cursor over the fraction and the offset, which must
 * end exactly where the string ends.
 */
#include "dates/rfc3339.hpp"

#include <fmt/format.h>

#include "dates/civil_date.hpp"
#include "dates/clock.hpp"

namespace brisel::dates {
namespace {

// Takes exactly n ASCII digits at pos. Text that ends too early is a plain false, so a caller may
// ask before it has checked the length; out changes only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps the remainder at 0 to 999,999,999 before 1970 too:
  // half a second before the epoch gives second -1 and 500,000,000 ns.
  const auto secs = floor<seconds>(when);
  // A system_clock time point (64-bit nanoseconds) spans the years 1677 to
  // 2262, well inside the civil-date range.
  return *rfc3339_utc(secs, duration_cast<nanoseconds>(when - secs).count());
}

std::optional<std::string> rfc3339_utc(std::chrono::sys_seconds when, std::int64_t fraction) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const auto date = CivilDate::from_days(day);
  if (!date) return std::nullopt;
  const std::int64_t secs = (when - day).count();
  std::string out = fmt::format("{}T{:02}:{:02}:{:02}", date->iso_text(), secs / 3600, secs / 60 % 60, secs % 60);
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      out += fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1000 == 0) {
      out += fmt::format(".{:06}", fraction / 1000);
    } else {
      out += fmt::format(".{:09}", fraction);
    }
  }
  return out + "+00:00";
}

std::string rfc3339_utc_now() { return rfc3339_utc(now()); }

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The size test comes before the first plain index, s[4]; from there on every position up to 18
  // exists.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // Nanoseconds one unit of the next digit is worth: ".25" adds 200,000,000 and 50,000,000.
    // After nine digits it is 0, so further digits are read but add nothing.
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is taken off to reach UTC: 12:00+02:00 has an offset of 120 minutes and gives
  // 10:00. The minutes may go negative here, which the duration sum carries into the hour or the
  // day.
  return system_clock::time_point{sys_days{ymd}} + hours{h} + minutes{mi - offset_minutes} + seconds{sec} + nanoseconds{nanos};
}

}  // namespace brisel::dates
