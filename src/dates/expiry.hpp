#pragma once
// The traffic light of a stored date: whole days from today (local date) to
// the date and one of four statuses. It never fails: an absent or unreadable
// date gives no day count and "green".
#include <cstdint>
#include <optional>
#include <string_view>

#include "dates/civil_date.hpp"

namespace brisel::dates {

struct ExpiryStatus {
  std::optional<std::int64_t> days;
  // "expired" (< 0 days), "red" (0 to 29), "yellow" (30 to 89), "green".
  std::string_view status;
};

// `date` is read with parse_date.
ExpiryStatus expiry_status(std::optional<std::string_view> date, CivilDate today);
// The same against local_today().
ExpiryStatus expiry_status(std::optional<std::string_view> date);

}  // namespace brisel::dates
