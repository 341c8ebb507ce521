#include "dates/rfc3339.hpp"

#include <fmt/format.h>

#include "dates/civil_date.hpp"
#include "dates/clock.hpp"

namespace brisel::dates {

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const auto nanos = duration_cast<nanoseconds>(when - day).count();
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t secs = nanos / kNanosPerSecond;
  const std::int64_t fraction = nanos % kNanosPerSecond;
  // A system_clock time point (64-bit nanoseconds) spans the years 1677 to
  // 2262, well inside the civil-date range.
  const auto date = CivilDate::from_days(day).value();
  std::string out = fmt::format("{}T{:02}:{:02}:{:02}", date.iso_text(), secs / 3600, secs / 60 % 60, secs % 60);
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

}  // namespace brisel::dates
