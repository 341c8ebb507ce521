// Disaster-recovery tests: the row reader, the list, creation, the update and
// deletion.
#include "commands/risk/dr_testing.hpp"

#include <span>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "db/json_rows.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;

constexpr std::string_view kLog = "brisel_lib::commands::dr_testing";
// Shared by the list and the single load, and ends in a space so that a WHERE or ORDER BY can be
// appended directly. dr_test_from_row reads these columns by name, so both have to change
// together.
constexpr std::string_view kSelect =
    "SELECT id, tenant_id, backup_solution_id, test_type, scheduled_date, executed_date, rto_target_hours, "
    "rto_achieved_hours, rpo_target_hours, rpo_achieved_hours, result, findings, next_test_date, created_at "
    "FROM dr_tests ";

// The members every input shares with the table, in the record's order; the
// creation puts tenant_id before them.
constexpr FieldColumn kUpdateFields[] = {
    {"backup_solution_id", "backup_solution_id", FieldKind::Text},
    {"test_type", "test_type", FieldKind::Text},
    {"scheduled_date", "scheduled_date", FieldKind::Text},
    {"executed_date", "executed_date", FieldKind::Text},
    {"rto_target_hours", "rto_target_hours", FieldKind::Integer},
    {"rto_achieved_hours", "rto_achieved_hours", FieldKind::Integer},
    {"rpo_target_hours", "rpo_target_hours", FieldKind::Integer},
    {"rpo_achieved_hours", "rpo_achieved_hours", FieldKind::Integer},
    {"result", "result", FieldKind::Text},
    {"findings", "findings", FieldKind::Text},
    {"next_test_date", "next_test_date", FieldKind::Text},
};

// Only a string is taken from the input; null gives the fallback. An empty string is still a
// string and is kept, so a test_type of "" does not become "full".
Json member_or(const Json& input, const char* member, std::string_view fallback) {
  const Json& v = input[member];
  return v.is_string() ? v : Json(std::string(fallback));
}

}  // namespace

// The first column that cannot be read ends the function with its error, so no half-filled record
// gets out. id, test_type, result and created_at are read as required; the other ten may be NULL.
Result<DrTest> dr_test_from_row(const db::Statement& row) {
  const ColumnReader r(row);
  Json out = Json::object();
  BRISEL_TRY(out["id"], r.text("id"));
  BRISEL_TRY(out["tenant_id"], r.opt_text("tenant_id"));
  BRISEL_TRY(out["backup_solution_id"], r.opt_text("backup_solution_id"));
  BRISEL_TRY(out["test_type"], r.text("test_type"));
  BRISEL_TRY(out["scheduled_date"], r.opt_text("scheduled_date"));
  BRISEL_TRY(out["executed_date"], r.opt_text("executed_date"));
  BRISEL_TRY(out["rto_target_hours"], r.opt_i32("rto_target_hours"));
  BRISEL_TRY(out["rto_achieved_hours"], r.opt_i32("rto_achieved_hours"));
  BRISEL_TRY(out["rpo_target_hours"], r.opt_i32("rpo_target_hours"));
  BRISEL_TRY(out["rpo_achieved_hours"], r.opt_i32("rpo_achieved_hours"));
  BRISEL_TRY(out["result"], r.text("result"));
  BRISEL_TRY(out["findings"], r.opt_text("findings"));
  BRISEL_TRY(out["next_test_date"], r.opt_text("next_test_date"));
  BRISEL_TRY(out["created_at"], r.text("created_at"));
  return out;
}

// Works on a connection the caller has already locked and takes no lock itself. An id without a
// row is an error, not an empty record.
Result<DrTest> load_dr_test(db::Connection& conn, const std::string& id) {
  BRISEL_TRY(auto st, conn.prepare(std::string(kSelect) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  return dr_test_from_row(st);
}

Result<Json> get_dr_tests(AppState& state, const std::optional<std::string>& tenant_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The placeholder is in the statement only when a tenant is given, so the bind below has to
  // follow the same condition. Without a tenant the tests of all tenants are listed, including
  // those whose tenant_id is NULL; with one, those NULL rows drop out.
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kSelect) + (tenant_id ? "WHERE tenant_id = ?1 " : "") +
                                      "ORDER BY created_at DESC"));
  if (tenant_id) st.bind(1, *tenant_id);
  return db::rows_as_json_array(st, dr_test_from_row);
}

