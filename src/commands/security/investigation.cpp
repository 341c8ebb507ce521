/*
 * Keeps investigation checklists and scores how far they have been worked through. A checklist
 * holds its items as JSON text; a validation sets a list of completed items against one checklist
 * and copies that checklist's item count into its own row. From then on the score rests on the
 * row's two counts, which calculate_investigation_score reads again to refresh the stored
 * percentage and derive a status. Commands open the vault from AppState and must release it before
 * writing an audit entry or calling a function that opens it again.
 */
#include "commands/security/investigation.hpp"

#include <limits>

#include "brisel/core/codec.hpp"
#include "commands/security/security_support.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kInvestigationLog = "brisel_lib::commands::investigation";
constexpr std::string_view kNoRows = "Query returned no rows";
constexpr std::string_view kEmptyItems = "[]";

using K = ColumnKind;
// These lists give the SELECT its columns and the readers their order and kinds. Rows just created
// become JSON through checklist_json and validation_json instead, so a column added here must be
// added there too, or new and listed rows will differ in their members.
constexpr ColumnSpec kChecklistColumns[] = {{"id", K::Text},         {"name", K::Text},       {"description", K::OptText},
                                            {"checklist_items", K::Text}, {"is_template", K::Flag},
                                            {"created_at", K::Text}, {"updated_at", K::Text}};
constexpr ColumnSpec kValidationColumns[] = {
    {"id", K::Text},          {"ticket_id", K::OptText},   {"checklist_id", K::Text},
    {"completed_items", K::Text}, {"total_items", K::I32}, {"completed_count", K::I32},
    {"score_percent", K::I32}, {"validated_by", K::OptText}, {"validated_at", K::OptText},
    {"notes", K::OptText},    {"created_at", K::Text}};

std::string select_checklists() { return "SELECT " + column_list(kChecklistColumns) + " FROM investigation_checklists"; }

