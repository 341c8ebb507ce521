// Licence records: the row reader, the listing, creation and deletion.
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/licenses/licenses.hpp"
#include "commands/licenses/rows.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/tenants.hpp"
#include "commands/trash/trash.hpp"
#include "dates/clock.hpp"
#include "dates/expiry.hpp"
#include "dates/rfc3339.hpp"
#include "json/answer_text.hpp"

namespace brisel::commands {

using record_support::ColumnReader;
using record_support::opt_text;

// write_license_row fetches these columns by name, so their order is free, but a name it asks for
// must stay in this list.
const std::string_view kLicenseColumns =
    "SELECT id, tenant_id, software_name, license_key_encrypted, type, expires_at, cost, cost_interval, "
    "assigned_to, vendor, notes, notes_encrypted, created_at, updated_at, classification FROM licenses ";

// Reads all columns before writing any text, so a row that does not fit returns its error with
// `out` untouched and a listing can skip it without leaving half an object behind. The order of
// the reads decides which column is reported when several do not fit.
Result<RecordOrderTexts> write_license_row(std::string& out, std::string& opened, const db::Statement& st,
                                           core::Decryptor& key, dates::CivilDate today) {
  const ColumnReader r(st);
  BRISEL_TRY(auto expires_at, r.opt_text_view("expires_at"));
  BRISEL_TRY(bool has_key, r.has_blob("license_key_encrypted"));
  // The notes may be a view into `opened`, so that buffer has to stay unchanged until the notes
  // are written below.
  BRISEL_TRY(auto notes, record_support::notes_view_or_legacy(r, key, opened));
  BRISEL_TRY(auto id, r.text_view("id"));
  BRISEL_TRY(auto tenant_id, r.text_view("tenant_id"));
  BRISEL_TRY(auto software_name, r.text_view("software_name"));
  BRISEL_TRY(auto type, r.opt_text_view("type"));
  BRISEL_TRY(Json cost, r.opt_f64("cost"));
  BRISEL_TRY(auto cost_interval, r.opt_text_view("cost_interval"));
  BRISEL_TRY(auto assigned_to, r.opt_text_view("assigned_to"));
  BRISEL_TRY(auto vendor, r.opt_text_view("vendor"));
  BRISEL_TRY(auto created_at, r.text_view("created_at"));
  BRISEL_TRY(auto updated_at, r.text_view("updated_at"));
  BRISEL_TRY(auto classification, r.opt_text_view("classification"));
  // The remaining days and the status are not stored; they are worked out from expires_at and the
  // day the caller passes in.
  const auto expiry = dates::expiry_status(expires_at, today);
  JsonTextWriter w(out);
  w.begin_object();
  w.key("id");
  w.text(id);
  w.key("tenant_id");
  w.text(tenant_id);
  w.key("software_name");
  w.text(software_name);
  // Only the presence of the blob is reported; the sealed key is not opened here.
  w.key("has_license_key");
  w.boolean(has_key);
  w.key("type");
  w.optional_text(type);
  w.key("expires_at");
  w.optional_text(expires_at);
  w.key("cost");
  w.value(cost);
  w.key("cost_interval");
  w.optional_text(cost_interval);
  w.key("assigned_to");
  w.optional_text(assigned_to);
  w.key("vendor");
  w.optional_text(vendor);
  w.key("notes");
  w.optional_text(notes);
  w.key("days_until_expiry");
  w.optional_integer(expiry.days);
  w.key("status");
  w.text(expiry.status);
  w.key("created_at");
  w.text(created_at);
  w.key("updated_at");
  w.text(updated_at);
  w.key("classification");
  w.optional_text(classification);
  w.end_object();
  // The order texts are copied into strings of their own: the views belong to the statement's
  // current row and do not outlast the next step, while sorting needs the texts of every row.
  return RecordOrderTexts{expires_at ? std::optional<std::string>(*expires_at) : std::nullopt,
                          std::string(software_name)};
}

// Runs the text writer and turns its output into a value, so a single licence and a listed one
// have the same members and the same checks.
Result<Json> read_license_row(const db::Statement& st, core::Decryptor& key, dates::CivilDate today) {
  return record_written_as_value(
      [&](std::string& out, std::string& opened) { return write_license_row(out, opened, st, key, today); });
}

Result<Answer> get_licenses(AppState& state, const std::string& tenant_id) {
  // The day is read once for the whole listing, so rows written on either side of midnight are
  // still measured against the same date.
  const auto today = dates::local_today();
  return list_tenant_records_as_text(
      state, tenant_id, kLicenseColumns,
      [&](std::string& out, std::string& opened, const db::Statement& row, core::Decryptor& key) {
        return write_license_row(out, opened, row, key, today);
      });
}

// Checks the lengths and seals both secrets before write_record is called, so a failure in either
// leaves no row. The id is made here rather than by the database because the audit entry, the
// insert and the answer all need it.
Result<Json> create_license(AppState& state, const Json& in, const AfterKeyFetch& after_key) {
  const std::string id = core::uuid_v4();
  BRISEL_TRY(auto key, require_field_key(state));
  if (after_key) after_key();
  // Wrapped in an optional only because the length check takes pointers to optionals; it always
  // holds a value and is dereferenced below without a test.
  const std::optional<std::string> software_name = in["software_name"].get<std::string>();
  const auto notes = opt_text(in, "notes");
  // The lengths are checked on the plain text, before sealing, as the sealed form is longer by its
  // nonce and tag.
  BRISEL_CHECK(record_support::check_field_lengths({{"software_name", &software_name}, {"notes", &notes}}));
  const auto license_key = opt_text(in, "license_key");
  BRISEL_TRY(auto sealed_key, record_support::seal(license_key, key));
  BRISEL_TRY(auto sealed_notes, record_support::seal(notes, key));

  const std::string tenant_id = in["tenant_id"].get<std::string>();
  const auto type = opt_text(in, "type");
  const auto expires_at = opt_text(in, "expires_at");
  const auto cost = record_support::opt_number(in, "cost");
  const auto cost_interval = opt_text(in, "cost_interval");
  const auto assigned_to = opt_text(in, "assigned_to");
  const auto vendor = opt_text(in, "vendor");
  RecordWrite write{"create_license", kLicensesLog, RecordAudit{"created", "license", id, *software_name, {}}};
  Json classification;
  // The key is passed along so that the write is refused if the field key was replaced after the
  // sealing above. Otherwise the row would hold secrets that the current key cannot open.
  BRISEL_CHECK(write_record(state, key, write, [&](db::Connection& conn) -> Status {
    BRISEL_CHECK(conn.execute(
        "INSERT INTO licenses (id, tenant_id, software_name, license_key_encrypted, type, expires_at, cost, "
        "cost_interval, assigned_to, vendor, notes_encrypted, sync_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        id, tenant_id, *software_name, sealed_key, type, expires_at, cost, cost_interval, assigned_to, vendor,
        sealed_notes, core::uuid_v4()));
    // The insert does not set a classification, so the value the new row received is read inside
    // the same write and handed out through the captured variable.
    BRISEL_TRY(classification, record_support::stored_classification(conn, "licenses", id));
    return {};
  }));

  // The answer is built from the input instead of a second read; only the classification comes
  // from the stored row. The two times are taken from the clock here, while the insert leaves
  // those columns to the table, so they need not match the stored values exactly.
  const auto expiry = dates::expiry_status(expires_at);
  Json out = Json::object();
  out["id"] = id;
  out["tenant_id"] = tenant_id;
  out["software_name"] = *software_name;
  out["has_license_key"] = license_key.has_value();
  out["type"] = text_or_null(type);
  out["expires_at"] = text_or_null(expires_at);
  out["cost"] = cost ? Json(*cost) : Json(nullptr);
  out["cost_interval"] = text_or_null(cost_interval);
  out["assigned_to"] = text_or_null(assigned_to);
  out["vendor"] = text_or_null(vendor);
  out["notes"] = text_or_null(notes);
  out["days_until_expiry"] = expiry.days ? Json(*expiry.days) : Json(nullptr);
  out["status"] = expiry.status;
  out["created_at"] = dates::rfc3339_utc_now();
  out["updated_at"] = dates::rfc3339_utc_now();
  out["classification"] = std::move(classification);
  return out;
}

// No ready-made snapshot is passed, unlike the mail account deletion, which builds its own; the
// snapshot is left to the shared trash command.
Result<Json> delete_license(AppState& state, const std::string& id) {
  return delete_to_trash_command(state, TrashDelete{"license", id, std::nullopt, "software_name"});
}

}  // namespace brisel::commands
