#pragma once
// The SLA register: breaches of overdue tickets, escalation, and the monthly
// SLA and incident figures.
//
// Table `sla_breaches`: one row per breach, written once by the check and
// never deleted here (a ticket's rows go into its trash entry with it).
// `breached_at` is local wall-clock text "%Y-%m-%d %H:%M:%S", `created_at`
// the UTC time of the insert in the database's datetime('now') form.
//
// Table `sla_metrics`: one row per period text, replaced on every
// calculation; `created_at` is local wall-clock text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

// The time the SLA commands work with: the current instant (empty: the
// system clock) and the local zone as an offset from UTC (none: the
// machine's zone). Tests fix both, so the boundaries they check are exact.
struct SlaClock {
  std::function<std::chrono::system_clock::time_point()> now;
  std::optional<std::chrono::seconds> utc_offset;
};

// One reading of an SlaClock in the three forms the commands store.
struct SlaInstant {
  std::string rfc3339;  // UTC instant text, bound where SQL needs "now"
  std::string utc;      // "%Y-%m-%d %H:%M:%S" in UTC, the datetime('now') form
  std::string local;    // "%Y-%m-%d %H:%M:%S" in the local zone
};
SlaInstant sla_now(const SlaClock& clock);

// The period text of the month after `period` ("2026-05" → "2026-06",
// "2026-12" → "2027-01"). The month is not range-checked: 12 or more rolls
// into January of the next year, anything lower just adds one. Errors:
// "Invalid period format, expected YYYY-MM", "Invalid year", "Invalid month".
Result<std::string> parse_sla_period(std::string_view period);
// The year and month of a period text, by the same rules and errors.
struct SlaPeriod {
  std::int32_t year;
  std::int32_t month;
};
Result<SlaPeriod> read_sla_period(std::string_view period);

// Time the check held the vault database, for the benchmark.
struct SlaCheckTiming {
  std::chrono::nanoseconds db_held{};
};

// --- breaches and escalation ----------------------------------------------

// Records one "response" breach for every unfinished, unflagged ticket whose
// deadline lies before now and flags the ticket, all in one transaction;
// answers the breaches just recorded.
Result<Json> check_sla_breaches(AppState& state, const SlaClock& clock = {}, SlaCheckTiming* timing = nullptr);
// Every breach joined with its ticket, newest detection first; only those of
// one tenant's tickets when `tenant_id` is given.
Result<Json> get_sla_breaches(AppState& state, const std::optional<std::string>& tenant_id);
// Sets the ticket's escalation and carries the level into its open breaches.
// An unknown id changes nothing and still writes the audit entry.
Result<Json> escalate_ticket(AppState& state, const std::string& ticket_id, std::int32_t level,
                             const std::optional<std::string>& escalated_to, const SlaClock& clock = {});

// --- metrics ---------------------------------------------------------------

Result<Json> calculate_sla_metrics(AppState& state, const std::string& period, const SlaClock& clock = {});
Result<Json> get_sla_metrics(AppState& state);
Result<Json> get_incident_metrics(AppState& state, const std::optional<std::string>& period);

void register_sla_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
