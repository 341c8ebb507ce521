// Backup solution records: the row reader, the listing, creation, the update
// and deletion.
#include "commands/risk/backup.hpp"

#include "brisel/core/codec.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "dates/civil_date.hpp"
#include "dates/clock.hpp"
#include "dates/rfc3339.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;
using record_support::opt_int;
using record_support::opt_text;

// Stores backup plans with their notes sealed under the field key, and works out the overdue flag
// whenever an answer is built. The command lambdas check the argument shapes and pass a Json
// record on. Creation fills a BackupSolution, inserts it and answers from it, while the listing
// and the update read rows back through one row reader; to_json shapes the answer in each case.
// Notes are sealed before write_record starts, and the update locks the vault connection for its
// read-back only after the write has returned.
constexpr std::string_view kBackupLog = "brisel_lib::commands::risk::backup";
// The text ends in a space because callers append a WHERE clause directly. Each column the row
// reader asks for by name has to appear here, including both the plain and the sealed notes.
constexpr std::string_view kBackupColumns =
    "SELECT id, tenant_id, infra_id, name, type, provider, schedule, retention_days, last_tested, rpo_hours, "
    "rto_hours, notes, created_at, updated_at, notes_encrypted, last_restore_verification_date, "
    "restore_time_achieved_minutes, integrity_check_status FROM backup_solutions ";
constexpr std::string_view kDefaultType = "backup";
// Stands in both for a NULL in a stored row and for a value missing at creation, so the two paths
// answer alike.
constexpr std::string_view kDefaultIntegrity = "pending";