// Builds the complete record first, inserts from it and answers that same object, so the defaults,
// the new id and the timestamp are returned without reading the row back.
Result<Json> create_dr_test(AppState& state, const Json& in) {
  Json out = Json::object();
  out["id"] = core::uuid_v4();
  out["tenant_id"] = in["tenant_id"];
  out["backup_solution_id"] = in["backup_solution_id"];
  // The defaults apply at creation only; update_dr_test fills in nothing for test_type or result.
  out["test_type"] = member_or(in, "test_type", "full");
  for (const char* m : {"scheduled_date", "executed_date", "rto_target_hours", "rto_achieved_hours", "rpo_target_hours",
                        "rpo_achieved_hours"})
    out[m] = in[m];
  out["result"] = member_or(in, "result", "pending");
  out["findings"] = in["findings"];
  out["next_test_date"] = in["next_test_date"];
  out["created_at"] = local_timestamp_now();

  // Both helpers read from `out`, not from `in`. Reading the input here would lose the defaults
  // set above.
  const auto text = [&](const char* m) { return record_support::opt_text(out, m); };
  const auto hours = [&](const char* m) { return record_support::opt_int(out, m); };
  const std::string id = out["id"].get<std::string>();
  // The audit entry carries the test type from `out`, so a test created without one is logged with
  // "full".
  RecordWrite write{"create_dr_test", kLog,
                    RecordAudit{"created", "dr_test", id, out["test_type"].get<std::string>(), {}}};
  // A failed write returns here, so the caller never receives a record that was not inserted.
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // The values are bound by position, ?1 to ?14, and must follow the column list exactly. A new
    // column has to be added to the list, the placeholders and the arguments, and also to kSelect
    // and dr_test_from_row to be answered by the list.
    return conn.execute(
        "INSERT INTO dr_tests (id, tenant_id, backup_solution_id, test_type, scheduled_date, executed_date, "
        "rto_target_hours, rto_achieved_hours, rpo_target_hours, rpo_achieved_hours, result, findings, "
        "next_test_date, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        id, text("tenant_id"), text("backup_solution_id"), text("test_type"), text("scheduled_date"),
        text("executed_date"), hours("rto_target_hours"), hours("rto_achieved_hours"), hours("rpo_target_hours"),
        hours("rpo_achieved_hours"), text("result"), text("findings"), text("next_test_date"), text("created_at"));
  }));
  return out;
}

Result<Json> update_dr_test(AppState& state, const std::string& id, const Json& in) {
  RecordWrite write{"update_dr_test", kLog, RecordAudit{"updated", "dr_test", id, "", {}}};
  // kUpdateFields decides what can be written. It has no tenant_id, so an update cannot move a
  // test to another tenant. UpdatedAt::None fits a record that has a created_at but no column for
  // the time of its last change.
  BRISEL_CHECK(update_plain_fields(state, "dr_tests", kUpdateFields, id, in, write, UpdatedAt::None));
  // The lock is taken after the write has finished, and the answer is read from the table. It
  // therefore also holds the fields the input did not name, and would show a change made by
  // another command in between.
  BRISEL_TRY(auto db, lock_vault_db(state));
  return load_dr_test(db.conn, id);
}

Result<Json> delete_dr_test(AppState& state, const std::string& id) {
  // A test's snapshot names no display member, so its audit entry has none.
  return delete_to_trash_command(state, TrashDelete{"dr_test", id, std::nullopt, ""});
}

void register_dr_testing_commands(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  r.sync("get_dr_tests", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Optional: without it get_dr_tests lists across tenants.
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return get_dr_tests(c.app, tenant_id);
  });
  r.sync("create_dr_test", [](Context& c, const ArgReader& a) -> Result<Json> {
    // The member names must match those create_dr_test reads from its input. The four hour values
    // are declared as I32, the type dr_test_from_row reads them back with; everything else is
    // text.
    BRISEL_TRY(auto input,
               a.record("input", "CreateDrTestInput",
                        {opt_field("tenant_id"), opt_field("backup_solution_id"), opt_field("test_type"),
                         opt_field("scheduled_date"), opt_field("executed_date"),
                         opt_field("rto_target_hours", ArgKind::I32), opt_field("rto_achieved_hours", ArgKind::I32),
                         opt_field("rpo_target_hours", ArgKind::I32), opt_field("rpo_achieved_hours", ArgKind::I32),
                         opt_field("result"), opt_field("findings"), opt_field("next_test_date")}));
    return create_dr_test(c.app, input);
  });
  r.sync("update_dr_test", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Lists the same eleven members as kUpdateFields. A field added to only one of the two would
    // not get from the argument to the table.
    BRISEL_TRY(auto input,
               a.record("input", "UpdateDrTestInput",
                        {opt_field("backup_solution_id"), opt_field("test_type"), opt_field("scheduled_date"),
                         opt_field("executed_date"), opt_field("rto_target_hours", ArgKind::I32),
                         opt_field("rto_achieved_hours", ArgKind::I32), opt_field("rpo_target_hours", ArgKind::I32),
                         opt_field("rpo_achieved_hours", ArgKind::I32), opt_field("result"), opt_field("findings"),
                         opt_field("next_test_date")}));
    return update_dr_test(c.app, id, input);
  });
  r.sync("delete_dr_test", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_dr_test(c.app, id);
  });
}

}  // namespace brisel::commands
