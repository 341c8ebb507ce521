// The AI system register: listing, registering, editing and deleting.
#include "commands/compliance/ai_systems.hpp"

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/compliance/rows.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/record_write.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

using compliance::or_null;

// The columns update_ai_system may write, in the order of their assignments.
constexpr FieldColumn kUpdateFields[] = {
    {"name", "name", FieldKind::Text},
    {"purpose", "purpose", FieldKind::Text},
    {"model_type", "model_type", FieldKind::Text},
    {"provider", "provider", FieldKind::Text},
    {"version", "version", FieldKind::Text},
    {"training_data_source", "training_data_source", FieldKind::Text},
    {"input_data_types", "input_data_types", FieldKind::Text},
    {"output_data_types", "output_data_types", FieldKind::Text},
    {"risk_level", "risk_level", FieldKind::Text},
    {"bias_assessment", "bias_assessment", FieldKind::Text},
    {"accuracy_metrics", "accuracy_metrics", FieldKind::Text},
    {"explainability_level", "explainability_level", FieldKind::Text},
    {"data_privacy_impact", "data_privacy_impact", FieldKind::Text},
    {"last_reviewed", "last_reviewed", FieldKind::Text},
    {"next_review_date", "next_review_date", FieldKind::Text},
    {"human_oversight_required", "human_oversight_required", FieldKind::Flag},
    {"is_active", "is_active", FieldKind::Flag},
};

// Used only when no level is given; an empty string from the caller is stored as it is. The
// summary counts just 'high' and 'critical', so a system left at this default stays out of its
// high-risk figure.
constexpr std::string_view kDefaultRiskLevel = "low";

// The twenty columns in table order.
constexpr std::string_view kSelect =
    "SELECT id, name, purpose, model_type, provider, version, training_data_source, input_data_types, "
    "output_data_types, risk_level, bias_assessment, accuracy_metrics, explainability_level, data_privacy_impact, "
    "human_oversight_required, is_active, last_reviewed, next_review_date, created_at, updated_at "
    "FROM ai_systems ORDER BY name";

// One row of kSelect as the AI system object (members in byte order), or
// none when a column does not read as its type.
std::optional<Json> system_from_row(db::TypedRow& r) {
  // The positions follow kSelect, so a column added in the middle shifts every later index. text()
  // is for columns that must hold a value and opt_text() for those that may be NULL; reading
  // next_review_date with text(), for example, would drop each system that has no review planned.
  const std::string id = r.text(0);
  const std::string name = r.text(1);
  const std::string purpose = r.text(2);
  const auto model_type = r.opt_text(3);
  const auto provider = r.opt_text(4);
  const auto version = r.opt_text(5);
  const auto training_data_source = r.opt_text(6);
  const auto input_data_types = r.opt_text(7);
  const auto output_data_types = r.opt_text(8);
  const std::string risk_level = r.text(9);
  const auto bias_assessment = r.opt_text(10);
  const auto accuracy_metrics = r.opt_text(11);
  const auto explainability_level = r.opt_text(12);
  const auto data_privacy_impact = r.opt_text(13);
  // A non-zero integer reads as true for both flags. Creation writes 1 or 0, which agrees with the
  // summary's test for `is_active = 1`.
  const bool human_oversight_required = r.i32(14) != 0;
  const bool is_active = r.i32(15) != 0;
  const auto last_reviewed = r.opt_text(16);
  const auto next_review_date = r.opt_text(17);
  const std::string created_at = r.text(18);
  const std::string updated_at = r.text(19);
  // A single check after the twenty reads, made before any JSON is built, so a row is either
  // complete or absent.
  if (!r.ok()) return std::nullopt;

  Json out = Json::object();
  // An empty column becomes a null member and is not left out, so each system object carries the
  // same twenty names.
  out["accuracy_metrics"] = or_null(accuracy_metrics);
  out["bias_assessment"] = or_null(bias_assessment);
  out["created_at"] = created_at;
  out["data_privacy_impact"] = or_null(data_privacy_impact);
  out["explainability_level"] = or_null(explainability_level);
  out["human_oversight_required"] = human_oversight_required;
  out["id"] = id;
  out["input_data_types"] = or_null(input_data_types);
  out["is_active"] = is_active;
  out["last_reviewed"] = or_null(last_reviewed);
  out["model_type"] = or_null(model_type);
  out["name"] = name;
  out["next_review_date"] = or_null(next_review_date);
  out["output_data_types"] = or_null(output_data_types);
  out["provider"] = or_null(provider);
  out["purpose"] = purpose;
  out["risk_level"] = risk_level;
  out["training_data_source"] = or_null(training_data_source);
  out["updated_at"] = updated_at;
  out["version"] = or_null(version);
  return out;
}

}  // namespace

