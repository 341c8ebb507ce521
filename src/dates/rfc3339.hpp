#pragma once
// The one writer of RFC 3339 times: UTC, written with the offset "+00:00" and
// a seconds fraction of 3, 6 or 9 digits, the shortest that holds the value
// exactly, and none when it is zero ("2026-01-05T09:30:12.1234567+00:00" is
// never written; that instant gives ".123456700").
#include <chrono>
#include <string>

namespace brisel::dates {

std::string rfc3339_utc(std::chrono::system_clock::time_point when);
// rfc3339_utc(now()), the clock of dates/clock.hpp.
std::string rfc3339_utc_now();

}  // namespace brisel::dates
