// Change requests: the rows, the list, create and delete, and the workflow
// of update, approval and rejection.
#include "commands/services/change_requests.hpp"

#include <map>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/records/member_rows.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

using member_rows::Member;
using member_rows::Read;

constexpr std::string_view kTable = "change_requests";

// Drives the single-row read, the list and the object create starts from, so a member added here
// reaches all three. The INSERT in create_change_request names its columns itself and has to be
// extended by hand. Read::Text marks a member that must hold text, Read::OptText one that may be
// null.
constexpr Member kMembers[] = {
    {"id", Read::Text},
    {"tenant_id", Read::OptText},
    {"title", Read::Text},
    {"description", Read::OptText},
    {"entity_type", Read::OptText},
    {"entity_id", Read::OptText},
    {"change_type", Read::Text},
    {"risk_level", Read::Text},
    {"old_values", Read::OptText},
    {"new_values", Read::OptText},
    {"status", Read::Text},
    {"requester", Read::OptText},
    {"approver", Read::OptText},
    {"approval_date", Read::OptText},
    {"implementation_date", Read::OptText},
    {"rollback_plan", Read::OptText},
    {"created_at", Read::Text},
    {"updated_at", Read::Text},
};

// approver and approval_date are not here because approve_change_request writes them.
// implementation_date is here but not in the INSERT of create, so a request gets its stored value
// through an update.
constexpr FieldColumn kUpdateFields[] = {
    {"title", "title", FieldKind::Text},
    {"description", "description", FieldKind::Text},
    {"entity_type", "entity_type", FieldKind::Text},
    {"entity_id", "entity_id", FieldKind::Text},
    {"change_type", "change_type", FieldKind::Text},
    {"risk_level", "risk_level", FieldKind::Text},
    {"old_values", "old_values", FieldKind::Text},
    {"new_values", "new_values", FieldKind::Text},
    {"status", "status", FieldKind::Text},
    {"requester", "requester", FieldKind::Text},
    {"rollback_plan", "rollback_plan", FieldKind::Text},
    {"implementation_date", "implementation_date", FieldKind::Text},
};

// The audit entries of the workflow name no entity (only create and delete
// carry the title).
RecordWrite workflow_write(std::string_view savepoint, const char* action, const std::string& id,
                           std::optional<std::string> details = std::nullopt) {
  // The empty string is the entity name. Only a rejection passes details; for the other steps they
  // stay nullopt.
  return RecordWrite{savepoint, kChangeManagementLog,
                     RecordAudit{action, "change_request", id, "", std::move(details)}};
}

// Takes the db lock itself, so it is called after the write has returned and without the lock
// held. The workflow commands answer with the stored row, which includes the updated_at that
// SQLite computed.
Result<Json> read_back(AppState& state, const std::string& id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  return load_change_request(db.conn, id);
}

}  // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const FieldColumn> change_request_update_fields() { return kUpdateFields; }

Result<ChangeRequest> load_change_request(db::Connection& conn, std::string_view id) {
  return member_rows::load_row(conn, kTable, kMembers, id);
}

Result<std::string> change_request_title(db::Connection& conn, std::string_view id) {
  return member_rows::text_by_id(conn, kTable, "title", id);
}

namespace {

// The reason of a rejection lives only in its audit entry: a rejected
// request carries `rejection_reason`, the details of its newest "rejected"
// entry (null when that entry has none), by the request's id.
using RejectionReasons = std::map<std::string, std::optional<std::string>, std::less<>>;

// Reads the log once for the whole list instead of once per rejected request. Rows come in rowid
// order and each assignment replaces the one before: after "too risky" and then "no rollback plan"
// for one id, the second remains.
Result<RejectionReasons> rejection_reasons(db::Connection& conn) {
  RejectionReasons reasons;
  BRISEL_TRY(auto st, conn.prepare("SELECT entity_id, details FROM audit_log WHERE entity_type = 'change_request' "
                                   "AND action = 'rejected' AND event_hash IS NULL ORDER BY rowid"));
  db::for_each_row(st, [&](const db::Statement& row) {
    const auto details = row.column_text_view(1);
    // Must assign, not emplace, or the oldest reason would win. A newer entry with NULL or empty
    // details also replaces an older reason, leaving nullopt.
    reasons[std::string(row.column_text_view(0).value_or(""))] =
        details && !details->empty() ? std::optional<std::string>(*details) : std::nullopt;
  });
  return reasons;
}

// Positions in kMembers, worked out at compile time. The list callback reads its row by these
// numbers, so the selected columns must stand in the order of kMembers; reordering the table moves
// the numbers along with it.
constexpr int kIdColumn = member_rows::index_of(kMembers, "id");
constexpr int kStatusColumn = member_rows::index_of(kMembers, "status");
// A negative index stops the build here instead of reaching a column read at run time.
static_assert(kIdColumn >= 0 && kStatusColumn >= 0);

}  // namespace