Result<Json> get_ai_systems(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  Json out = Json::array();
  // A failure reported by the query is returned as an error, so a caller can tell it from an empty
  // register. Single rows that do not fit are only skipped inside the callback.
  BRISEL_CHECK(db::for_each_typed_row(db.conn, kSelect, [&](db::TypedRow& row) {
    if (auto system = system_from_row(row)) out.push_back(std::move(*system));
  }));
  return out;
}

Result<Json> create_ai_system(AppState& state, const NewAiSystem& in) {
  // The id and the time are fixed before the write, so the row, the audit entry and the answer
  // agree on the id, and the row and the answer on the time.
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  const std::string risk_level = in.risk_level.value_or(std::string(kDefaultRiskLevel));
  // The flag is stored as an integer. A missing value and true both give 1, and only an explicit
  // false gives 0.
  const std::int64_t oversight = in.human_oversight_required.value_or(true) ? 1 : 0;

  RecordWrite write{"create_ai_system", kAiManagementLog, RecordAudit{"created", "ai_system", id, in.name, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    // ?9 fills both created_at and updated_at, so a new system shows equal times until its first
    // update. Columns not named here, such as bias_assessment and next_review_date, take their
    // table defaults and can be set later through update_ai_system.
    return conn.execute(
        "INSERT INTO ai_systems (id, name, purpose, model_type, provider, version, risk_level, "
        "human_oversight_required, is_active, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?9)",
        id, in.name, in.purpose, in.model_type, in.provider, in.version, risk_level, oversight, now);
  }));

  Json out = Json::object();
  out["created_at"] = now;
  out["id"] = id;
  out["name"] = in.name;
  out["purpose"] = in.purpose;
  out["risk_level"] = risk_level;
  return out;
}

Result<Json> update_ai_system(AppState& state, const std::string& id, const Json& input) {
  // Prepared before write_record is called, so an error here returns with nothing written and no
  // audit entry. The fields come from kUpdateFields, and a new editable column has to be added
  // there.
  BRISEL_TRY(auto update, prepare_field_update("ai_systems", kUpdateFields, input, nullptr));
  RecordWrite write{"update_ai_system", kAiManagementLog, RecordAudit{"updated", "ai_system", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    // An empty update returns success from inside the callback, so write_record still completes
    // and its audit entry is kept. The test also guards the `*update` below, which needs a value.
    if (!update) return {};
    return apply_field_update(conn, id, *update);
  }));
  Json out = Json::object();
  out["id"] = id;
  // Says that the write went through, not that a row changed: an empty object as input gives true
  // as well.
  out["updated"] = true;
  return out;
}

Result<Json> delete_ai_system(AppState& state, const std::string& id) {
  RecordWrite write{"delete_ai_system", kAiManagementLog, RecordAudit{"deleted", "ai_system", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    // One statement is enough because the foreign keys cascade. SQLite enforces them per
    // connection, so this relies on enforcement being on; without it the system's decisions and
    // assessments would stay behind with no parent.
    return conn.execute("DELETE FROM ai_systems WHERE id = ?1", id);
  }));
  return Json(nullptr);
}

}  // namespace brisel::commands
