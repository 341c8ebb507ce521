// Classification policies and the classification stamp of a record.
#include "commands/compliance/classification.hpp"

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/compliance/rows.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/record_write.hpp"
#include "db/json_rows.hpp"

namespace brisel::commands {
namespace {

using compliance::or_null;
using record_support::ColumnReader;
using record_support::opt_int;
using record_support::opt_text;

// Shared by the full listing and by the read-back after an update. The trailing space lets a
// caller append "ORDER BY ..." or "WHERE id = ?1" directly, and policy_from_row asks for these
// columns by name, so the two must change together.
constexpr std::string_view kSelect =
    "SELECT id, level, label, description, color, requires_encryption, export_allowed, retention_days, sort_order, "
    "created_at FROM classification_policies ";

// A missing member, a null and a value that is not a boolean all give `absent`, without an error.
// With `absent` true, {"export_allowed": null} gives true and only a real false gives false.
bool flag_or(const Json& input, const char* member, bool absent) {
  const auto it = input.find(member);
  return it != input.end() && it->is_boolean() ? it->get<bool>() : absent;
}

// Maps one kSelect row to the answer's object. The first column that cannot be read ends it with
// that error, so a half-filled policy is never returned.
Result<Json> policy_from_row(const db::Statement& st) {
  const ColumnReader r(st);
  Json out = Json::object();
  BRISEL_TRY(out["id"], r.text("id"));
  BRISEL_TRY(out["level"], r.text("level"));
  BRISEL_TRY(out["label"], r.text("label"));
  BRISEL_TRY(out["description"], r.opt_text("description"));
  BRISEL_TRY(out["color"], r.opt_text("color"));
  // The flags are stored as integers: 0 is false, anything else true. required_i32 refuses NULL,
  // so a NULL flag fails the row instead of passing as false.
  BRISEL_TRY(auto requires_encryption, compliance::required_i32(r, "requires_encryption"));
  out["requires_encryption"] = requires_encryption != 0;
  BRISEL_TRY(auto export_allowed, compliance::required_i32(r, "export_allowed"));
  out["export_allowed"] = export_allowed != 0;
  BRISEL_TRY(out["retention_days"], r.opt_i32("retention_days"));
  BRISEL_TRY(out["sort_order"], compliance::required_i32(r, "sort_order"));
  BRISEL_TRY(out["created_at"], r.text("created_at"));
  return out;
}

// The table a classification stamp writes; the request only chooses among
// these, it never names a table.
std::optional<std::string_view> classified_table(std::string_view entity_type) {
  struct Entry {
    std::string_view type;
    std::string_view table;
  };
  // Singular and plural spellings lead to the same table. The match is byte for byte, so "License"
  // finds nothing. The returned view points at a string literal and stays valid after the call.
  static constexpr Entry kTables[] = {
      {"credential", "credentials"},
      {"credentials", "credentials"},
      {"license", "licenses"},
      {"licenses", "licenses"},
      {"document", "documents"},
      {"documents", "documents"},
      {"infrastructure", "infrastructure"},
  };
  for (const auto& e : kTables)
    if (e.type == entity_type) return e.table;
  return std::nullopt;
}

}  // namespace

// `db` is declared before `st`, so the statement is destroyed before the connection it was
// prepared on is given up.
Result<Json> get_classification_policies(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kSelect) + "ORDER BY sort_order ASC"));
  return db::rows_as_json_array(st, policy_from_row);
}

