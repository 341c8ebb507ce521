// The vendor register: listing, creation, field updates, the hand-set risk
// score and the delete into the trash.
#include "commands/compliance/vendors.hpp"

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/compliance/rows.hpp"
#include "commands/records/field_update.hpp"
#include "commands/records/member_rows.hpp"
#include "commands/records/record_write.hpp"
#include "commands/trash/trash.hpp"

namespace brisel::commands {
namespace {

using compliance::or_null;
using member_rows::Read;
using record_support::opt_int;
using record_support::opt_text;

// Serves both directions: create_vendor stores it when the input gives no frequency, and kMembers
// puts it in place of a NULL on reading.
constexpr std::int32_t kDefaultFrequencyMonths = 12;

constexpr std::string_view kTable = "vendors";

// The Vendor record, in answer order.
constexpr member_rows::Member kMembers[] = {
    {"id", Read::Text},
    {"name", Read::Text},
    {"contact_name", Read::OptText},
    {"contact_email", Read::OptText},
    {"contact_phone", Read::OptText},
    {"website", Read::OptText},
    {"risk_score", Read::Int},
    {"certifications", Read::OptText},
    {"last_audit_date", Read::OptText},
    {"next_audit_date", Read::OptText},
    {"notes", Read::OptText},
    {"assessment_frequency_months", Read::IntOr, {}, kDefaultFrequencyMonths},
    {"compliance_gaps", Read::OptText},
    {"created_at", Read::Text},
    {"updated_at", Read::Text},
};

// The optional texts of the record in its member order: the four before
// `risk_score` and the four after it.
constexpr const char* kContactTexts[] = {"contact_name", "contact_email", "contact_phone", "website"};
// `compliance_gaps` is an optional text too, but it follows the frequency in the record, so
// create_vendor sets it separately.
constexpr const char* kAuditTexts[] = {"certifications", "last_audit_date", "next_audit_date", "notes"};

// The read-back after a change: the lock taken again, the vendor read.
Result<Json> read_back(AppState& state, const std::string& id) {
  // Callers come here after their write has finished. Another command may change the vendor in
  // between, so the answer shows the row as it stands at this read.
  BRISEL_TRY(auto db, lock_vault_db(state));
  return fetch_vendor(db.conn, id);
}

}  // namespace

// Uses the same table and member list as get_vendors, so a single vendor and a listed one have the
// same shape.
Result<Json> fetch_vendor(db::Connection& conn, const std::string& id) {
  return member_rows::load_row(conn, kTable, kMembers, id);
}

// Shared by the hand-set and the calculated score, so both stamp updated_at alike. It neither
// locks nor audits; the caller sees to both. The score is 64 bits wide because 100 minus a
// saturated average can lie outside 32 bits.
Status store_vendor_risk_score(db::Connection& conn, std::string_view id, std::int64_t risk_score) {
  return conn.execute("UPDATE vendors SET risk_score = ?1, updated_at = datetime('now') WHERE id = ?2", risk_score, id);
}

Result<Answer> get_vendors(AppState& state) {
  return member_rows::list_rows(state, {kTable, kMembers, "ORDER BY name ASC"}, std::nullopt);
}

Result<Json> create_vendor(AppState& state, const Json& in) {
  const std::string id = core::uuid_v4();
  const std::string now = local_timestamp_now();
  // The one member read without a fallback: the input must already hold a string here, which is
  // the argument reader's job.
  const std::string name = in["name"].get<std::string>();
  // A missing risk score is stored as 0, the same number vendor_risk_of gives for a vendor without
  // assessments.
  const std::int64_t risk_score = opt_int(in, "risk_score").value_or(0);
  const std::int64_t frequency = opt_int(in, "assessment_frequency_months").value_or(kDefaultFrequencyMonths);

  RecordWrite write{"create_vendor", kVendorLog, RecordAudit{"created", "vendor", id, name, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) {
    // The arguments follow the column list, not the record's member order: `now` is bound twice,
    // as ?12 and ?13 for the two timestamps, and the frequency and the gaps come last as ?14 and
    // ?15. Moving a column means moving its argument too.
    return conn.execute(
        "INSERT INTO vendors (id, name, contact_name, contact_email, contact_phone, website, risk_score, "
        "certifications, last_audit_date, next_audit_date, notes, created_at, updated_at, "
        "assessment_frequency_months, compliance_gaps) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        id, name, opt_text(in, "contact_name"), opt_text(in, "contact_email"), opt_text(in, "contact_phone"),
        opt_text(in, "website"), risk_score, opt_text(in, "certifications"), opt_text(in, "last_audit_date"),
        opt_text(in, "next_audit_date"), opt_text(in, "notes"), now, now, frequency, opt_text(in, "compliance_gaps"));
  }));

