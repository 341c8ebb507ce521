#pragma once
// The wall clock as the date-bearing commands see it, and today's local date.
// Tests replace the clock to fix "now" (and so "today") for every command
// that reads it; TZ chooses the local zone as usual.
#include <chrono>
#include <functional>
#include <string>

#include "dates/civil_date.hpp"

namespace brisel::dates {

using TimePoint = std::chrono::system_clock::time_point;

std::chrono::system_clock::time_point now();
// An empty function restores the system clock.
void set_clock_for_tests(std::function<std::chrono::system_clock::time_point()> clock);

// The calendar date of `when` in the machine's local time zone.
CivilDate local_date(std::chrono::system_clock::time_point when);
// Today in the local time zone (not the UTC date), read from now().
CivilDate local_today();
// The local date and time of `when` as "%Y-%m-%d_%H-%M-%S" (file names).
std::string local_file_stamp(std::chrono::system_clock::time_point when);

}  // namespace brisel::dates