Result<Json> create_classification_policy(AppState& state, const Json& in) {
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  // Both must be present as text. policy_input sees to that for the create command by requiring
  // them.
  const std::string level = in["level"].get<std::string>();
  const std::string label = in["label"].get<std::string>();
  const auto description = opt_text(in, "description");
  const auto color = opt_text(in, "color");
  // The defaults differ: a policy created with neither flag does not require encryption and does
  // allow export.
  const bool requires_encryption = flag_or(in, "requires_encryption", false);
  const bool export_allowed = flag_or(in, "export_allowed", true);
  const auto retention_days = opt_int(in, "retention_days");
  // Without a position the policy gets 0 and is listed before those with a positive sort_order.
  const std::int64_t sort_order = opt_int(in, "sort_order").value_or(0);

  RecordWrite write{"create_classification_policy", kDataClassificationLog,
                    RecordAudit{"created", "classification_policy", id, label, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // The arguments bind by position to ?1 to ?10, so a new column needs its place in both lists.
    // The flags go in as 1 or 0, which policy_from_row turns back into booleans.
    return conn.execute(
        "INSERT INTO classification_policies (id, level, label, description, color, requires_encryption, "
        "export_allowed, retention_days, sort_order, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        id, level, label, description, color, std::int64_t{requires_encryption ? 1 : 0},
        std::int64_t{export_allowed ? 1 : 0}, retention_days, sort_order, now);
  }));

  // Has the same ten members as policy_from_row, with an explicit null for each optional value not
  // given, so callers see one shape from create, update and the listing.
  Json out = Json::object();
  out["id"] = id;
  out["level"] = level;
  out["label"] = label;
  out["description"] = or_null(description);
  out["color"] = or_null(color);
  out["requires_encryption"] = requires_encryption;
  out["export_allowed"] = export_allowed;
  out["retention_days"] = retention_days ? Json(*retention_days) : Json(nullptr);
  out["sort_order"] = sort_order;
  out["created_at"] = now;
  return out;
}

Result<Json> update_classification_policy(AppState& state, const std::string& id, const Json& in) {
  // Only members listed here are handed on as updatable; id and created_at are not among them.
  // Each entry pairs an input member with its column and the kind of value it holds.
  static constexpr FieldColumn kFields[] = {
      {"level", "level", FieldKind::Text},
      {"label", "label", FieldKind::Text},
      {"description", "description", FieldKind::Text},
      {"color", "color", FieldKind::Text},
      {"requires_encryption", "requires_encryption", FieldKind::Flag},
      {"export_allowed", "export_allowed", FieldKind::Flag},
      {"retention_days", "retention_days", FieldKind::Integer},
      {"sort_order", "sort_order", FieldKind::Integer},
  };
  RecordWrite write{"update_classification_policy", kDataClassificationLog,
                    RecordAudit{"updated", "classification_policy", id, "", {}}};
  BRISEL_CHECK(update_plain_fields(state, "classification_policies", kFields, id, in, write, UpdatedAt::None));

  // This lock covers the read-back alone; the update above has already finished, so the answer
  // shows the row as it stands now.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kSelect) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  // An unknown id first becomes an error here, after the update step has run.
  if (!row) return fail(std::string(record_support::kNoRows));
  return policy_from_row(st);
}

Result<Json> delete_classification_policy(AppState& state, const std::string& id) {
  return compliance::delete_plainly(state, {"classification_policies", "label", "classification_policy"}, id);
}

Result<Json> classify_entity(AppState& state, const std::string& entity_type, const std::string& entity_id,
                             const std::string& classification) {
  // The vault comes first: with none open the answer is the same for every type.
  BRISEL_TRY(auto db, lock_vault_db(state));
  // A table name cannot be a bound parameter in SQL, so the name formatted into the statement
  // comes from the fixed map, while the classification and the id are bound. "license" gives
  // UPDATE licenses SET ...
  const auto table = classified_table(entity_type);
  if (!table) return fail("E_VALIDATION: unknown entity type: " + entity_type);
  BRISEL_CHECK(db.conn.execute(fmt::format("UPDATE {} SET classification = ?1 WHERE id = ?2", *table), classification,
                               entity_id));
  // Reached only when the statement succeeded, and it writes on the connection already held. The
  // entry keeps the type as the caller spelled it, so "license" and "licenses" are logged
  // differently although they stamp the same table.
  write_audit_entry_conn(db.conn, "classified", entity_type, entity_id, "", "classification=" + classification);
  return Json(nullptr);
}

}  // namespace brisel::commands