Json checklist_json(const std::string& id, const std::string& name, const std::optional<std::string>& description,
                    const std::string& items, bool is_template, const std::string& created_at,
                    const std::string& updated_at) {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["description"] = json_or_null(description);
  j["checklist_items"] = items;
  j["is_template"] = is_template;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

struct ValidationRow {
  std::string id;
  std::optional<std::string> ticket_id;
  std::string checklist_id;
  std::string completed_items;
  std::int32_t total_items = 0;
  std::int32_t completed_count = 0;
  std::int32_t score_percent = 0;
  std::optional<std::string> validated_by;
  std::optional<std::string> validated_at;
  std::optional<std::string> notes;
  std::string created_at;
};

Json validation_json(const ValidationRow& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["ticket_id"] = json_or_null(v.ticket_id);
  j["checklist_id"] = v.checklist_id;
  j["completed_items"] = v.completed_items;
  j["total_items"] = v.total_items;
  j["completed_count"] = v.completed_count;
  j["score_percent"] = v.score_percent;
  j["validated_by"] = json_or_null(v.validated_by);
  j["validated_at"] = json_or_null(v.validated_at);
  j["notes"] = json_or_null(v.notes);
  j["created_at"] = v.created_at;
  return j;
}

// Tests syntax alone: {} or 5 passes although neither is an array, and such a checklist later
// counts as having no items. Absent items pass as well, since an update may leave them out.
Status check_items_json(const std::optional<std::string>& items) {
  if (!items) return {};
  if (auto err = json_syntax_error(*items)) return fail("E_VALIDATION: invalid checklist_items (JSON): " + *err);
  return {};
}

// Opens the vault itself, so a caller must have let go of its own handle first.
Result<Json> read_checklist(AppState& state, const std::string& id) {
  BRISEL_TRY(auto db, open_vault(state));
  BRISEL_TRY(auto st, (*db)->prepare(select_checklists() + " WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(kNoRows));
  return read_row(st, kChecklistColumns);
}

// The checklist's items text, with any failure (a missing row included) as
// the database layer's text.
Result<std::string> checklist_items_of(db::Connection& conn, const std::string& checklist_id) {
  BRISEL_TRY(auto st, conn.prepare("SELECT checklist_items FROM investigation_checklists WHERE id = ?1"));
  st.bind(1, checklist_id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(kNoRows));
  return column_string(st, 0);
}

struct StoredCounts {
  std::int32_t completed_count;
  std::int32_t total_items;
  std::string checklist_id;
};

Result<StoredCounts> stored_counts(db::Connection& conn, const std::string& validation_id) {
  BRISEL_TRY(auto st, conn.prepare("SELECT completed_count, total_items, checklist_id FROM investigation_validations"
                                   " WHERE id = ?1"));
  st.bind(1, validation_id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(kNoRows));
  // The two counts have no initial value; they are set below before the struct is returned, and a
  // column that fails to read returns the error instead.
  StoredCounts c;
  BRISEL_TRY(c.completed_count, column_i32(st, 0));
  BRISEL_TRY(c.total_items, column_i32(st, 1));
  BRISEL_TRY(c.checklist_id, column_string(st, 2));
  return c;
}

}  // namespace

// Works in 64 bits because completed * 100 can pass the 32-bit range. The division drops the
// fraction, so 2 of 3 gives 66. The result is not capped at 100: 5 of 4 gives 125. A total of zero
// or less gives 0, which also avoids dividing by zero.
std::int32_t investigation_score(std::int32_t completed, std::int32_t total) {
  if (total <= 0) return 0;
  const std::int64_t score = static_cast<std::int64_t>(completed) * 100 / total;
  // Extreme counts can get here: 30000000 completed of 1 gives 3000000000, which is held at
  // 2147483647 instead of being cut off by the cast.
  if (score > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (score < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(score);
}

// The limits are tested from the highest down, so 75 is mostly_complete and 74 is partial. As the
// score drops fractions, 199 of 200 scores 99 and is not yet complete. Without items the status is
// incomplete, whatever score is passed in.
const char* investigation_status(std::int32_t score, std::int32_t total) {
  if (total <= 0) return "incomplete";
  if (score >= 100) return "complete";
  if (score >= 75) return "mostly_complete";
  if (score >= 50) return "partial";
  return "incomplete";
}

Result<Json> get_investigation_checklists(AppState& state) {
  BRISEL_TRY(auto db, open_vault(state));
  // is_template is stored as 1 or 0, so descending order puts templates before ordinary
  // checklists, each group sorted by name.
  BRISEL_TRY(auto st, (*db)->prepare(select_checklists() + " ORDER BY is_template DESC, name"));
  return read_rows(st, kChecklistColumns, StepFailure::EndsList);
}

// An absent name becomes an empty string here, though the registered command asks for one. A
// single timestamp fills created_at and updated_at, in the row through the repeated ?6 and in the
// answer, which is built without reading the row back.
Result<Json> create_investigation_checklist(AppState& state, const ChecklistFields& input) {
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp();
  const std::string name = input.name.value_or("");
  const std::string items = input.checklist_items.value_or(std::string(kEmptyItems));
  const bool is_template = input.is_template.value_or(false);
  // Comes before the vault is opened, so bad JSON takes no lock and leaves no row.
  BRISEL_CHECK(check_items_json(items));
  {
    BRISEL_TRY(auto db, open_vault(state));
    BRISEL_CHECK((*db)->execute("INSERT INTO investigation_checklists (id, name, description, checklist_items,"
                                " is_template, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                                id, name, input.description, items, is_template ? 1 : 0, now));
  }
  audit_or_warn(state, kInvestigationLog, "created", "investigation_checklist", id, name);
  return checklist_json(id, name, input.description, items, is_template, now, now);
}

// Members left out keep their stored values. read_checklist_input turns null into an absent
// member, so a null sent through the command leaves its column unchanged too.
Result<Json> update_investigation_checklist(AppState& state, const std::string& id, const ChecklistFields& input) {
  BRISEL_CHECK(check_items_json(input.checklist_items));
  {
    BRISEL_TRY(auto db, open_vault(state));
    // Only the given members are assigned, each to its own numbered
    // parameter; the SQL is built from constant fragments alone.
    std::string sets;
    int n = 0;
    // Appends one assignment and takes the next parameter number. With name and is_template given,
    // sets becomes "name = ?1, is_template = ?2", n is 2 and the id goes to ?3.
    auto add = [&](bool given, std::string_view fragment) {
      if (!given) return;
      sets += (sets.empty() ? "" : ", ") + std::string(fragment) + " = ?" + std::to_string(++n);
    };
    add(input.name.has_value(), "name");
    add(input.description.has_value(), "description");
    add(input.checklist_items.has_value(), "checklist_items");
    add(input.is_template.has_value(), "is_template");
    // With nothing given there is no statement to run and updated_at stays as it was; the audit
    // call and the read below still follow.
    if (n > 0) {
      const std::string sql = "UPDATE investigation_checklists SET " + sets + ", updated_at = datetime('now') WHERE id = ?" +
                              std::to_string(n + 1);
      BRISEL_TRY(auto st, (*db)->prepare(sql));
      int i = 0;
      // The members must be bound in the order of the add calls above, or values land in the wrong
      // columns. i then ends at n + 1, the parameter of the id.
      if (input.name) st.bind(++i, *input.name);
      if (input.description) st.bind(++i, *input.description);
      if (input.checklist_items) st.bind(++i, *input.checklist_items);
      if (input.is_template) st.bind(++i, *input.is_template ? 1 : 0);
      st.bind(++i, id);
      BRISEL_CHECK(st.run());
    }
  }
  audit_or_warn(state, kInvestigationLog, "updated", "investigation_checklist", id, "");
  // Runs after the block has released the vault, because read_checklist opens it again. The read
  // also supplies the untouched members and the new updated_at, and an id without a row ends here
  // with the no-rows error.
  return read_checklist(state, id);
}

Result<Json> delete_investigation_checklist(AppState& state, const std::string& id) {
  {
    BRISEL_TRY(auto db, open_vault(state));
    // Validations refer to their checklist without ON DELETE: the database refuses.
    BRISEL_CHECK((*db)->execute("DELETE FROM investigation_checklists WHERE id = ?1", id));
  }
  // Not reached when the delete is refused, since the check above returns first.
  audit_or_warn(state, kInvestigationLog, "deleted", "investigation_checklist", id, "");
  return Json(nullptr);
}

// Stores a snapshot: later edits to the checklist do not change the counts in this row. Completed
// items are counted but not matched against the checklist's own, so two entries against four items
// give 2 * 100 / 4 = 50.
Result<Json> create_investigation_validation(AppState& state, const std::string& checklist_id,
                                             const std::optional<std::string>& ticket_id,
                                             const std::optional<std::string>& completed_items,
                                             const std::optional<std::string>& notes) {
  ValidationRow v;
  v.id = core::uuid_v4();
  v.created_at = local_timestamp();
  // The same stamp serves both columns, which is why the insert repeats ?8. validated_by is not
  // set here and goes out as null.
  v.validated_at = v.created_at;
  v.ticket_id = ticket_id;
  v.checklist_id = checklist_id;
  v.notes = notes;
  v.completed_items = completed_items.value_or(std::string(kEmptyItems));
  auto completed = json_array_length(v.completed_items);
  // Stricter than the checklist's side below: completed items that cannot be counted as a JSON
  // array end the call, before the vault is opened.
  if (!completed) return fail("E_VALIDATION: invalid completed_items (JSON): " + completed.error());
  v.completed_count = *completed;
  {
    BRISEL_TRY(auto db, open_vault(state));
    auto items = checklist_items_of(**db, checklist_id);
    // Any failure of the lookup gets the not-found prefix, a database error included; the text
    // after it tells them apart.
    if (!items) return fail("E_NOT_FOUND: checklist not found: " + items.error());
    // A checklist whose items are no JSON array counts as one without items.
    v.total_items = json_array_length(*items).value_or(0);
    v.score_percent = investigation_score(v.completed_count, v.total_items);
    BRISEL_CHECK((*db)->execute("INSERT INTO investigation_validations (id, ticket_id, checklist_id, completed_items,"
                                " total_items, completed_count, score_percent, validated_at, notes, created_at)"
                                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?8)",
                                v.id, v.ticket_id, v.checklist_id, v.completed_items, v.total_items,
                                v.completed_count, v.score_percent, v.created_at, v.notes));
  }
  audit_or_warn(state, kInvestigationLog, "created", "investigation_validation", v.id, "");
  return validation_json(v);
}

Result<Json> get_investigation_validations(AppState& state, const std::optional<std::string>& ticket_id) {
  BRISEL_TRY(auto db, open_vault(state));
  std::string sql = "SELECT " + column_list(kValidationColumns) + " FROM investigation_validations";
  // With a filter, validations that have no ticket drop out, since NULL equals no value in SQL.
  if (ticket_id) sql += " WHERE ticket_id = ?1";
  sql += " ORDER BY created_at DESC";
  BRISEL_TRY(auto st, (*db)->prepare(sql));
  if (ticket_id) st.bind(1, *ticket_id);
  return read_rows(st, kValidationColumns, StepFailure::EndsList);
}

// Works from the counts stored in the row and does not look at the checklist again. The score is
// written back, while the status is derived for the answer and not stored. One hold on the vault
// covers both the read and the update.
Result<Json> calculate_investigation_score(AppState& state, const std::string& validation_id) {
  BRISEL_TRY(auto db, open_vault(state));
  auto counts = stored_counts(**db, validation_id);
  if (!counts) return fail("E_NOT_FOUND: validation not found: " + counts.error());
  const std::int32_t score = investigation_score(counts->completed_count, counts->total_items);
  BRISEL_CHECK(
      (*db)->execute("UPDATE investigation_validations SET score_percent = ?1 WHERE id = ?2", score, validation_id));
  Json j = Json::object();
  j["checklist_id"] = counts->checklist_id;
  j["completed_count"] = counts->completed_count;
  j["score_percent"] = score;
  j["status"] = investigation_status(score, counts->total_items);
  j["total_items"] = counts->total_items;
  j["validation_id"] = validation_id;
  return j;
}

namespace {

// Shared by create, which requires a name, and update, which does not. record_name is passed on to
// the argument reader with the list of fields.
Result<ChecklistFields> read_checklist_input(const dispatch::ArgReader& a, std::string_view record_name,
                                             bool name_required) {
  using dispatch::ArgKind;
  using dispatch::opt_field;
  BRISEL_TRY(Json in, a.record("input", record_name,
                               {{"name", ArgKind::Text, !name_required},
                                opt_field("description"),
                                opt_field("checklist_items"),
                                opt_field("is_template", ArgKind::Bool)}));
  // A null member becomes an empty optional, which create replaces with a default where it has one
  // and update skips.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (in[key].is_null()) return std::nullopt;
    return in[key].get<std::string>();
  };
  ChecklistFields f;
  f.name = text("name");
  f.description = text("description");
  f.checklist_items = text("checklist_items");
  if (!in["is_template"].is_null()) f.is_template = in["is_template"].get<bool>();
  return f;
}

}  // namespace

// Handlers read their arguments before calling on, so a bad one is answered without opening the
// vault. The arguments of a call are spelled in camel case (checklistId), but the members of the
// input record in snake case (checklist_items).
void register_investigation_commands(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_investigation_checklists",
         [](Context& ctx, const ArgReader&) -> Result<Json> { return get_investigation_checklists(ctx.app); });
  r.sync("create_investigation_checklist", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, read_checklist_input(a, "CreateChecklistInput", true));
    return create_investigation_checklist(ctx.app, input);
  });
  r.sync("update_investigation_checklist", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input, read_checklist_input(a, "UpdateChecklistInput", false));
    return update_investigation_checklist(ctx.app, id, input);
  });
  r.sync("delete_investigation_checklist", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_investigation_checklist(ctx.app, id);
  });
  r.sync("create_investigation_validation", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto checklist_id, a.text("checklistId"));
    BRISEL_TRY(auto ticket_id, a.opt_text("ticketId"));
    BRISEL_TRY(auto completed, a.opt_text("completedItems"));
    BRISEL_TRY(auto notes, a.opt_text("notes"));
    return create_investigation_validation(ctx.app, checklist_id, ticket_id, completed, notes);
  });
  r.sync("get_investigation_validations", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto ticket_id, a.opt_text("ticketId"));
    return get_investigation_validations(ctx.app, ticket_id);
  });
  r.sync("calculate_investigation_score", [](Context& ctx, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("validationId"));
    return calculate_investigation_score(ctx.app, id);
  });
}

}  // namespace brisel::commands
