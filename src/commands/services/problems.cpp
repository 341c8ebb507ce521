// The problem register's four commands.
#include "commands/services/problems.hpp"

#include "brisel/core/codec.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/audit/audit.hpp"
#include "commands/records/member_rows.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"

namespace brisel::commands {
namespace {

using member_rows::Member;
using member_rows::Read;

constexpr std::string_view kTable = "problems";
// Counted in code points, not bytes: a title of 1000 "ä" takes 2000 bytes in UTF-8 and still fits,
// while 1001 characters are refused.
constexpr std::size_t kMaxTitleLength = 1000;

// Shared by the list, the read back after an update and the answer of a create, so a column added
// here shows up in all three. OptText marks the columns that may be NULL.
constexpr Member kMembers[] = {
    {"id", Read::Text},
    {"tenant_id", Read::OptText},
    {"title", Read::Text},
    {"description", Read::OptText},
    {"root_cause", Read::OptText},
    {"affected_services", Read::OptText},
    {"resolution", Read::OptText},
    {"resolution_owner", Read::OptText},
    {"status", Read::Text},
    {"priority", Read::Text},
    {"lessons_learned", Read::OptText},
    {"related_ticket_ids", Read::OptText},
    {"created_at", Read::Text},
    {"updated_at", Read::Text},
};

// The only columns an update may write; id, created_at and updated_at are left out on purpose of
// that rule. The command registration builds its accepted input from the same table, so a line
// added here also opens the member to callers.
constexpr FieldColumn kUpdateFields[] = {
    {"title", "title", FieldKind::Text},
    {"description", "description", FieldKind::Text},
    {"tenant_id", "tenant_id", FieldKind::Text},
    {"root_cause", "root_cause", FieldKind::Text},
    {"affected_services", "affected_services", FieldKind::Text},
    {"resolution", "resolution", FieldKind::Text},
    {"resolution_owner", "resolution_owner", FieldKind::Text},
    {"status", "status", FieldKind::Text},
    {"priority", "priority", FieldKind::Text},
    {"lessons_learned", "lessons_learned", FieldKind::Text},
    {"related_ticket_ids", "related_ticket_ids", FieldKind::Text},
};

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const FieldColumn> problem_update_fields() { return kUpdateFields; }

Result<Answer> get_problems(AppState& state, const std::optional<std::string>& tenant_id) {
  return member_rows::list_rows(state, {kTable, kMembers, "ORDER BY created_at DESC"}, tenant_id);
}

Result<Json> create_problem(AppState& state, const Json& in) {
  // Relies on the argument record having a "title" of type text, which its registration requires.
  // The trimmed copy is what gets checked, stored, audited and answered.
  const std::string title(core::trim_white_space(in.at("title").get_ref<const std::string&>()));
  // A title of blanks alone trims to nothing and ends here too.
  if (title.empty()) return fail(std::string("E_VALIDATION: title must not be empty"));
  if (core::code_point_count(title) > kMaxTitleLength)
    return fail(std::string("Titel ist zu lang (max. 1000 Zeichen)"));

  // One stamp serves both time columns (?10 is used twice) and the answer, so all of them agree.
  const std::string now = local_timestamp_now();
  const std::string id = core::uuid_v4();
  const auto given = [&](const char* member) { return record_support::opt_text(in, member); };
  const std::string priority = given("priority").value_or("normal");

  RecordWrite write{"create_problem", kProblemsLog, RecordAudit{"created", "problem", id, title, {}}, kAuditError};
  // A failed INSERT returns here, before an answer is built.
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO problems (id, tenant_id, title, description, root_cause, affected_services, resolution_owner, "
        "status, priority, related_ticket_ids, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'open', ?8, ?9, ?10, ?10)",
        id, given("tenant_id"), title, given("description"), given("root_cause"), given("affected_services"),
        given("resolution_owner"), priority, given("related_ticket_ids"), now);
  }));

  // Comes first because the lines below replace some of its values, such as the untrimmed title.
  // Members the create does not accept, like resolution and lessons_learned, are null here,
  // matching the columns the INSERT leaves out.
  Json out = member_rows::from_input(kMembers, in);
  out["id"] = id;
  out["title"] = title;
  out["status"] = "open";
  out["priority"] = priority;
  out["created_at"] = now;
  out["updated_at"] = now;
  return out;
}

Result<Json> update_problem(AppState& state, const std::string& id, const Json& in) {
  // The title is not read before the write, so the audit entry carries an empty name and the id.
  RecordWrite write{"update_problem", kProblemsLog, RecordAudit{"updated", "problem", id, "", {}}, kAuditError};
  BRISEL_CHECK(update_plain_fields(state, kTable, kUpdateFields, id, in, write));
  // This lock covers only the read back, so the answer shows the row as it stands now, which may
  // include a later write by another command.
  BRISEL_TRY(auto db, lock_vault_db(state));
  return member_rows::load_row(db.conn, kTable, kMembers, id);
}

Result<Json> delete_problem(AppState& state, const std::string& id) {
  // The snapshot is the catalogue row's fourteen columns; the entry is named
  // after the title.
  return delete_to_trash_command(
      state, TrashDelete{.entity_type = "problem", .entity_id = id, .snapshot = std::nullopt, .name_member = "title"});
}

}  // namespace brisel::commands
