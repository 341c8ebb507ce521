// The incident runbooks' rows and their five commands.
#include "commands/services/runbooks.hpp"

#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/records/member_rows.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"

namespace brisel::commands {
namespace {

using member_rows::Member;
using member_rows::Read;

constexpr std::string_view kRunbooksTable = "incident_runbooks";

// One list serves reading a row, listing the table and shaping the create input, so a column added
// here reaches all three. The INSERT in create_runbook and the update list below name their
// columns separately and need their own change.
constexpr Member kRunbooksMembers[] = {
    {"id", Read::Text},
    {"name", Read::Text},
    {"incident_type", Read::Text},
    {"trigger_conditions", Read::OptText},
    {"actions", Read::Text},
    {"is_active", Read::Flag},
    {"last_triggered", Read::OptText},
    {"trigger_count", Read::Int},
    {"created_at", Read::Text},
    {"updated_at", Read::Text},
};

// The id, the trigger figures and created_at are absent from this list, which is the one the
// update hands to update_plain_fields.
constexpr FieldColumn kRunbooksUpdateFields[] = {
    {"name", "name", FieldKind::Text},
    {"incident_type", "incident_type", FieldKind::Text},
    {"trigger_conditions", "trigger_conditions", FieldKind::Text},
    {"actions", "actions", FieldKind::Text},
    {"is_active", "is_active", FieldKind::Flag},
};

// Runs after the write has returned and takes the vault lock itself. Reading the row again is what
// lets the answer show values computed in SQL, such as the raised trigger_count and updated_at.
Result<Json> read_back(AppState& state, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  return load_runbook(db.conn, id);
}

}  // namespace

std::span<const FieldColumn> runbook_update_fields() { return kRunbooksUpdateFields; }

Result<IncidentRunbook> load_runbook(db::Connection& conn, std::string_view id) {
  return member_rows::load_row(conn, kRunbooksTable, kRunbooksMembers, id);
}

Result<std::string> lookup_runbook_name(db::Connection& conn, std::string_view id) {
  return member_rows::text_by_id(conn, kRunbooksTable, "name", id);
}

Result<Answer> get_runbooks(AppState& state) {
  return member_rows::list_rows(state, {kRunbooksTable, kRunbooksMembers, "ORDER BY name ASC"}, std::nullopt);
}

// Builds the complete answer first and fills the INSERT from it, so no read back follows. A failed
// write returns its error through BRISEL_CHECK and the prepared object is dropped.
Result<Json> create_runbook(AppState& state, const Json& in) {
  Json out = member_rows::from_input(kRunbooksMembers, in);
  // Assigned after the input is taken over, so an id, trigger_count or time stamp in the input
  // cannot survive into the row or the answer.
  out["id"] = core::uuid_v4();
  // The test is for the type, not for presence: null and any other non-string value also become
  // the text of an empty list.
  if (!out["actions"].is_string()) out["actions"] = "[]";
  if (!out["is_active"].is_boolean()) out["is_active"] = true;
  // The INSERT does not name trigger_count, so the stored number is the column's default; this 0
  // has to agree with it.
  out["trigger_count"] = 0;
  out["created_at"] = local_timestamp_now();
  out["updated_at"] = out["created_at"];

  const auto text = [&](const char* m) { return out[m].get<std::string>(); };
  RecordWrite write{"create_runbook", kRunbooksLog,
                    RecordAudit{"created", "incident_runbook", text("id"), text("name"), {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO incident_runbooks (id, name, incident_type, trigger_conditions, actions, is_active, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        text("id"), text("name"), text("incident_type"), record_support::opt_text(out, "trigger_conditions"),
        text("actions"), std::int64_t{out["is_active"].get<bool>() ? 1 : 0}, text("created_at"));
  }));
  return out;
}

// The audit entry gets an empty name, since the runbook's name is not looked up here.
Result<Json> update_runbook(AppState& state, const std::string& id, const Json& in) {
  RecordWrite write{"update_runbook", kRunbooksLog, RecordAudit{"updated", "incident_runbook", id, "", {}}};
  BRISEL_CHECK(update_plain_fields(state, kRunbooksTable, kRunbooksUpdateFields, id, in, write));
  return read_back(state, id);
}

// The count is raised inside the UPDATE, so no earlier value is read into C++ and written back.
// Matching no row is not an SQL error; an unknown id is reported at the latest by the read back.
Result<Json> trigger_runbook(AppState& state, const std::string& id) {
  const std::string now = local_timestamp_now();
  RecordWrite write{"trigger_runbook", kRunbooksLog, RecordAudit{"triggered", "incident_runbook", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    return conn.execute(
        "UPDATE incident_runbooks SET last_triggered = ?1, trigger_count = trigger_count + 1, "
        "updated_at = datetime('now') WHERE id = ?2",
        now, id);
  }));
  return read_back(state, id);
}

Result<Json> delete_runbook(AppState& state, const std::string& id) {
  // No legal hold applies to runbooks; the snapshot is the catalogue row's
  // ten columns, the entry named after the runbook.
  return delete_to_trash_command(state, TrashDelete{.entity_type = "incident_runbook",
                                                    .entity_id = id,
                                                    .snapshot = std::nullopt,
                                                    .name_member = "name",
                                                    .check_hold = false});
}

}  // namespace brisel::commands