std::optional<std::string> text_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
std::optional<std::int32_t> i32_of(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  return v.get<std::int32_t>();
}
// Narrows with a plain cast and no range check. The numbers that reach it are declared
// ArgKind::I32 in the create command; a new caller has to pass values already within 32 bits.
std::optional<std::int32_t> i32_of(const std::optional<std::int64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// Copies is_overdue as it stands, so whoever builds the struct must first derive it from
// last_tested, as the row reader and the insert do.
Json to_json(const BackupSolution& b) {
  Json out = Json::object();
  out["id"] = b.id;
  out["tenant_id"] = b.tenant_id;
  out["infra_id"] = or_null(b.infra_id);
  out["name"] = b.name;
  out["type"] = b.type;
  out["provider"] = or_null(b.provider);
  out["schedule"] = or_null(b.schedule);
  out["retention_days"] = or_null(b.retention_days);
  out["last_tested"] = or_null(b.last_tested);
  out["rpo_hours"] = or_null(b.rpo_hours);
  out["rto_hours"] = or_null(b.rto_hours);
  out["notes"] = or_null(b.notes);
  out["is_overdue"] = b.is_overdue;
  out["last_restore_verification_date"] = or_null(b.last_restore_verification_date);
  out["restore_time_achieved_minutes"] = or_null(b.restore_time_achieved_minutes);
  out["integrity_check_status"] = b.integrity_check_status;
  out["created_at"] = b.created_at;
  out["updated_at"] = b.updated_at;
  return out;
}

bool backup_test_overdue(const std::optional<std::string>& last_tested) {
  if (!last_tested) return true;
  const auto tested = dates::parse_flexible_date(*last_tested);
  if (!tested) return true;
  // Days are counted from the test to today, so a future date gives a negative number and passes.
  // For a test on 1 January of a common year, 1 April is day 90 (31 + 28 + 31) and still in time,
  // while 2 April is day 91 and overdue.
  return dates::days_between(*tested, dates::local_today()) > 90;
}

// Gives up at the first column that fails to read, so one bad column loses the whole row. Optional
// columns land in Json values first and become optionals once every read has succeeded.
Result<BackupSolution> backup_solution_from_row(const db::Statement& row, core::Decryptor& key) {
  const ColumnReader r(row);
  BackupSolution b;
  BRISEL_TRY(b.id, r.text("id"));
  BRISEL_TRY(b.tenant_id, r.text("tenant_id"));
  BRISEL_TRY(Json infra_id, r.opt_text("infra_id"));
  BRISEL_TRY(b.name, r.text("name"));
  BRISEL_TRY(b.type, r.text("type"));
  BRISEL_TRY(Json provider, r.opt_text("provider"));
  BRISEL_TRY(Json schedule, r.opt_text("schedule"));
  BRISEL_TRY(Json retention, r.opt_i32("retention_days"));
  BRISEL_TRY(Json last_tested, r.opt_text("last_tested"));
  BRISEL_TRY(Json rpo, r.opt_i32("rpo_hours"));
  BRISEL_TRY(Json rto, r.opt_i32("rto_hours"));
  BRISEL_TRY(Json notes, record_support::notes_or_legacy(r, key));
  BRISEL_TRY(b.created_at, r.text("created_at"));
  BRISEL_TRY(b.updated_at, r.text("updated_at"));
  BRISEL_TRY(Json verified, r.opt_text("last_restore_verification_date"));
  BRISEL_TRY(Json restore_minutes, r.opt_i32("restore_time_achieved_minutes"));
  BRISEL_TRY(Json integrity, r.opt_text("integrity_check_status"));
  b.infra_id = text_of(infra_id);
  b.provider = text_of(provider);
  b.schedule = text_of(schedule);
  b.retention_days = i32_of(retention);
  b.last_tested = text_of(last_tested);
  b.rpo_hours = i32_of(rpo);
  b.rto_hours = i32_of(rto);
  b.notes = text_of(notes);
  // Has to come after b.last_tested is filled: before that the optional is empty and every
  // solution would count as overdue.
  b.is_overdue = backup_test_overdue(b.last_tested);
  b.last_restore_verification_date = text_of(verified);
  b.restore_time_achieved_minutes = i32_of(restore_minutes);
  b.integrity_check_status = text_of(integrity).value_or(std::string(kDefaultIntegrity));
  return b;
}

Result<BackupSolution> load_backup_solution(db::Connection& conn, const std::string& id, const core::Key32& key) {
  BRISEL_TRY(auto st, conn.prepare(std::string(kBackupColumns) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  core::Decryptor decryptor(key);
  return backup_solution_from_row(st, decryptor);
}

Result<Json> get_backup_solutions(AppState& state, const std::string& tenant_id) {
  return list_tenant_records(state, tenant_id, {kBackupColumns, "name", "name"},
                             [](const db::Statement& row, core::Decryptor& key) -> Result<Json> {
                               BRISEL_TRY(auto b, backup_solution_from_row(row, key));
                               return to_json(b);
                             });
}

// The struct is filled first because it supplies both the bound values and the answer. tenant_id
// and name are taken without a check, so the record must have them as strings, which the create
// command's required members ensure.
Result<BackupSolution> insert_backup_solution(AppState& state, const Json& in, const AfterKeyFetch& after_key) {
  BackupSolution b;
  b.id = core::uuid_v4();
  b.tenant_id = in["tenant_id"].get<std::string>();
  b.infra_id = opt_text(in, "infra_id");
  b.name = in["name"].get<std::string>();
  b.type = opt_text(in, "type").value_or(std::string(kDefaultType));
  b.provider = opt_text(in, "provider");
  b.schedule = opt_text(in, "schedule");
  b.retention_days = i32_of(opt_int(in, "retention_days"));
  b.last_tested = opt_text(in, "last_tested");
  b.rpo_hours = i32_of(opt_int(in, "rpo_hours"));
  b.rto_hours = i32_of(opt_int(in, "rto_hours"));
  b.notes = opt_text(in, "notes");
  b.is_overdue = backup_test_overdue(b.last_tested);
  b.last_restore_verification_date = opt_text(in, "last_restore_verification_date");
  b.restore_time_achieved_minutes = i32_of(opt_int(in, "restore_time_achieved_minutes"));
  b.integrity_check_status = opt_text(in, "integrity_check_status").value_or(std::string(kDefaultIntegrity));

  // The key fetch and the sealing come before write_record, so a failure in either ends the
  // command with no row inserted.
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  // b.notes keeps the plain text for the answer; only the sealed copy is bound below.
  BRISEL_TRY(auto sealed_notes, record_support::seal(b.notes, key));

  RecordWrite write{"create_backup_solution", kBackupLog, RecordAudit{"created", "backup_solution", b.id, b.name, {}}};
  // The fifteen values follow the order of the column names; the twelfth is the sealed text for
  // notes_encrypted. The plain notes column and the two time columns are not named, so the table's
  // defaults apply to them.
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO backup_solutions (id, tenant_id, infra_id, name, type, provider, schedule, retention_days, "
        "last_tested, rpo_hours, rto_hours, notes_encrypted, last_restore_verification_date, "
        "restore_time_achieved_minutes, integrity_check_status) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        b.id, b.tenant_id, b.infra_id, b.name, b.type, b.provider, b.schedule, b.retention_days, b.last_tested,
        b.rpo_hours, b.rto_hours, sealed_notes, b.last_restore_verification_date, b.restore_time_achieved_minutes,
        b.integrity_check_status);
  }));
  // Taken from the clock after the insert; the row's own times are set by the table.
  b.created_at = dates::rfc3339_utc_now();
  b.updated_at = dates::rfc3339_utc_now();
  return b;
}

