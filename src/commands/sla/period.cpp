// Period texts of the monthly figures and the clock of the SLA commands.
#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "commands/sla/sla.hpp"
#include "dates/rfc3339.hpp"

namespace brisel::commands {
namespace {

// An optional "+" and then decimal digits only, as a signed 32-bit integer.
std::optional<std::int32_t> read_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(v);
}

std::string format_tm(const std::tm& tm) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

Result<SlaPeriod> read_sla_period(std::string_view period) {
  const auto dash = period.find('-');
  if (dash == std::string_view::npos) return fail("Invalid period format, expected YYYY-MM");
  const std::string_view year_text = period.substr(0, dash);
  std::string_view month_text = period.substr(dash + 1);
  // Pieces after the second are ignored.
  if (const auto next = month_text.find('-'); next != std::string_view::npos) month_text = month_text.substr(0, next);
  const auto year = read_piece(year_text);
  if (!year) return fail("Invalid year");
  const auto month = read_piece(month_text);
  if (!month) return fail("Invalid month");
  return SlaPeriod{*year, *month};
}

Result<std::string> parse_sla_period(std::string_view period) {
  BRISEL_TRY(auto p, read_sla_period(period));
  // The year after the largest one still has a text of its own.
  const std::int64_t next_year = p.month >= 12 ? std::int64_t{p.year} + 1 : p.year;
  const std::int32_t next_month = p.month >= 12 ? 1 : p.month + 1;
  return fmt::format("{:04}-{:02}", next_year, next_month);
}

SlaInstant sla_now(const SlaClock& clock) {
  const auto now = clock.now ? clock.now() : std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::tm local{};
  if (clock.utc_offset) {
    const std::time_t shifted = t + static_cast<std::time_t>(clock.utc_offset->count());
    ::gmtime_r(&shifted, &local);
  } else {
    ::tzset();
    ::localtime_r(&t, &local);
  }
  return {dates::rfc3339_utc(now), format_tm(utc), format_tm(local)};
}

}  // namespace brisel::commands
