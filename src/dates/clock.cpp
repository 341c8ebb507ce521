/*
 * Gives the current time and turns instants into local dates and file stamps. local_today reads
 * now(), which asks the replacement clock if one is set and the system clock otherwise; a mutex
 * guards that shared clock.
 */
#include "dates/clock.hpp"

#include <ctime>
#include <mutex>

namespace brisel::dates {
namespace {

std::mutex g_clock_mutex;
std::function<std::chrono::system_clock::time_point()> g_clock;

}  // namespace

std::chrono::system_clock::time_point now() {
  {
    const std::lock_guard<std::mutex> hold(g_clock_mutex);
    // Runs with the mutex held, so a replacement clock must not call now() or set_clock_for_tests.
    if (g_clock) return g_clock();
  }
  return std::chrono::system_clock::now();
}

void set_clock_for_tests(std::function<std::chrono::system_clock::time_point()> clock) {
  const std::lock_guard<std::mutex> hold(g_clock_mutex);
  g_clock = std::move(clock);
}

CivilDate local_date(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  // localtime_r need not look at TZ again; tzset makes a changed TZ count.
  ::tzset();
  std::tm tm{};
  if (::localtime_r(&t, &tm) != nullptr) {
    if (auto d = CivilDate::from_ymd(static_cast<std::int64_t>(tm.tm_year) + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                     static_cast<unsigned>(tm.tm_mday))) {
      return *d;
    }
  }
  // No local conversion for this instant: fall back to its UTC date.
  const auto utc = CivilDate::from_days(std::chrono::floor<std::chrono::days>(when));
  // from_days is empty outside the year range; 1970-01-01 is the last resort, so the caller still
  // gets a date.
  return utc ? *utc : *CivilDate::from_ymd(1970, 1, 1);
}

CivilDate local_today() { return local_date(now()); }

std::string local_file_stamp(std::chrono::system_clock::time_point when) {
  // Rounds towards the past, so half a second before 1970 becomes -1, not 0.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  ::tzset();
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

}  // namespace brisel::dates
