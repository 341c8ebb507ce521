#pragma once
// The one writer of RFC 3339 times: UTC, written with the offset "+00:00" and
// a seconds fraction of 3, 6 or 9 digits, the shortest that holds the value
// exactly, and none when it is zero ("2026-01-05T09:30:12.1234567+00:00" is
// never written; that instant gives ".123456700").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::dates {

std::string rfc3339_utc(std::chrono::system_clock::time_point when);
// The same for an instant given as whole seconds and the nanoseconds of that
// second (0 to 999,999,999), for times beyond a time_point's years 1677 to
// 2262 (an expiry far ahead). Years outside 0000 to 9999 are written with a
// sign (CivilDate::iso_text); none when the date is out of CivilDate's range.
std::optional<std::string> rfc3339_utc(std::chrono::sys_seconds when, std::int64_t nanos);
// rfc3339_utc(now()), the clock of dates/clock.hpp.
std::string rfc3339_utc_now();
// The reader of the same form and of any RFC 3339 date-time: "T", "t" or a
// blank between date and time, a fraction of any length (digits past the
// ninth are dropped), "Z" or a numeric offset; nothing around it. Seconds
// 00 to 59, and the date must exist.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace brisel::dates
