// The monthly time summary of a tenant and the time categories.
#include <fmt/format.h>

#include "app_state.hpp"
#include "commands/time_tracking/time_tracking.hpp"

namespace brisel::commands {

// Runs two statements over the same month range while holding one database lock: the first gives
// the month's totals, the second the split by category. Both use kCost, so a cost is worked out
// the same way in the total and in the groups.
Result<Json> get_time_summary(AppState& state, const std::string& tenant_id, std::int32_t year, std::uint32_t month) {
  // Bounds compared as text against started_at; month 12 runs to January.
  const std::string from = fmt::format("{:04}-{:02}-01", year, month);
  // The upper bound is the first day of the next month and is excluded, so no month length is
  // needed: for 2024 and month 2 the range is 2024-02-01 up to, but without, 2024-03-01. Both sums
  // are widened to 64 bits first, so adding 1 to the largest year or month cannot overflow.
  const std::string to = month == 12 ? fmt::format("{:04}-01-01", static_cast<std::int64_t>(year) + 1)
                                     : fmt::format("{:04}-{:02}-01", year, static_cast<std::uint64_t>(month) + 1);
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The factor 1.0 forces a real division: 5400 seconds at a rate of 80 give 1.5 * 80 = 120, where
  // an integer division would give 80. Entries without a rate add nothing to the cost, though
  // their seconds still count.
  constexpr std::string_view kCost =
      "COALESCE(SUM(CASE WHEN te.hourly_rate IS NOT NULL THEN (te.duration_seconds * 1.0 / 3600) * te.hourly_rate "
      "ELSE 0 END), 0)";
  BRISEL_TRY(auto total, db.conn.prepare(fmt::format(
                             "SELECT COALESCE(SUM(te.duration_seconds), 0) AS total_secs, {} AS total_cost "
                             "FROM time_entries te WHERE te.tenant_id = ?1 AND te.started_at >= ?2 AND te.started_at < ?3",
                             kCost)));
  total.bind_all(tenant_id, from, to);
  BRISEL_TRY(bool has_total, total.step());
  const std::int64_t total_secs = has_total ? total.column_int(0) : 0;
  const double total_cost = has_total ? total.column_double(1) : 0.0;

  // The left join keeps entries whose category is unset or no longer exists; they fall under
  // 'Sonstige'. Grouping goes by name and not by id, so categories of the same name share one
  // line.
  BRISEL_TRY(auto groups, db.conn.prepare(fmt::format(
                              "SELECT COALESCE(tc.name, 'Sonstige') AS category_name, "
                              "COALESCE(SUM(te.duration_seconds), 0) AS total_secs, {} AS total_cost "
                              "FROM time_entries te LEFT JOIN time_categories tc ON te.category_id = tc.id "
                              "WHERE te.tenant_id = ?1 AND te.started_at >= ?2 AND te.started_at < ?3 "
                              "GROUP BY COALESCE(tc.name, 'Sonstige') ORDER BY SUM(te.duration_seconds) DESC",
                              kCost)));
  groups.bind_all(tenant_id, from, to);
  Json by_category = Json::array();
  while (true) {
    BRISEL_TRY(bool row, groups.step());
    if (!row) break;
    // A skipped group is missing from by_category, but its entries were already counted in the
    // totals above.
    if (groups.column_type(0) != db::ColumnType::Text || groups.column_type(1) != db::ColumnType::Integer) continue;
    const std::int64_t secs = groups.column_int(1);
    Json c = Json::object();
    c["category_name"] = *groups.column_text(0);
    c["seconds"] = secs;
    c["formatted"] = format_duration(secs);
    c["cost"] = groups.column_double(2);
    by_category.push_back(std::move(c));
  }
  Json j = Json::object();
  j["total_seconds"] = total_secs;
  j["total_formatted"] = format_duration(total_secs);
  j["total_cost"] = total_cost;
  j["by_category"] = std::move(by_category);
  return j;
}

Result<Json> get_time_categories(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st,
             db.conn.prepare("SELECT id, name, default_hourly_rate, color FROM time_categories ORDER BY sort_order"));
  Json list = Json::array();
  while (true) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    if (st.column_type(0) != db::ColumnType::Text || st.column_type(1) != db::ColumnType::Text) continue;
    const auto rate_type = st.column_type(2);
    const auto color_type = st.column_type(3);
    // Integer and real rates both pass and are read as a double; a NULL rate stays null in the
    // answer, so it can be told apart from a rate of 0.
    if (rate_type == db::ColumnType::Text || rate_type == db::ColumnType::Blob) continue;
    if (color_type != db::ColumnType::Text && color_type != db::ColumnType::Null) continue;
    Json c = Json::object();
    c["id"] = *st.column_text(0);
    c["name"] = *st.column_text(1);
    c["default_hourly_rate"] = rate_type == db::ColumnType::Null ? Json(nullptr) : Json(st.column_double(2));
    c["color"] = color_type == db::ColumnType::Null ? Json(nullptr) : Json(*st.column_text(3));
    list.push_back(std::move(c));
  }
  return list;
}

}  // namespace brisel::commands