// With notes null and rpo_hours 24, no key is fetched before the write, after_key is not called
// and write_record runs without a key. With a notes text, the key is fetched, after_key runs, and
// the text is sealed for notes_encrypted.
Result<Json> update_backup_solution(AppState& state, const std::string& id, const Json& in,
                                    const AfterKeyFetch& after_key) {
  // infra_id first: a refused link leaves the other members unwritten.
  static constexpr FieldColumn kFields[] = {
      {"infra_id", "infra_id", FieldKind::Text},
      {"name", "name", FieldKind::Text},
      {"type", "type", FieldKind::Text},
      {"provider", "provider", FieldKind::Text},
      {"schedule", "schedule", FieldKind::Text},
      {"retention_days", "retention_days", FieldKind::Integer},
      {"last_tested", "last_tested", FieldKind::Text},
      {"rpo_hours", "rpo_hours", FieldKind::Integer},
      {"rto_hours", "rto_hours", FieldKind::Integer},
      {"notes", "notes_encrypted", FieldKind::SealedNotes},
      {"last_restore_verification_date", "last_restore_verification_date", FieldKind::Text},
      {"restore_time_achieved_minutes", "restore_time_achieved_minutes", FieldKind::Integer},
      {"integrity_check_status", "integrity_check_status", FieldKind::Text},
  };
  // Only new notes need the key before the writes; the answer always does.
  std::optional<core::Key32> key;
  if (opt_text(in, "notes")) {
    BRISEL_TRY(key, require_field_key(state));
    if (after_key) after_key();
  }
  // All changes are prepared before the write begins, so a member that cannot be prepared stops
  // the update with no column touched. The key pointer is null just when there is no notes text to
  // seal.
  BRISEL_TRY(auto changes, prepare_field_changes("backup_solutions", std::span<const FieldColumn>(kFields), in,
                                                 key ? &*key : nullptr));

  RecordWrite write{"update_backup_solution", kBackupLog, RecordAudit{"updated", "backup_solution", id, "", {}}};
  const RecordBody body = [&](db::Connection& conn) { return apply_field_changes(conn, id, changes); };
  BRISEL_CHECK(key ? write_record(state, *key, write, body) : write_record(state, write, body));

  // The write is done by now, so a failure from here on concerns only the answer. The key is
  // needed even when no notes were given, since the row read back may hold sealed ones.
  BRISEL_TRY(auto answer_key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Reading the row back also derives is_overdue afresh: setting last_tested to today clears the
  // flag in this very answer.
  BRISEL_TRY(auto b, load_backup_solution(db.conn, id, answer_key));
  return to_json(b);
}

Result<Json> delete_backup_solution(AppState& state, const std::string& id) {
  return delete_to_trash_command(state, TrashDelete{"backup_solution", id, std::nullopt, "name"});
}

namespace {
using dispatch::ArgKind;
using dispatch::FieldSpec;
using dispatch::opt_field;
}  // namespace

void register_backup_solution_commands(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_backup_solutions", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_backup_solutions(c.app, tenant_id);
  });
  r.sync("create_backup_solution", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Only tenant_id and name are required. The I32 kinds matter to the insert, which narrows
    // these numbers without checking them.
    BRISEL_TRY(auto input, a.record("input", "CreateBackupInput",
                                    {{"tenant_id", ArgKind::Text},
                                     opt_field("infra_id"),
                                     {"name", ArgKind::Text},
                                     opt_field("type"),
                                     opt_field("provider"),
                                     opt_field("schedule"),
                                     opt_field("retention_days", ArgKind::I32),
                                     opt_field("last_tested"),
                                     opt_field("rpo_hours", ArgKind::I32),
                                     opt_field("rto_hours", ArgKind::I32),
                                     opt_field("notes"),
                                     opt_field("last_restore_verification_date"),
                                     opt_field("restore_time_achieved_minutes", ArgKind::I32),
                                     opt_field("integrity_check_status")}));
    BRISEL_TRY(auto b, insert_backup_solution(c.app, input));
    return to_json(b);
  });
  r.sync("update_backup_solution", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Lists the same thirteen members as kFields in the update; a member has to be in both to
    // reach its column. tenant_id is in neither, so this command cannot move a solution to another
    // tenant.
    BRISEL_TRY(
        auto input,
        a.record(
            "input", "UpdateBackupSolutionInput",
            {opt_field("infra_id"), opt_field("name"), opt_field("type"), opt_field("provider"), opt_field("schedule"),
             opt_field("retention_days", ArgKind::I32), opt_field("last_tested"), opt_field("rpo_hours", ArgKind::I32),
             opt_field("rto_hours", ArgKind::I32), opt_field("notes"), opt_field("last_restore_verification_date"),
             opt_field("restore_time_achieved_minutes", ArgKind::I32), opt_field("integrity_check_status")}));
    return update_backup_solution(c.app, id, input);
  });
  r.sync("delete_backup_solution", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_backup_solution(c.app, id);
  });
}

}  // namespace brisel::commands
