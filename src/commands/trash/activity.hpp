#pragma once
// The activity feed: the audit log as a page of recent entries, each with a
// German text of how long ago it happened.
//
// The feed holds the plain audit entries, which carry created_at as SQLite's
// UTC datetime('now'); the hash-chained security events (event_hash set, local
// wall-clock time, aged from the local time zone where they are shown) stay
// in the security trail.
#include <chrono>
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

using SysSeconds = std::chrono::sys_seconds;

// The current UTC time; tests inject a fixed one.
using FeedClock = std::function<SysSeconds()>;
SysSeconds system_now();

// "gerade eben", "vor {n} Min.", "vor {n} Std.", "vor {n} Tagen", or the
// instant in UTC as "%d.%m.%Y %H:%M" from seven days on.
std::string format_time_ago(SysSeconds instant, SysSeconds now);
// RFC 3339 with an offset, else "%Y-%m-%d %H:%M:%S" (UTC, or local time when
// `local` is set); none when it is neither.
std::optional<SysSeconds> parse_feed_time(std::string_view created_at, bool local);
// The age text of one entry; the created_at text itself when it does not parse.
std::string activity_time_ago(std::string_view created_at, bool local, SysSeconds now);

Result<Json> get_activity_feed(AppState& state, std::int32_t limit, std::int32_t offset,
                               const std::optional<std::string>& tenant_id, const FeedClock& clock = system_now);

void register_activity_commands(dispatch::Registry& r);

}  // namespace brisel::commands
