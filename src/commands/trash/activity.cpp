/*
 * Turns plain audit log rows into a page of JSON entries with a German age text, and registers the
 * command that serves it. get_activity_feed picks a statement with or without a tenant, reads the
 * clock once and sends the time text of each listed row through activity_time_ago. That parses the
 * text with parse_feed_time, first as RFC 3339 and then as a bare date and time, and hands the
 * instant to format_time_ago. Both text forms share parse_civil for their first 19 characters.
 */
#include "commands/trash/activity.hpp"

#include <ctime>

#include <fmt/format.h>

#include "commands/trash/trash.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using namespace std::chrono;

// Reads `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    // Checking character by character rejects signs and blanks, which the standard number parsers
    // would accept.
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Calendar fields without a time zone; utc_of and local_to_utc turn the same fields into different
// instants.
struct Civil {
  int year, month, day, hour, minute, second;
};

// "YYYY-MM-DD?HH:MM:SS" with `sep` accepting the separator; the parsed length is 19.
std::optional<Civil> parse_civil(std::string_view s, bool (*sep)(char)) {
  // The length test comes first because the fixed positions are indexed right after it. Text
  // beyond the 19 characters is not looked at, so callers check what follows.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || !sep(s[10]) || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2), mi = digits(s, 14, 2),
       se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // ok() knows the month lengths and leap years, so 2023-02-29 is refused. Second 60 is let
  // through for leap seconds; utc_of carries 23:59:60 over into 00:00:00 of the next day.
  if (!year_month_day(year(*y), month(*mo), day(*d)).ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  return Civil{*y, *mo, *d, *h, *mi, *se};
}

SysSeconds utc_of(const Civil& c) {
  return sys_days(year(c.year) / month(c.month) / day(c.day)) + hours(c.hour) + minutes(c.minute) + seconds(c.second);
}

std::optional<SysSeconds> parse_rfc3339(std::string_view s) {
  auto c = parse_civil(s, [](char ch) { return ch == 'T' || ch == 't' || ch == ' '; });
  if (!c) return std::nullopt;
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t end = pos + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    // A dot needs at least one digit after it.
    if (end == pos + 1) return std::nullopt;
    pos = end;  // the fraction is cut off
  }
  // A text that ends without a zone is refused here. SQLite's "2024-05-01 10:00:00" gets this far,
  // since a blank is an accepted separator, and is then taken up by the second attempt in
  // parse_feed_time.
  if (pos >= s.size()) return std::nullopt;
  seconds offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is how far local time is ahead of UTC, so it is subtracted: 12:00:00+02:00 becomes
  // 10:00:00 UTC, and 12:00:00-02:00 becomes 14:00:00.
  return utc_of(*c) - offset;
}

std::optional<SysSeconds> local_to_utc(const Civil& c) {
  // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // A negative value lets mktime decide whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return time_point_cast<seconds>(system_clock::from_time_t(t));
}

}  // namespace

SysSeconds system_now() { return time_point_cast<seconds>(system_clock::now()); }

std::string format_time_ago(SysSeconds instant, SysSeconds now) {
  const std::int64_t elapsed = (now - instant).count();
  // An instant in the future gives a negative difference and so also lands here. The steps below
  // round down: 3599 seconds are 59 minutes, 86399 seconds are 23 hours.
  if (elapsed < 60) return "gerade eben";
  if (elapsed < 3600) return fmt::format("vor {} Min.", elapsed / 60);
  if (elapsed < 86400) return fmt::format("vor {} Std.", elapsed / 3600);
  if (elapsed < 604800) return fmt::format("vor {} Tagen", elapsed / 86400);
  // floor goes to the midnight before the instant, also for dates before 1970, so the remaining
  // time of day is not negative.
  const sys_days day_part = floor<days>(instant);
  const year_month_day ymd(day_part);
  const hh_mm_ss hms(instant - day_part);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), hms.hours().count(),
                     hms.minutes().count());
}

