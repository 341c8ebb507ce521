#pragma once
// The program's wall clock and the time texts written from it: RFC 3339 in
// UTC with the offset "+00:00" and the local stamp of backup file names.
// Tests replace the clock; everything that asks for "now" asks here.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::dates {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// The current time: the system clock, or the one a test installed.
TimePoint now();
// Tests: answer `clock()` from now on; an empty function restores the system clock.
void set_clock_for_tests(std::function<TimePoint()> clock);

// "2026-03-07T13:05:09.123456700+00:00": 0, 3, 6 or 9 fraction digits, as
// few as represent the time exactly.
std::string rfc3339_utc(TimePoint t);
// An RFC 3339 date-time ("T" or "t" or a blank between date and time, a
// fraction of any length, "Z" or a numeric offset); nothing else, no blanks
// around it. Seconds 00 to 59, the date must exist.
std::optional<TimePoint> parse_rfc3339(std::string_view text);
// The local date and time as "%Y-%m-%d_%H-%M-%S".
std::string local_file_stamp(TimePoint t);

}  // namespace brisel::dates
