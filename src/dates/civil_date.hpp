#pragma once
// Calendar dates without a time of day or a zone: the one date type of the
// records that carry plain dates (expiry dates, contract starts, due dates),
// the strict reader of the date texts users type, and month arithmetic.
//
// Range: proleptic Gregorian years -32767 to 32767, so every date the reader
// accepts (years of 1 to 4 digits) and a century or more of terms beyond it
// are representable; arithmetic that would leave the range answers no date.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::dates {

class CivilDate {
 public:
  static constexpr std::int32_t kMinYear = -32767;
  static constexpr std::int32_t kMaxYear = 32767;

  // The date, if it exists in the calendar and its year is in range.
  static std::optional<CivilDate> from_ymd(std::int64_t year, unsigned month, unsigned day);
  // The calendar date of a day count since 1970-01-01, if in range.
  static std::optional<CivilDate> from_days(std::chrono::sys_days days);

  std::int32_t year() const { return year_; }
  unsigned month() const { return month_; }
  unsigned day() const { return day_; }
  std::chrono::sys_days days() const;
  // "%Y-%m-%d": four digits at least; years before 0 start with "-", years
  // after 9999 with "+" (so no such text reads back as a 4-digit year).
  std::string iso_text() const;

  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;

 private:
  CivilDate(std::int32_t y, unsigned m, unsigned d) : year_(y), month_(m), day_(d) {}
  std::int32_t year_;
  unsigned month_;
  unsigned day_;
};

// Whole calendar days from `from` to `to` (negative when `to` is earlier).
std::int64_t days_between(CivilDate from, CivilDate to);

// `n` months later (earlier when negative), the day of the month kept or,
// where the target month is shorter, cut to its last day. No date when the
// result leaves the range.
std::optional<CivilDate> add_months(CivilDate date, std::int64_t n);

// The number of days of a month (February by the year's leap rule).
unsigned days_in_month(std::int64_t year, unsigned month);

// The strict reader of typed dates. Tried in this order, each against the
// whole text: "%Y-%m-%d", "%d.%m.%Y", "%d/%m/%Y" (day first). Day and month
// take one or two digits, the year one to four, the separators are exactly
// those of the pattern, nothing may stand before or after (no blank, no time
// of day, no zone), and the date must exist (no 30 February).
std::optional<CivilDate> parse_date(std::string_view text);
// Only the first of those patterns, "%Y-%m-%d", under the same rules: for the
// stored values that are always written year first (a contract start, a time
// stamp's date).
std::optional<CivilDate> parse_iso_date(std::string_view text);
// parse_date, and then a stored date and time "%Y-%m-%d %H:%M:%S" (one
// blank between, the same rules for the date, hours 0-23, minutes and
// seconds 0-59 of one or two digits), of which the date counts: the free
// date texts of the registers (a backup's last test, the dashboard's dates).
std::optional<CivilDate> parse_flexible_date(std::string_view text);

// The date of a stored time stamp: its text before the first "T" or blank,
// or the whole text ("2025-03-31 14:05:00" and "2025-03-31T14:05:00" both
// give "2025-03-31").
std::string_view date_part(std::string_view stamp);

}  // namespace brisel::dates
