#pragma once
// The risk register: a tenant's assessed risks, table `risk_assessments`
// (created by the core schema).
//
// Description and mitigation are stored only sealed under the field key in
// `description_encrypted` / `mitigation_encrypted`; the plain `description`
// and `mitigation` columns are legacy values, never written except to be set
// NULL, and shown only when no sealed text opens. `severity` (probability ×
// impact) and `level` are computed at every read, never stored.
//
// Creation and update (with its entity version, the state before the
// change) run in one savepoint of write_record; the delete goes through the
// trash with the legal-hold check. Versions are listed by get_versions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "commands/records/record_write.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// One risk as the list, the creation and the update answer it.
struct RiskAssessment {
  std::string id;
  std::string tenant_id;
  std::string category;
  std::string risk_name;
  std::optional<std::string> description;
  std::int32_t probability = 0;
  std::int32_t impact = 0;
  std::optional<std::string> mitigation;
  std::string status;
  std::optional<std::string> responsible;
  std::optional<std::string> review_date;
  std::string created_at;
  std::string updated_at;
};

// The `input` of create_risk_assessment, from the argument reader's record
// "CreateRiskInput" (every member present, the optional ones possibly null).
struct CreateRiskInput {
  std::string tenant_id;
  std::string category;
  std::string risk_name;
  std::optional<std::string> description;
  std::int32_t probability = 0;
  std::int32_t impact = 0;
  std::optional<std::string> mitigation;
  std::optional<std::string> responsible;
  std::optional<std::string> review_date;

  static CreateRiskInput from_record(const Json& input);
};
// The `input` of update_risk_assessment is the argument reader's record
// "UpdateRiskInput" as it stands: the nine optional members category,
// risk_name, description, probability, impact, mitigation, status,
// responsible, review_date; a null member leaves its column unchanged.

// probability × impact, computed in 64 bits and clamped to the 32-bit range
// (so extreme ratings give the extreme score, never a wrapped one).
std::int32_t risk_score(std::int32_t probability, std::int32_t impact);
// "green" for 1 to 4, "yellow" for 5 to 9, "orange" for 10 to 15, "red" for
// every other score (16 and above, 0 and below).
std::string_view risk_level_for_score(std::int32_t score);

// The JSON form: the fifteen members id, tenant_id, category, risk_name,
// description, probability, impact, severity, level, mitigation, status,
// responsible, review_date, created_at, updated_at (absent texts null).
Json to_json(RiskAssessment risk);

// One row of a query over the table's columns, read by name. A sealed text
// that opens under `key` as UTF-8 is the member, else the plain column. A
// missing column, a NULL where text is required or a rating that is no
// 32-bit integer fails the row with the database layer's text.
Result<RiskAssessment> risk_assessment_from_row(const db::Statement& row, core::Decryptor& key);
// The risk `id` on a connection the caller holds; "Query returned no rows".
Result<RiskAssessment> load_risk_assessment(db::Connection& conn, std::string_view id, const core::Key32& key);
// Seals the texts, inserts the row (status and times left to their
// defaults) and writes the audit entry "created"; answers the risk built from
// the input, its times RFC 3339 UTC.
Result<RiskAssessment> insert_risk_assessment(AppState& state, const CreateRiskInput& input,
                                              const AfterKeyFetch& after_key = {});

// The commands. A tenant's risks, highest severity first, then risk_name in
// byte order; rows that do not fit the record are left out.
Result<Answer> get_risk_assessments(AppState& state, const std::string& tenant_id);
Result<Json> create_risk_assessment(AppState& state, const Json& input, const AfterKeyFetch& after_key = {});
// The given members after an entity version, in one savepoint, then the
// audit entry "updated" (entity name ""); answers the risk as read back. The
// key is fetched before the writes only when a text is to be sealed.
Result<Json> update_risk_assessment(AppState& state, const std::string& id, const Json& input,
                                    const AfterKeyFetch& after_key = {});
// To the trash (hold check, snapshot, audit "deleted" with the name); null.
Result<Json> delete_risk_assessment(AppState& state, const std::string& id);
// The risk's entity versions, highest first.
Result<Json> get_risk_history(AppState& state, const std::string& risk_id);

}  // namespace brisel::commands