  // Filled in the order of kMembers from the values just written, so it names the same members as
  // a vendor read by fetch_vendor. A member added to the record has to be added here as well.
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  for (const char* c : kContactTexts) out[c] = or_null(opt_text(in, c));
  out["risk_score"] = risk_score;
  for (const char* c : kAuditTexts) out[c] = or_null(opt_text(in, c));
  out["assessment_frequency_months"] = frequency;
  out["compliance_gaps"] = or_null(opt_text(in, "compliance_gaps"));
  out["created_at"] = now;
  out["updated_at"] = now;
  return out;
}

Result<Json> update_vendor(AppState& state, const std::string& id, const Json& in) {
  // Pairs each input member with its column and kind. The id and the two timestamps are not in the
  // list, so they are not offered as editable fields; a new editable column needs an entry here.
  static constexpr FieldColumn kFields[] = {
      {"name", "name", FieldKind::Text},
      {"contact_name", "contact_name", FieldKind::Text},
      {"contact_email", "contact_email", FieldKind::Text},
      {"contact_phone", "contact_phone", FieldKind::Text},
      {"website", "website", FieldKind::Text},
      {"risk_score", "risk_score", FieldKind::Integer},
      {"certifications", "certifications", FieldKind::Text},
      {"last_audit_date", "last_audit_date", FieldKind::Text},
      {"next_audit_date", "next_audit_date", FieldKind::Text},
      {"notes", "notes", FieldKind::Text},
      {"assessment_frequency_months", "assessment_frequency_months", FieldKind::Integer},
      {"compliance_gaps", "compliance_gaps", FieldKind::Text},
  };
  // The entry identifies the vendor by id, with the name left empty, because an update need not
  // carry the name.
  RecordWrite write{"update_vendor", kVendorLog, RecordAudit{"updated", "vendor", id, "", {}}};
  BRISEL_CHECK(update_plain_fields(state, "vendors", kFields, id, in, write));
  return read_back(state, id);
}

// The audit detail records the score as given, so 70 becomes "risk_score=70".
// calculate_vendor_risk_score writes the same form under the action "calculated_risk", which is
// how the log tells a hand-set score from a computed one.
Result<Json> assess_vendor_risk(AppState& state, const std::string& id, std::int32_t risk_score) {
  RecordWrite write{"assess_vendor_risk", kVendorLog,
                    RecordAudit{"assessed_risk", "vendor", id, "", fmt::format("risk_score={}", risk_score)}};
  // The update runs on the connection write_record passes in. A failure returns here, before the
  // read-back.
  BRISEL_CHECK(
      write_record(state, write, [&](db::Connection& conn) { return store_vendor_risk_score(conn, id, risk_score); }));
  return read_back(state, id);
}

// Goes through the trash, unlike delete_vendor_assessment, which removes its row outright.
Result<Json> delete_vendor(AppState& state, const std::string& id) {
  // The snapshot embeds the vendor's assessments, which go with the row by the
  // foreign key's cascade.
  return delete_to_trash_command(state, TrashDelete{"vendor", id, std::nullopt, "name"});
}

}  // namespace brisel::commands
