// The service catalogue's rows and its four commands.
#include "commands/services/catalogue.hpp"

#include "brisel/core/codec.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/audit/audit.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "db/json_rows.hpp"

namespace brisel::commands {
namespace {

using record_support::ColumnReader;
using record_support::opt_text;

// Ends in a space because callers append their WHERE or ORDER BY directly. service_from_row looks
// the columns up by name, so a column it reads must be listed here.
constexpr std::string_view kSelect =
    "SELECT id, name, description, owner, criticality, status, created_at, updated_at FROM services ";
// Counted in code points, not bytes: a name of 1000 two-byte letters takes 2000 bytes and still
// passes.
constexpr std::size_t kMaxNameLength = 1000;

// Turns the Json of an optional column into an optional string; a null, like anything else that is
// not a string, becomes nullopt.
std::optional<std::string> text_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// The row the statement stands on, by column name.
Result<Service> service_from_row(const db::Statement& st) {
  const ColumnReader r(st);
  Service s;
  BRISEL_TRY(s.id, r.text("id"));
  BRISEL_TRY(s.name, r.text("name"));
  BRISEL_TRY(Json description, r.opt_text("description"));
  BRISEL_TRY(Json owner, r.opt_text("owner"));
  BRISEL_TRY(s.criticality, r.text("criticality"));
  BRISEL_TRY(s.status, r.text("status"));
  BRISEL_TRY(s.created_at, r.text("created_at"));
  BRISEL_TRY(s.updated_at, r.text("updated_at"));
  s.description = text_of(description);
  s.owner = text_of(owner);
  return s;
}

}  // namespace

// The description and owner keys are set even when the service has neither, so the object has the
// same eight keys for every service.
Json service_json(const Service& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["description"] = text_or_null(s.description);
  out["owner"] = text_or_null(s.owner);
  out["criticality"] = s.criticality;
  out["status"] = s.status;
  out["created_at"] = s.created_at;
  out["updated_at"] = s.updated_at;
  return out;
}

Result<Service> load_service(db::Connection& conn, std::string_view id) {
  BRISEL_TRY(auto st, conn.prepare(std::string(kSelect) + "WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  // A step without a row is not an error of the statement itself, so the missing id has to be
  // turned into a failure here.
  if (!row) return fail(std::string(record_support::kNoRows));
  return service_from_row(st);
}

// Reads the name column alone, so it still answers for a service whose other columns would make
// load_service fail. The cascade report replaces a failure with "Unknown".
Result<std::string> service_name_by_id(db::Connection& conn, std::string_view id) {
  BRISEL_TRY(auto st, conn.prepare("SELECT name FROM services WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  return ColumnReader(st).text("name");
}

Result<Json> get_services(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // The statement is declared after db and therefore destroyed before it, so it is finished while
  // the lock is still held.
  BRISEL_TRY(auto st, db.conn.prepare(std::string(kSelect) + "ORDER BY name ASC"));
  return db::rows_as_json_array(st, [](const db::Statement& row) { return service_from_row(row).map(service_json); });
}

Result<Json> create_service(AppState& state, const Json& in) {
  // The name must be present and a string, as at() and get_ref throw otherwise. A name of white
  // space alone trims to nothing and is refused below.
  const std::string name(core::trim_white_space(in.at("name").get_ref<const std::string&>()));
  if (name.empty()) return fail(std::string("E_VALIDATION: name must not be empty"));
  if (core::code_point_count(name) > kMaxNameLength)
    return fail(std::string("E_VALIDATION: name too long (max 1000 characters)"));

  // This struct is the answer as well as the source of the INSERT; the row is not read back. A
  // value changed in one place must be changed in the other, or the client sees something the
  // table does not hold.
  Service s;
  s.id = core::uuid_v4();
  s.name = name;
  s.description = opt_text(in, "description");
  s.owner = opt_text(in, "owner");
  s.criticality = opt_text(in, "criticality").value_or("standard");
  s.status = "active";
  s.created_at = local_timestamp_now();
  // Copied rather than taken from the clock again, so both times are equal, as in the INSERT,
  // which uses ?6 for both columns.
  s.updated_at = s.created_at;

  // Built only after the id and name are set, because the audit entry takes its copy of them here.
  RecordWrite write{"create_service", kServicesLog, RecordAudit{"created", "service", s.id, s.name, {}}, kAuditError};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO services (id, name, description, owner, criticality, status, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'active', ?6, ?6)",
        s.id, s.name, s.description, s.owner, s.criticality, s.created_at);
  }));
  return service_json(s);
}

Result<Json> update_service(AppState& state, const std::string& id, const Json& in) {
  // The members an update can write. The id and created_at are left out, so input under those
  // names is not written through this table.
  static constexpr FieldColumn kFields[] = {
      {"name", "name", FieldKind::Text},     {"description", "description", FieldKind::Text},
      {"owner", "owner", FieldKind::Text},   {"criticality", "criticality", FieldKind::Text},
      {"status", "status", FieldKind::Text},
  };
  // The members share one savepoint: a failing one leaves the row as it was
  // and writes no audit entry. The entry is written for an unknown id too.
  RecordWrite write{"update_service", kServicesLog, RecordAudit{"updated", "service", id, "", {}}, kAuditError};
  BRISEL_CHECK(update_plain_fields(state, "services", kFields, id, in, write));

  // The row is read under a lock taken after the update has returned, so the answer can already
  // show another caller's later change. An unknown id fails at load_service, by which time its
  // audit entry has been written.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto s, load_service(db.conn, id));
  return service_json(s);
}

Result<Json> delete_service(AppState& state, const std::string& id) {
  // The snapshot is the row's eight columns with its asset links and the
  // edges on both sides (the catalogue row of "service"), which the DELETE's
  // cascade takes.
  return delete_to_trash_command(state, TrashDelete{"service", id, std::nullopt, "name"});
}

}  // namespace brisel::commands
