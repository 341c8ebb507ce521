/*
 * Checks, reads, writes and shifts calendar dates. The text readers cut a text into three digit
 * fields and hand the numbers to from_ymd, which refuses a date that does not exist. Month steps
 * run on a plain month count and come back through from_ymd too, while day counts go through
 * std::chrono. A text or step that yields no date in range answers an empty optional.
 */
#include "dates/civil_date.hpp"

#include <array>

#include <fmt/format.h>

namespace brisel::dates {
namespace {

constexpr std::int64_t kMonthsPerYear = 12;

// Months since January of year 0, so month arithmetic is plain addition.
std::int64_t month_index(std::int64_t year, unsigned month) { return year * kMonthsPerYear + (month - 1); }

// One field of digits only, of `min`..`max` digits.
std::optional<unsigned> digits(std::string_view field, std::size_t min, std::size_t max) {
  // The length limit also keeps value from overflowing, and a minimum of 1 turns away the empty
  // field of "2025--01".
  if (field.size() < min || field.size() > max) return std::nullopt;
  unsigned value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Exactly three fields separated by `sep`.
std::optional<std::array<std::string_view, 3>> split3(std::string_view text, char sep) {
  const auto a = text.find(sep);
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = text.find(sep, a + 1);
  // A third separator refuses the text. For "31.03.2025" a is 2 and b is 5, giving "31", "03" and
  // "2025"; empty fields pass and are left to digits.
  if (b == std::string_view::npos || text.find(sep, b + 1) != std::string_view::npos) return std::nullopt;
  return std::array<std::string_view, 3>{text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)};
}

enum class Order { YearFirst, DayFirst };

std::optional<CivilDate> read_pattern(std::string_view text, char sep, Order order) {
  const auto fields = split3(text, sep);
  if (!fields) return std::nullopt;
  const auto& f = *fields;
  const auto year = digits(order == Order::YearFirst ? f[0] : f[2], 1, 4);
  const auto month = digits(f[1], 1, 2);
  const auto day = digits(order == Order::YearFirst ? f[2] : f[0], 1, 2);
  if (!year || !month || !day) return std::nullopt;
  return CivilDate::from_ymd(*year, *month, *day);
}

// "%H:%M:%S", each field of one or two digits and in range.
bool is_time_of_day(std::string_view text) {
  const auto fields = split3(text, ':');
  if (!fields) return false;
  const auto h = digits((*fields)[0], 1, 2);
  const auto m = digits((*fields)[1], 1, 2);
  const auto s = digits((*fields)[2], 1, 2);
  return h && m && s && *h <= 23 && *m <= 59 && *s <= 59;
}

}  // namespace

std::optional<CivilDate> CivilDate::from_ymd(std::int64_t year, unsigned month, unsigned day) {
  // The order of the tests matters: days_in_month indexes a table by month, so the month must be
  // known to be 1 to 12 first.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return std::nullopt;
  }
  return CivilDate(static_cast<std::int32_t>(year), month, day);
}

std::optional<CivilDate> CivilDate::from_days(std::chrono::sys_days days) {
  // year_month_day is exact over its whole range, which contains ours; a day
  // count far outside it wraps in the conversion, so bound the count first.
  static const auto kFirst = std::chrono::sys_days(std::chrono::year(kMinYear) / 1 / 1);
  static const auto kLast = std::chrono::sys_days(std::chrono::year(kMaxYear) / 12 / 31);
  if (days < kFirst || days > kLast) return std::nullopt;
  const std::chrono::year_month_day ymd(days);
  return CivilDate(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::chrono::sys_days CivilDate::days() const {
  return std::chrono::sys_days(std::chrono::year(year_) / std::chrono::month(month_) / std::chrono::day(day_));
}

std::string CivilDate::iso_text() const {
  if (year_ < 0) return fmt::format("-{:04}-{:02}-{:02}", -year_, month_, day_);
  if (year_ > 9999) return fmt::format("+{}-{:02}-{:02}", year_, month_, day_);
  // The common case written digit by digit: the expiry calendar formats tens
  // of thousands of dates per call, and a format call each was a share of it.
  std::string out(10, '-');
  // Writes from the last digit back, so a short value is padded with zeros: 7 in width 2 gives
  // "07". Positions 4 and 7 are not written and keep the '-' of the fill.
  auto put = [&out](std::size_t at, unsigned value, std::size_t width) {
    for (std::size_t i = width; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(year_), 4);
  put(5, month_, 2);
  put(8, day_, 2);
  return out;
}

std::int64_t days_between(CivilDate from, CivilDate to) { return (to.days() - from.days()).count(); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  // The month must be 1 to 12; at() throws std::out_of_range otherwise, for 0 too, because the
  // unsigned subtraction wraps.
  return kLengths.at(month - 1);
}

std::optional<CivilDate> add_months(CivilDate date, std::int64_t n) {
  // 65535 years, or 786420 months. A longer step cannot end in range from anywhere inside it, and
  // refusing it first keeps the sum below from overflowing.
  constexpr std::int64_t kSpan = (static_cast<std::int64_t>(CivilDate::kMaxYear) - CivilDate::kMinYear + 1) * 12;
  if (n > kSpan || n < -kSpan) return std::nullopt;
  const std::int64_t target = month_index(date.year(), date.month()) + n;
  // Floor division, so months before year 0 land in the right year.
  std::int64_t year = target / kMonthsPerYear;
  std::int64_t month0 = target % kMonthsPerYear;
  // One month before January of year 0 is target -1: division gives year 0 and remainder -1,
  // corrected to month0 11 and year -1, that is December.
  if (month0 < 0) {
    month0 += kMonthsPerYear;
    --year;
  }
  const auto month = static_cast<unsigned>(month0 + 1);
  if (year < CivilDate::kMinYear || year > CivilDate::kMaxYear) return std::nullopt;
  const unsigned last = days_in_month(year, month);
  // 31 January 2025 plus one month gives 28 February.
  return CivilDate::from_ymd(year, month, date.day() < last ? date.day() : last);
}

std::optional<CivilDate> parse_date(std::string_view text) {
  // Fields hold digits only, so a text can fit at most one separator and the three attempts cannot
  // disagree.
  if (auto d = read_pattern(text, '-', Order::YearFirst)) return d;
  if (auto d = read_pattern(text, '.', Order::DayFirst)) return d;
  return read_pattern(text, '/', Order::DayFirst);
}

std::optional<CivilDate> parse_iso_date(std::string_view text) { return read_pattern(text, '-', Order::YearFirst); }

std::optional<CivilDate> parse_flexible_date(std::string_view text) {
  if (auto d = parse_date(text)) return d;
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos || !is_time_of_day(text.substr(blank + 1))) return std::nullopt;
  // The day-first patterns take no time of day: "31.03.2025 10:00:00" gives no date.
  return parse_iso_date(text.substr(0, blank));
}

// The result is a view into the caller's text, which must outlive it; nothing checks that it is a
// date.
std::string_view date_part(std::string_view stamp) { return stamp.substr(0, stamp.find_first_of("T ")); }

}  // namespace brisel::dates
