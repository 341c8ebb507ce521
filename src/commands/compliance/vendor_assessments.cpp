// Vendor assessments: listing, creation, deletion and the risk score.
#include "commands/compliance/vendor_assessments.hpp"

#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/compliance/rows.hpp"
#include "commands/compliance/vendors.hpp"
#include "commands/records/record_write.hpp"
#include "db/json_rows.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

using compliance::or_null;
using record_support::ColumnReader;

// Applies when the input gives no maximum. An explicit 0 or negative maximum is stored as given,
// and raw_percent later counts it as 0 percent.
constexpr std::int32_t kDefaultMaxScore = 100;

// A score or max_score that is NULL fails the row, whereas evidence, assessor and the next date
// may be null in the answer.
Result<Json> assessment_from_row(const db::Statement& st) {
  const ColumnReader r(st);
  Json out = Json::object();
  BRISEL_TRY(out["id"], r.text("id"));
  BRISEL_TRY(out["vendor_id"], r.text("vendor_id"));
  BRISEL_TRY(out["category"], r.text("category"));
  BRISEL_TRY(out["score"], compliance::required_i32(r, "score"));
  BRISEL_TRY(out["max_score"], compliance::required_i32(r, "max_score"));
  BRISEL_TRY(out["evidence"], r.opt_text("evidence"));
  BRISEL_TRY(out["assessor"], r.opt_text("assessor"));
  BRISEL_TRY(out["assessment_date"], r.text("assessment_date"));
  BRISEL_TRY(out["next_assessment_date"], r.opt_text("next_assessment_date"));
  BRISEL_TRY(out["created_at"], r.text("created_at"));
  return out;
}

Result<CategoryScore> category_score_from_row(const db::Statement& st) {
  const ColumnReader r(st);
  CategoryScore out;
  BRISEL_TRY(out.category, r.text("category"));
  BRISEL_TRY(out.score, compliance::required_i32(r, "score"));
  BRISEL_TRY(out.max_score, compliance::required_i32(r, "max_score"));
  return out;
}

// The guard covers a zero maximum, which would divide by zero, and a negative one, which would
// flip the sign. The result is neither capped nor rounded: 30 of 20 gives 150, and vendor_risk_of
// can average the exact values and round once.
double raw_percent(const CategoryScore& c) {
  if (c.max_score < 1) return 0.0;
  return static_cast<double>(c.score) / static_cast<double>(c.max_score) * 100.0;
}

// Rounded half away from zero, then saturated: a double outside the range of
// std::int32_t must not reach the conversion, whose result would be undefined.
std::int32_t saturated_i32(double v) {
  // Turns 62.5 into 63 and -2.5 into -3. Both 32-bit limits are exactly representable as a double,
  // so the comparisons below are exact and the cast sees values strictly between them.
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

}  // namespace

Result<std::vector<CategoryScore>> latest_category_scores(db::Connection& conn, std::string_view vendor_id,
                                                          std::string_view latest_sql) {
  // The query must take the vendor as ?1 and return category, score and max_score, the columns
  // category_score_from_row reads by name.
  BRISEL_TRY(auto st, conn.prepare(latest_sql));
  st.bind(1, vendor_id);
  std::vector<CategoryScore> out;
  db::for_each_row(st, [&](const db::Statement& row) {
    // A skipped row also leaves the divisor in vendor_risk_of, so the average covers the readable
    // categories instead of counting a bad one as 0.
    if (auto c = category_score_from_row(row)) out.push_back(std::move(*c));
  });
  return out;
}

// Each category weighs the same, whatever its maximum. For example, 8 of 10 and 45 of 100 give 80
// and 45, an average of 62.5 rounded to 63, and a risk of 37.
VendorRisk vendor_risk_of(const std::vector<CategoryScore>& latest) {
  if (latest.empty()) return {};
  double sum = 0.0;
  for (const auto& c : latest) sum += raw_percent(c);
  const std::int32_t average = saturated_i32(sum / static_cast<double>(latest.size()));
  // Widened before the subtraction: with an average saturated at -2147483648 the difference would
  // overflow 32 bits.
  return {average, std::int64_t{100} - std::int64_t{average}};
}

Result<Json> get_vendor_assessments(AppState& state, const std::string& vendor_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, vendor_id, category, score, max_score, evidence, assessor, "
                                      "assessment_date, next_assessment_date, created_at FROM vendor_assessments "
                                      "WHERE vendor_id = ?1 ORDER BY category ASC, assessment_date DESC"));
  st.bind(1, vendor_id);
  return db::rows_as_json_array(st, assessment_from_row);
}

