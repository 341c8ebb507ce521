// The AI decision log: logging, listing and overriding decisions.
#include "commands/compliance/ai_decisions.hpp"

#include <cmath>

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

// Stores AI decisions and reads them back as JSON. Logging and listing take the vault lock
// themselves, while an override hands its UPDATE to write_record together with the audit entry. A
// listing passes each row to decision_from_row, which reads by position, so the ten columns named
// here must keep their order. Logging answers from its own input and does not read the new row
// back.
constexpr std::string_view kColumns =
    "SELECT id, ai_system_id, decision_type, input_summary, output_summary, confidence_score, was_overridden, "
    "override_reason, override_by, created_at FROM ai_decisions ";

// A number the writer can put into JSON: infinities read back from a REAL
// column are shown as null, like a missing confidence.
Json confidence_json(const std::optional<double>& v) {
  // The empty case is tested first because `*v` may only be read when a value is present. isfinite
  // also turns NaN into null.
  if (!v || !std::isfinite(*v)) return Json(nullptr);
  return Json(*v);
}

// One row of kColumns as the decision object (members in byte order).
std::optional<Json> decision_from_row(db::TypedRow& r) {
  const std::string id = r.text(0);
  const std::string ai_system_id = r.text(1);
  const std::string decision_type = r.text(2);
  const auto input_summary = r.opt_text(3);
  const auto output_summary = r.opt_text(4);
  const auto confidence = r.opt_f64(5);
  // A non-zero value reads as overridden. This code writes only 0 and 1, which keeps the flag in
  // step with the summary's count of `was_overridden = 1`.
  const bool was_overridden = r.i32(6) != 0;
  const auto override_reason = r.opt_text(7);
  const auto override_by = r.opt_text(8);
  const std::string created_at = r.text(9);
  // Asked once after the ten reads, so one column that does not fit drops the whole row instead of
  // giving a half-filled object.
  if (!r.ok()) return std::nullopt;

  Json out = Json::object();
  out["ai_system_id"] = ai_system_id;
  out["confidence_score"] = confidence_json(confidence);
  out["created_at"] = created_at;
  out["decision_type"] = decision_type;
  out["id"] = id;
  out["input_summary"] = or_null(input_summary);
  out["output_summary"] = or_null(output_summary);
  out["override_by"] = or_null(override_by);
  out["override_reason"] = or_null(override_reason);
  out["was_overridden"] = was_overridden;
  return out;
}

}  // namespace

Result<Json> log_ai_decision(AppState& state, const NewAiDecision& in) {
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  {
    // The block ends the life of `db` before the answer is built, which needs only `id`, `now` and
    // the input.
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_CHECK(db.conn.execute(
        "INSERT INTO ai_decisions (id, ai_system_id, decision_type, input_summary, output_summary, "
        "confidence_score, was_overridden, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7)",
        id, in.ai_system_id, in.decision_type, in.input_summary, in.output_summary, in.confidence_score, now));
  }
  Json out = Json::object();
  out["ai_system_id"] = in.ai_system_id;
  out["confidence_score"] = confidence_json(in.confidence_score);
  out["created_at"] = now;
  out["decision_type"] = in.decision_type;
  out["id"] = id;
  return out;
}

Result<Json> get_ai_decisions(AppState& state, const std::optional<std::string>& ai_system_id, std::int32_t limit) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The limit is ?2 with a system filter and ?1 without, so the bind calls below must branch on
  // the same condition.
  const std::string sql =
      std::string(kColumns) + (ai_system_id ? "WHERE ai_system_id = ?1 ORDER BY created_at DESC LIMIT ?2"
                                            : "ORDER BY created_at DESC LIMIT ?1");
  BRISEL_TRY(auto st, db.conn.prepare(sql));
  if (ai_system_id) {
    st.bind_all(*ai_system_id, std::int64_t{limit});
  } else {
    st.bind(1, std::int64_t{limit});
  }
  Json out = Json::array();
  db::for_each_typed_row(st, [&](db::TypedRow& row) {
    // Rows are skipped after LIMIT has counted them: with a limit of 10 and two unreadable rows
    // among the newest ten, the answer holds 8.
    if (auto decision = decision_from_row(row)) out.push_back(std::move(*decision));
  });
  return out;
}

Result<Json> override_ai_decision(AppState& state, const std::string& id, const std::string& reason) {
  RecordWrite write{"override_ai_decision", kAiManagementLog, RecordAudit{"overridden", "ai_decision", id, reason, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    // The reason is ?1 and the id ?2, the reverse of the function's parameters. Both are strings,
    // so a swap would still compile and then match the wrong rows.
    return conn.execute("UPDATE ai_decisions SET was_overridden = 1, override_reason = ?1 WHERE id = ?2", reason, id);
  }));
  return Json(nullptr);
}

}  // namespace brisel::commands
