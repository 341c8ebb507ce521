#pragma once
// Vendor assessments and the vendor risk score.
//
// Table `vendor_assessments`: one row per assessment of one free-text
// category of a vendor (score achieved of max_score attainable), never
// edited; a newer assessment of the same category supersedes the older ones
// for the risk score, and they stay as history. Categories are stored and
// compared exactly as sent (" Security " is not "Security"). The rows go
// with their vendor through the foreign key's cascade.
//
// Risk score of a vendor: the latest assessment (by assessment_date) of each
// category, each as a percentage (score / max_score * 100, 0 when max_score
// is below 1, not capped), their average rounded half away from zero and
// saturated to 32 bits, and risk = 100 - average in 64 bits (so an average
// above 100 gives a negative risk). Assessments within the same second of one
// category leave open which one counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kVendorAssessmentLog = "brisel_lib::commands::vendor_assessment";

// The latest assessment of every category of the vendor ?1 (category, score,
// max_score), one row per category. The window form is the one used; the
// correlated form selects the same rows and is kept for the benchmark that
// compares them.
inline constexpr std::string_view kLatestByWindow =
    "SELECT category, score, max_score FROM ("
    "SELECT category, score, max_score, "
    "ROW_NUMBER() OVER (PARTITION BY category ORDER BY assessment_date DESC) AS latest "
    "FROM vendor_assessments WHERE vendor_id = ?1) WHERE latest = 1";
inline constexpr std::string_view kLatestByCorrelatedSubquery =
    "SELECT category, score, max_score FROM vendor_assessments WHERE vendor_id = ?1 AND id IN ("
    "SELECT id FROM vendor_assessments va2 WHERE va2.vendor_id = ?1 AND va2.category = vendor_assessments.category "
    "ORDER BY assessment_date DESC LIMIT 1)";

struct CategoryScore {
  std::string category;
  std::int32_t score = 0;
  std::int32_t max_score = 0;
};

// The rows of `latest_sql` (one of the two above) for the vendor; rows that
// cannot be read are left out, a failing step ends them.
Result<std::vector<CategoryScore>> latest_category_scores(db::Connection& conn, std::string_view vendor_id,
                                                          std::string_view latest_sql = kLatestByWindow);

struct VendorRisk {
  std::optional<std::int32_t> average_percent;  // none without categories
  std::int64_t risk_score = 0;                  // 0 without categories
};
VendorRisk vendor_risk_of(const std::vector<CategoryScore>& latest);

// The assessments of a vendor by category, newest first within one; an
// unknown vendor lists [].
Result<Json> get_vendor_assessments(AppState& state, const std::string& vendor_id);
struct NewVendorAssessment {
  std::string vendor_id;
  std::string category;
  std::int32_t score = 0;
  std::optional<std::int32_t> max_score;  // none: 100
  std::optional<std::string> evidence;
  std::optional<std::string> assessor;
  std::optional<std::string> next_assessment_date;
};
// Refuses an empty category (after trimming) and a negative score before it
// looks at the vault; answers the VendorAssessment built from the input.
Result<Json> create_vendor_assessment(AppState& state, const NewVendorAssessment& input);
// Plain delete (no trash); an unknown id deletes nothing and still audits.
Result<Json> delete_vendor_assessment(AppState& state, const std::string& id);
// Computes and stores the risk score (with the audit entry
// "calculated_risk"); without assessments only answers it, storing nothing.
Result<Json> calculate_vendor_risk_score(AppState& state, const std::string& vendor_id);

}  // namespace brisel::commands