std::optional<SysSeconds> parse_feed_time(std::string_view created_at, bool local) {
  if (auto t = parse_rfc3339(created_at)) return t;
  // parse_civil ignores trailing characters, so the exact length is tested here.
  if (created_at.size() != 19) return std::nullopt;
  auto c = parse_civil(created_at, [](char ch) { return ch == ' '; });
  if (!c) return std::nullopt;
  return local ? local_to_utc(*c) : std::optional<SysSeconds>(utc_of(*c));
}

std::string activity_time_ago(std::string_view created_at, bool local, SysSeconds now) {
  auto t = parse_feed_time(created_at, local);
  return t ? format_time_ago(*t, now) : std::string(created_at);
}

Result<Json> get_activity_feed(AppState& state, std::int32_t limit, std::int32_t offset,
                               const std::optional<std::string>& tenant_id, const FeedClock& clock) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // One row per thing done: the chained security events (the reveal of a
  // secret writes one beside its plain entry) belong to the security trail,
  // which verifies them; the feed would show every such access twice.
  constexpr std::string_view kAll =
      "SELECT action, entity_type, entity_id, entity_name, details, created_at "
      "FROM audit_log WHERE event_hash IS NULL ORDER BY created_at DESC LIMIT ?1 OFFSET ?2";
  // An entry belongs to the tenant when it names the tenant itself or a record whose row carries
  // the tenant's id now. The columns come in the same order as in kAll, so one loop reads both
  // results.
  constexpr std::string_view kTenant =
      "SELECT a.action, a.entity_type, a.entity_id, a.entity_name, a.details, a.created_at "
      "FROM audit_log a WHERE a.event_hash IS NULL AND (a.entity_id = ?3"
      " OR EXISTS(SELECT 1 FROM credentials WHERE id = a.entity_id AND tenant_id = ?3)"
      " OR EXISTS(SELECT 1 FROM licenses WHERE id = a.entity_id AND tenant_id = ?3)"
      " OR EXISTS(SELECT 1 FROM contracts WHERE id = a.entity_id AND tenant_id = ?3)"
      " OR EXISTS(SELECT 1 FROM infrastructure WHERE id = a.entity_id AND tenant_id = ?3)"
      " OR EXISTS(SELECT 1 FROM time_entries WHERE id = a.entity_id AND tenant_id = ?3)"
      " OR EXISTS(SELECT 1 FROM documents WHERE id = a.entity_id AND tenant_id = ?3)"
      " OR EXISTS(SELECT 1 FROM tickets WHERE id = a.entity_id AND tenant_id = ?3))"
      " ORDER BY a.created_at DESC LIMIT ?1 OFFSET ?2";
  BRISEL_TRY(auto st, db.conn.prepare(tenant_id ? kTenant : kAll));
  st.bind(1, limit).bind(2, offset);
  if (tenant_id) st.bind(3, *tenant_id);
  // One reading for the whole page, so equal timestamps get equal age texts.
  const SysSeconds now = clock();
  Json out = Json::array();
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    auto action = st.column_text(0), created = st.column_text(5);
    // A row skipped here has already counted towards LIMIT, so a page can hold fewer entries than
    // asked for.
    if (!action || !created) continue;
    auto opt = [&](int col) { return st.column_text(col) ? Json(*st.column_text(col)) : Json(nullptr); };
    Json e = Json::object();
    e["action"] = *action;
    e["entity_type"] = st.column_text(1).value_or("");
    e["entity_id"] = opt(2);
    e["entity_name"] = st.column_text(3).value_or("");
    e["details"] = opt(4);
    e["created_at"] = *created;
    e["time_ago"] = activity_time_ago(*created, false, now);
    out.push_back(std::move(e));
  }
  return out;
}

void register_activity_commands(dispatch::Registry& r) {
  r.sync("get_activity_feed", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto limit, a.opt_i32("limit"));
    BRISEL_TRY(auto offset, a.opt_i32("offset"));
    BRISEL_TRY(auto tenant, a.opt_text("tenantId"));
    return get_activity_feed(ctx.app, limit.value_or(50), offset.value_or(0), tenant);
  });
}

}  // namespace brisel::commands