Result<Json> create_vendor_assessment(AppState& state, const NewVendorAssessment& in) {
  if (core::trim_white_space(in.category).empty()) return fail(std::string("E_VALIDATION: category must not be empty"));
  // There is no matching upper check against max_score, so an assessment may exceed 100 percent
  // and pull the vendor's risk down.
  if (in.score < 0) return fail(std::string("E_VALIDATION: score must not be negative"));
  // The id and the time are fixed before the write because the row, the audit entry and the answer
  // share the id, and the time serves as both assessment_date and created_at.
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  const std::int32_t max_score = in.max_score.value_or(kDefaultMaxScore);

  RecordWrite write{"create_vendor_assessment", kVendorAssessmentLog,
                    RecordAudit{"created", "vendor_assessment", id, in.category, {}}};
  // The vendor lookup and the insert run in one callback on the same connection. A failure from
  // either returns here, before an answer is built.
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    // Any failure of the lookup counts as no such vendor.
    auto known = conn.query_int("SELECT 1 FROM vendors WHERE id = ?1", in.vendor_id);
    if (!known || !*known) return fail(std::string("E_NOT_FOUND: vendor not found"));
    return conn.execute(
        "INSERT INTO vendor_assessments (id, vendor_id, category, score, max_score, evidence, assessor, "
        "assessment_date, next_assessment_date, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        id, in.vendor_id, in.category, std::int64_t{in.score}, std::int64_t{max_score}, in.evidence, in.assessor, now,
        in.next_assessment_date, now);
  }));

  // Built from the values handed to the INSERT and not read back, so max_score shows the default
  // when none was sent.
  Json out = Json::object();
  out["id"] = id;
  out["vendor_id"] = in.vendor_id;
  out["category"] = in.category;
  out["score"] = in.score;
  out["max_score"] = max_score;
  out["evidence"] = or_null(in.evidence);
  out["assessor"] = or_null(in.assessor);
  out["assessment_date"] = now;
  out["next_assessment_date"] = or_null(in.next_assessment_date);
  out["created_at"] = now;
  return out;
}

Result<Json> delete_vendor_assessment(AppState& state, const std::string& id) {
  // The category serves as the name in the audit entry. The vendor's stored risk score is not
  // recomputed here; that takes a call of calculate_vendor_risk_score.
  return compliance::delete_plainly(state, {"vendor_assessments", "category", "vendor_assessment"}, id);
}

Result<Json> calculate_vendor_risk_score(AppState& state, const std::string& vendor_id) {
  // Held from reading the assessments to storing the score, so the stored value belongs to the
  // rows it was computed from.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto latest, latest_category_scores(db.conn, vendor_id));
  const VendorRisk risk = vendor_risk_of(latest);

  // Members in ascending byte order of their names, categories included.
  std::map<std::string, const CategoryScore*> by_category;
  // The map holds pointers into `latest`, which must not change until the loop below is done. The
  // query yields one row per category, so no emplace meets an existing key.
  for (const auto& c : latest) by_category.emplace(c.category, &c);
  Json categories = Json::object();
  for (const auto& [name, c] : by_category) {
    Json entry = Json::object();
    entry["max_score"] = c->max_score;
    // Scaling by 10 around the rounding keeps one decimal: 2 of 3 gives 66.7. This affects the
    // answer alone, as the risk was computed from unrounded percentages.
    entry["percent"] = std::round(raw_percent(*c) * 10.0) / 10.0;
    entry["score"] = c->score;
    categories[name] = std::move(entry);
  }
  Json out = Json::object();
  // Without categories the member is left out of the answer instead of being null.
  if (risk.average_percent) out["avg_assessment_percent"] = *risk.average_percent;
  out["category_scores"] = std::move(categories);
  out["risk_score"] = risk.risk_score;
  out["total_categories"] = latest.size();
  out["vendor_id"] = vendor_id;
  // Leaving here keeps a risk score set by hand from being overwritten with the 0 that stands for
  // no assessments.
  if (latest.empty()) return out;

  BRISEL_CHECK(store_vendor_risk_score(db.conn, vendor_id, risk.risk_score));
  write_audit_entry_conn(db.conn, "calculated_risk", "vendor", vendor_id, "",
                         fmt::format("risk_score={}", risk.risk_score));
  return out;
}

}  // namespace brisel::commands
