// AI risk assessments: listing, creation and deletion.
#include "commands/compliance/ai_risk.hpp"

#include <algorithm>
#include <limits>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/compliance/ai_systems.hpp"
#include "commands/compliance/rows.hpp"
#include "commands/records/record_write.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

using compliance::or_null;

// Lists, creates and deletes risk assessments, working out the severity from probability and
// impact each time. Creation and listing share severity_score, so a new assessment and its later
// row show the same number. A listing holds the vault lock and maps rows by position here, so its
// SELECT must keep the eleven columns in this order. Creation and deletion pass their statement to
// write_record with an audit entry.
std::optional<Json> assessment_from_row(db::TypedRow& r) {
  const std::string id = r.text(0);
  const std::string ai_system_id = r.text(1);
  const std::string risk_category = r.text(2);
  const auto risk_description = r.opt_text(3);
  const std::int32_t probability = r.i32(4);
  const std::int32_t impact = r.i32(5);
  const auto mitigation = r.opt_text(6);
  const auto status = r.opt_text(7);
  const auto assessed_by = r.opt_text(8);
  const std::string assessed_at = r.text(9);
  const std::string created_at = r.text(10);
  // Comes before the score is worked out, so a probability or impact that did not read never turns
  // into a severity.
  if (!r.ok()) return std::nullopt;

  Json out = Json::object();
  out["ai_system_id"] = ai_system_id;
  out["assessed_at"] = assessed_at;
  out["assessed_by"] = or_null(assessed_by);
  out["created_at"] = created_at;
  out["id"] = id;
  out["impact"] = impact;
  out["mitigation"] = or_null(mitigation);
  out["probability"] = probability;
  out["risk_category"] = risk_category;
  out["risk_description"] = or_null(risk_description);
  out["severity_score"] = severity_score(probability, impact);
  out["status"] = or_null(status);
  return out;
}

}  // namespace

std::int32_t severity_score(std::int32_t probability, std::int32_t impact) {
  // |INT32_MIN|² is 2^62, well inside 64 bits.
  const std::int64_t product = std::int64_t{probability} * std::int64_t{impact};
  // Clamping comes before the cast, which could not keep a larger value: 100000 × 100000 is
  // 10000000000 and answers 2147483647. The template argument is spelled out because the product
  // is 64-bit and the limits are 32-bit, so deduction would fail.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(product, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

Result<Json> get_ai_risk_assessments(AppState& state, const std::string& ai_system_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The order can separate rows whose answered scores are equal: 100000 × 100000 comes before
  // 50000 × 50000, though both show 2147483647. Equal products have no second sort key, so 2 × 6
  // and 3 × 4 may come in either order.
  BRISEL_TRY(auto st, db.conn.prepare("SELECT id, ai_system_id, risk_category, risk_description, probability, impact, "
                                      "mitigation, status, assessed_by, assessed_at, created_at "
                                      "FROM ai_risk_assessments WHERE ai_system_id = ?1 "
                                      "ORDER BY (probability * impact) DESC"));
  st.bind(1, ai_system_id);
  Json out = Json::array();
  db::for_each_typed_row(st, [&](db::TypedRow& row) {
    if (auto assessment = assessment_from_row(row)) out.push_back(std::move(*assessment));
  });
  return out;
}

Result<Json> create_ai_risk_assessment(AppState& state, const NewAiRiskAssessment& in) {
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  // Defaults are settled once, so the stored row and the answered score use the same factors. Only
  // a missing value is replaced: two missing factors give 3 × 3 = 9, while an explicit 0 stays 0
  // and gives a score of 0.
  const std::int32_t probability = in.probability.value_or(kDefaultRiskFactor);
  const std::int32_t impact = in.impact.value_or(kDefaultRiskFactor);

  RecordWrite write{"create_ai_risk_assessment", kAiManagementLog,
                    RecordAudit{"created", "ai_risk_assessment", id, in.risk_category, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    // ?8 is used twice, so assessed_at and created_at start out equal. The literal 'open' is the
    // exact text the governance summary counts as an open risk.
    return conn.execute(
        "INSERT INTO ai_risk_assessments (id, ai_system_id, risk_category, risk_description, probability, impact, "
        "mitigation, status, assessed_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'open', ?8, ?8)",
        id, in.ai_system_id, in.risk_category, in.risk_description, std::int64_t{probability}, std::int64_t{impact},
        in.mitigation, now);
  }));

  Json out = Json::object();
  out["ai_system_id"] = in.ai_system_id;
  out["created_at"] = now;
  out["id"] = id;
  out["risk_category"] = in.risk_category;
  out["severity_score"] = severity_score(probability, impact);
  return out;
}

Result<Json> delete_ai_risk_assessment(AppState& state, const std::string& id) {
  // The name is empty because only the id is known here; the row is not read before it goes.
  RecordWrite write{"delete_ai_risk_assessment", kAiManagementLog,
                    RecordAudit{"deleted", "ai_risk_assessment", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    return conn.execute("DELETE FROM ai_risk_assessments WHERE id = ?1", id);
  }));
  return Json(nullptr);
}

}  // namespace brisel::commands
