#pragma once
// The next cancellation date of a contract that runs in terms of
// `duration_months` from `start_date` and can be cancelled up to
// `cancellation_months` before a term ends: the notice deadline of the first
// term end that is not before today. It may lie before today (the deadline of
// the current term has passed); it never moves on to the next term then.
//
// Term ends step from the previous term end, not from the start, so a day cut
// by a short month stays cut (31 January, monthly: 29 February, 29 March …).
// A notice longer than the term counts as one term; a notice of 0 gives the
// term end itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dates/civil_date.hpp"

namespace brisel::dates {

inline constexpr std::int32_t kMaxTermMonths = 1200;
inline constexpr std::int32_t kMaxNoticeMonths = 120;

// None for an absent or unreadable start (parse_date), a term outside 1..1200,
// a notice outside 0..120, or a date outside the civil-date range; otherwise
// the date as "%Y-%m-%d".
std::optional<std::string> compute_next_cancellation_date(std::optional<std::string_view> start_date,
                                                          std::optional<std::int32_t> duration_months,
                                                          std::optional<std::int32_t> cancellation_months,
                                                          CivilDate today);
// The same against local_today().
std::optional<std::string> compute_next_cancellation_date(std::optional<std::string_view> start_date,
                                                          std::optional<std::int32_t> duration_months,
                                                          std::optional<std::int32_t> cancellation_months);

// The current term end of the stepping above: the first term end not before
// `today`. Exposed for the tests, which compare it with plain stepping.
std::optional<CivilDate> current_term_end(CivilDate start, std::int32_t duration_months, CivilDate today);

}  // namespace brisel::dates
