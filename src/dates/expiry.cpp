/*
 * Turns a date text into a day count from today and a status, with the shorter overload supplying
 * today's local date.
 */
#include "dates/expiry.hpp"

#include "dates/clock.hpp"

namespace brisel::dates {
namespace {

constexpr std::int64_t kRedBelowDays = 30;
constexpr std::int64_t kYellowBelowDays = 90;

}  // namespace

ExpiryStatus expiry_status(std::optional<std::string_view> date, CivilDate today) {
  if (!date) return {std::nullopt, "green"};
  const auto parsed = parse_date(*date);
  if (!parsed) return {std::nullopt, "green"};
  const std::int64_t days = days_between(today, *parsed);
  // The limits are tested in rising order; a date of today has 0 days and is "red".
  if (days < 0) return {days, "expired"};
  if (days < kRedBelowDays) return {days, "red"};
  if (days < kYellowBelowDays) return {days, "yellow"};
  return {days, "green"};
}

ExpiryStatus expiry_status(std::optional<std::string_view> date) {
  if (!date) return {std::nullopt, "green"};
  return expiry_status(date, local_today());
}

}  // namespace brisel::dates
