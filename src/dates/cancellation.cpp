#include "dates/cancellation.hpp"

#include <algorithm>

#include "dates/clock.hpp"

namespace brisel::dates {
namespace {

constexpr std::int64_t kMonthsPerYear = 12;
// Any year without 29 February, for the shortest length of each month.
constexpr std::int64_t kCommonYear = 2001;

std::int64_t month_index(CivilDate d) { return static_cast<std::int64_t>(d.year()) * kMonthsPerYear + (d.month() - 1); }

// The shortest month among those the term ends fall in, with February counted
// as 28 days. The months of the year repeat after at most twelve terms.
unsigned shortest_month_met(unsigned start_month, std::int32_t duration_months) {
  unsigned shortest = 31;
  for (std::int64_t j = 1; j <= kMonthsPerYear; ++j) {
    const auto month = static_cast<unsigned>((start_month - 1 + j * duration_months) % kMonthsPerYear + 1);
    shortest = std::min(shortest, days_in_month(kCommonYear, month));
  }
  return shortest;
}

}  // namespace

std::optional<CivilDate> current_term_end(CivilDate start, std::int32_t duration_months, CivilDate today) {
  if (duration_months < 1) return std::nullopt;
  auto end = add_months(start, duration_months);
  if (!end) return std::nullopt;
  const unsigned shortest = shortest_month_met(start.month(), duration_months);
  // Step term by term while a later month may still cut the day; from then on
  // the day stays fixed and the remaining terms are one jump. Stepping lasts
  // at most twelve terms, or, for a day of 29 with February among the months,
  // until a February of a common year (a few dozen terms at most).
  while (*end < today) {
    if (end->day() <= shortest) {
      const std::int64_t gap = month_index(today) - month_index(*end);
      std::int64_t terms = (gap + duration_months - 1) / duration_months;
      if (gap % duration_months == 0 && end->day() < today.day()) ++terms;
      return add_months(*end, terms * duration_months);
    }
    end = add_months(*end, duration_months);
    if (!end) return std::nullopt;
  }
  return end;
}

std::optional<std::string> compute_next_cancellation_date(std::optional<std::string_view> start_date,
                                                          std::optional<std::int32_t> duration_months,
                                                          std::optional<std::int32_t> cancellation_months,
                                                          CivilDate today) {
  if (!start_date || !duration_months || !cancellation_months) return std::nullopt;
  const auto start = parse_date(*start_date);
  if (!start) return std::nullopt;
  if (*duration_months < 1 || *duration_months > kMaxTermMonths) return std::nullopt;
  if (*cancellation_months < 0 || *cancellation_months > kMaxNoticeMonths) return std::nullopt;
  const auto end = current_term_end(*start, *duration_months, today);
  if (!end) return std::nullopt;
  const std::int32_t notice = std::min(*cancellation_months, *duration_months);
  const auto deadline = notice > 0 ? add_months(*end, -notice) : end;
  if (!deadline) return std::nullopt;
  return deadline->iso_text();
}

std::optional<std::string> compute_next_cancellation_date(std::optional<std::string_view> start_date,
                                                          std::optional<std::int32_t> duration_months,
                                                          std::optional<std::int32_t> cancellation_months) {
  return compute_next_cancellation_date(start_date, duration_months, cancellation_months, local_today());
}

}  // namespace brisel::dates
