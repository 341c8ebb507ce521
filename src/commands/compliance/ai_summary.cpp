// The AI governance summary: eight single-row queries under one lock, so the
// figures come from one state of the database.
#include "commands/compliance/ai_summary.hpp"

#include <cmath>
#include <string_view>

#include "app_state.hpp"
#include "commands/records/counts.hpp"
#include "commands/records/support.hpp"

namespace brisel::commands {
namespace {

// The mean confidence as a number, or null without any confidence.
Result<Json> average_confidence(db::Connection& conn) {
  // AVG over no rows still gives one row holding NULL, so an empty log becomes a null average
  // without a case of its own.
  BRISEL_TRY(auto st, conn.prepare("SELECT AVG(confidence_score) AS avg_val FROM ai_decisions "
                                   "WHERE confidence_score IS NOT NULL"));
  BRISEL_TRY(bool row, st.step());
  // An aggregate without GROUP BY yields one row, so a missing row is treated as an error and not
  // as "no confidence".
  if (!row) return fail(std::string(record_support::kNoRows));
  BRISEL_TRY(Json avg, record_support::ColumnReader(st).opt_f64("avg_val"));
  // One infinite confidence makes the mean non-finite, which JSON cannot hold. is_number is tested
  // first because a null average has no double to read.
  if (avg.is_number() && !std::isfinite(avg.get<double>())) return Json(nullptr);
  return avg;
}

}  // namespace

double override_rate_percent(std::int32_t overridden, std::int32_t total) {
  if (total <= 0) return 0.0;
  // Both counts become doubles before the division; as integers, 1 / 3 would be 0.
  const double share = static_cast<double>(overridden) / static_cast<double>(total);
  // Scaling by a further 10 keeps one decimal through the rounding: 1 of 3 becomes 333.33, then
  // 333, then 33.3. A half goes up: 1 of 16 is 62.5, then 63, then 6.3.
  return std::round(share * 100.0 * 10.0) / 10.0;
}

Result<Json> get_ai_governance_summary(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  BRISEL_TRY(auto total_systems, record_support::read_count(conn, "SELECT COUNT(*) AS cnt FROM ai_systems"));
  BRISEL_TRY(auto active_systems,
             record_support::read_count(conn, "SELECT COUNT(*) AS cnt FROM ai_systems WHERE is_active = 1"));
  // There is no is_active condition, so inactive systems count here too.
  BRISEL_TRY(auto high_risk_systems,
             record_support::read_count(
                 conn, "SELECT COUNT(*) AS cnt FROM ai_systems WHERE risk_level IN ('high', 'critical')"));
  BRISEL_TRY(auto total_decisions, record_support::read_count(conn, "SELECT COUNT(*) AS cnt FROM ai_decisions"));
  BRISEL_TRY(auto overridden_decisions,
             record_support::read_count(conn, "SELECT COUNT(*) AS cnt FROM ai_decisions WHERE was_overridden = 1"));
  BRISEL_TRY(auto open_risks,
             record_support::read_count(conn, "SELECT COUNT(*) AS cnt FROM ai_risk_assessments WHERE status = 'open'"));
  // date('now') is the UTC day and the comparison is between texts, so the stored date must begin
  // with year, month and day in that order. A review due today counts; a text with a time after
  // the day sorts behind the bare day and counts from the next one.
  BRISEL_TRY(auto systems_needing_review,
             record_support::read_count(conn,
                                        "SELECT COUNT(*) AS cnt FROM ai_systems "
                                        "WHERE next_review_date IS NOT NULL AND next_review_date <= date('now')"));
  BRISEL_TRY(Json average, average_confidence(conn));

  // Members in ascending byte order of their names.
  Json out = Json::object();
  out["active_systems"] = active_systems;
  out["average_confidence"] = std::move(average);
  out["high_risk_systems"] = high_risk_systems;
  out["open_risks"] = open_risks;
  out["overridden_decisions"] = overridden_decisions;
  // Both counts come from the same table under the same lock and the first is a subset of the
  // second, so the rate stays between 0 and 100.
  out["override_rate_percent"] = override_rate_percent(overridden_decisions, total_decisions);
  out["systems_needing_review"] = systems_needing_review;
  out["total_decisions"] = total_decisions;
  out["total_systems"] = total_systems;
  return out;
}

}  // namespace brisel::commands