Result<Answer> get_change_requests(AppState& state, const std::optional<std::string>& tenant_id) {
  // One lock covers both reads, so no rejection can fall between collecting the reasons and
  // listing the rows.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(const auto reasons, rejection_reasons(db.conn));
  const auto rejection_reason = [&](JsonTextWriter& w, const db::Statement& row) {
    // Returns before any key is written, so requests in another status have no rejection_reason
    // member at all, not a null one.
    if (row.column_text_view(kStatusColumn) != "rejected") return;
    // The map's std::less<> lets find take the string view without building a string for each row.
    const auto it = reasons.find(row.column_text_view(kIdColumn).value_or(""));
    w.key("rejection_reason");
    // A rejected row without a matching log entry still gets the key, with null, just like one
    // whose entry has no details.
    if (it == reasons.end()) {
      w.null();
    } else {
      w.optional_text(it->second);
    }
  };
  return member_rows::list_rows(db.conn, {kTable, kMembers, "ORDER BY created_at DESC", rejection_reason}, tenant_id);
}

Result<Json> create_change_request(AppState& state, const Json& in) {
  // The input is laid out by kMembers first and the assignments below come after it, so an id,
  // status or time sent by the client is overwritten.
  Json out = member_rows::from_input(kMembers, in);
  out["id"] = core::uuid_v4();
  // Tests for a string rather than for presence, so a null is replaced by the default too.
  if (!out["change_type"].is_string()) out["change_type"] = "standard";
  if (!out["risk_level"].is_string()) out["risk_level"] = "low";
  // Sets the answer only. The INSERT names no status column, so the stored value is the table's
  // default, and the two have to agree.
  out["status"] = "proposed";
  out["created_at"] = local_timestamp_now();
  out["updated_at"] = out["created_at"];

  // Reads from out, not from the input, so the defaults and times set above are what gets stored.
  // It holds out by reference, so out must be complete before the write below runs.
  const auto text = [&](const char* m) { return record_support::opt_text(out, m); };
  const std::string id = out["id"].get<std::string>();
  const std::string title = out["title"].get<std::string>();
  RecordWrite write{"create_change_request", kChangeManagementLog,
                    RecordAudit{"created", "change_request", id, title, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // Values are bound by position: the fourteen arguments must keep the order of the column list.
    return conn.execute(
        "INSERT INTO change_requests (id, tenant_id, title, description, entity_type, entity_id, change_type, "
        "risk_level, old_values, new_values, requester, rollback_plan, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        id, text("tenant_id"), title, text("description"), text("entity_type"), text("entity_id"), text("change_type"),
        text("risk_level"), text("old_values"), text("new_values"), text("requester"), text("rollback_plan"),
        text("created_at"), text("updated_at"));
  }));
  return out;
}

Result<Json> delete_change_request(AppState& state, const std::string& id) {
  // The snapshot is the catalogue row's eighteen columns; the entry is named
  // after the title.
  return delete_to_trash_command(
      state,
      TrashDelete{.entity_type = "change_request", .entity_id = id, .snapshot = std::nullopt, .name_member = "title"});
}

Result<Json> update_change_request(AppState& state, const std::string& id, const Json& in) {
  RecordWrite write = workflow_write("update_change_request", "updated", id);
  // A failed update returns here, so the row is read back only after a successful write.
  BRISEL_CHECK(update_plain_fields(state, kTable, kUpdateFields, id, in, write));
  return read_back(state, id);
}

Result<Json> approve_change_request(AppState& state, const std::string& id,
                                    const std::optional<std::string>& approver) {
  // approval_date is local time while updated_at comes from SQLite in UTC. Two hours ahead of UTC,
  // an approval at 14:00 stores 14:00 in the first and 12:00 in the second, so the two must not be
  // compared directly. A second approval replaces both the approver and the date.
  const std::string now = local_timestamp_now();
  RecordWrite write = workflow_write("approve_change_request", "approved", id);
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    return conn.execute(
        "UPDATE change_requests SET status = 'approved', approver = ?1, approval_date = ?2, "
        "updated_at = datetime('now') WHERE id = ?3",
        approver, now, id);
  }));
  return read_back(state, id);
}

Result<Json> reject_change_request(AppState& state, const std::string& id, const std::optional<std::string>& reason) {
  // The reason goes into the details of the audit entry, where rejection_reasons finds it by the
  // action "rejected" and the entity type; changing either text here would lose it from the list.
  RecordWrite write = workflow_write("reject_change_request", "rejected", id, reason);
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // Leaves approver and approval_date as they were, so a request rejected after an approval
    // still shows both. The answer is the plain row; rejection_reason is added by
    // get_change_requests.
    return conn.execute("UPDATE change_requests SET status = 'rejected', updated_at = datetime('now') WHERE id = ?1",
                        id);
  }));
  return read_back(state, id);
}

}  // namespace brisel::commands
