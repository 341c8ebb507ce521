// The vulnerability register: the row reader, the listing, creation, the
// one-statement update, the snapshot and the delete to the trash.
#include "commands/vulnerabilities/vulnerabilities.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brisel/core/codec.hpp"
#include "commands/audit/audit.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/records/member_rows.hpp"
#include "commands/records/record_write.hpp"
#include "commands/records/support.hpp"
#include "commands/trash/trash.hpp"
#include "db/entities.hpp"
#include "db/typed_row.hpp"

namespace brisel::commands {
namespace {

using member_rows::Member;
using member_rows::Read;

// Vulnerability, in answer order.
constexpr Member kMembers[] = {
    {"id", Read::Text},
    {"tenant_id", Read::Text},
    {"cve_id", Read::OptText},
    {"software_name", Read::Text},
    {"affected_version", Read::OptText},
    {"severity", Read::Text, "medium"},
    {"cvss_score", Read::Number},
    {"description", Read::OptText},
    {"discovered_at", Read::Text},
    {"fixed_version", Read::OptText},
    {"patch_status", Read::Text, "unpatched"},
    {"responsible", Read::OptText},
    {"review_date", Read::OptText},
    {"remediation_notes", Read::OptText},
    {"compliance_requirement", Read::OptText},
    {"compliance_level", Read::TextOr, "unknown"},
    {"lifecycle_status", Read::TextOr, "reported"},
    {"disclosure_date", Read::OptText},
    {"embargo_until", Read::OptText},
    {"vendor_notified_date", Read::OptText},
    {"vendor_response_date", Read::OptText},
    {"created_at", Read::Text},
    {"updated_at", Read::Text},
};

// The table prepare_field_update checks the input of update_vulnerability against. cvss_score is
// the one Real entry, the rest are Text; id is left out, so an update cannot give a row another
// id.
constexpr FieldColumn kUpdateFields[] = {
    {"cve_id", "cve_id", FieldKind::Text},
    {"software_name", "software_name", FieldKind::Text},
    {"affected_version", "affected_version", FieldKind::Text},
    {"severity", "severity", FieldKind::Text},
    {"cvss_score", "cvss_score", FieldKind::Real},
    {"description", "description", FieldKind::Text},
    {"fixed_version", "fixed_version", FieldKind::Text},
    {"patch_status", "patch_status", FieldKind::Text},
    {"responsible", "responsible", FieldKind::Text},
    {"review_date", "review_date", FieldKind::Text},
    {"remediation_notes", "remediation_notes", FieldKind::Text},
    {"compliance_requirement", "compliance_requirement", FieldKind::Text},
    {"compliance_level", "compliance_level", FieldKind::Text},
    {"lifecycle_status", "lifecycle_status", FieldKind::Text},
    {"disclosure_date", "disclosure_date", FieldKind::Text},
    {"embargo_until", "embargo_until", FieldKind::Text},
    {"vendor_notified_date", "vendor_notified_date", FieldKind::Text},
    {"vendor_response_date", "vendor_response_date", FieldKind::Text},
};

// Picks out the members create_vulnerability fills from its clock reading. A further stamp column
// in kMembers must be named here too, or creation takes its value from the input.
bool is_stamp(std::string_view member) {
  return member == "discovered_at" || member == "created_at" || member == "updated_at";
}

// Binds one value of the create input (text, number or null).
void bind_json(db::Statement& st, int index, const Json& v) {
  // A number goes in as a double, so 7 is bound as 7.0. A bool, array or object would end up as
  // NULL, but create_vulnerability puts none of these in its row.
  if (v.is_string()) st.bind(index, v.get_ref<const std::string&>());
  else if (v.is_number()) st.bind(index, v.get<double>());
  else st.bind(index, nullptr);
}

// The first term is 0 for a scored row and 1 for a NULL score, which puts unscored rows last: 9.8,
// 5.0, NULL. Equal scores fall back to the newer created_at.
constexpr std::string_view kListOrder = "ORDER BY cvss_score IS NULL, cvss_score DESC, created_at DESC";

}  // namespace

// Built at program start from constants that are constexpr and so ready by then. A static
// initialiser in another source file must not rely on this string, as the order between files is
// not fixed.
const std::string kVulnerabilityListSql = fmt::format("SELECT {} FROM vulnerabilities WHERE tenant_id = ?1 {}",
                                                      member_rows::column_list(kMembers), kListOrder);

Result<Json> fetch_vulnerability(db::Connection& conn, std::string_view id) {
  return member_rows::load_row(conn, "vulnerabilities", kMembers, id);
}

std::span<const FieldColumn> vulnerability_update_fields() { return kUpdateFields; }

Result<std::string> vulnerability_snapshot(db::Connection& conn, std::string_view id) {
  // The catalogue's columns are the Vulnerability order the restore reads,
  // its embedded row the disclosures.
  static const std::string sql = [] {
    const db::Entity& e = *db::entity_by_word("vulnerability");
    // No comma stands between the two fragments here, so the separator must come with one of them.
    return fmt::format("SELECT json_object({}{}) AS json_data FROM vulnerabilities WHERE id = ?1",
                       db::json_object_args(e.columns), db::embedded_json_members(e));
  }();
  BRISEL_TRY(auto st, conn.prepare(sql));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(record_support::kNoRows));
  auto text = st.column_text(0);
  if (!text) return fail(std::string("E_DB: vulnerability snapshot unreadable"));
  return std::move(*text);
}

Result<Answer> get_vulnerabilities(AppState& state, const std::string& tenant_id) {
  return member_rows::list_rows(state, {"vulnerabilities", kMembers, kListOrder}, tenant_id);
}

// One walk order over kMembers gives the column list, the placeholders, the answer and the bound
// values, so a member added to the table reaches them together.
Result<Json> create_vulnerability(AppState& state, const Json& in) {
  static const std::string sql = [] {
    std::vector<std::string_view> names;
    std::vector<std::string> params;
    for (const auto& m : kMembers) {
      names.push_back(m.name);
      // Numbered before the push, so the first member gets ?1 and the 23rd ?23, matching the
      // one-based bind index below.
      params.push_back(fmt::format("?{}", params.size() + 1));
    }
    return fmt::format("INSERT INTO vulnerabilities ({}) VALUES ({})", fmt::join(names, ", "), fmt::join(params, ", "));
  }();
  const std::string id = core::uuid_v4();
  // Read once, so the three stamps of a new row are equal.
  const std::string now = local_timestamp_now();
  // The row as stored, in answer order: it is also the answer.
  Json row = Json::object();
  for (const auto& m : kMembers) {
    if (m.name == "id") {
      row[m.name] = id;
    } else if (is_stamp(m.name)) {
      row[m.name] = now;
    } else {
      const auto it = in.find(m.name);
      // A missing member, null, bool, array or object counts as not given. Severity then becomes
      // "medium" from its fallback, while cve_id, which has none, becomes null.
      const bool given = it != in.end() && (it->is_string() || it->is_number());
      if (!given) row[m.name] = m.fallback.empty() ? Json(nullptr) : Json(m.fallback);
      else if (it->is_number()) row[m.name] = it->get<double>();  // REAL: 7 is stored and answered as 7.0
      else row[m.name] = *it;
    }
  }
  const std::string name = row["software_name"].is_string() ? row["software_name"].get<std::string>() : "";
  RecordWrite write{"create_vulnerability", kVulnerabilitiesLog, RecordAudit{"created", "vulnerability", id, name, {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    BRISEL_TRY(auto st, conn.prepare(sql));
    int index = 0;
    for (const auto& m : kMembers) bind_json(st, ++index, row[m.name]);
    return st.run();
  }));
  return row;
}

Result<Json> update_vulnerability(AppState& state, const std::string& id, const Json& in) {
  // Prepared before write_record starts, so a failure here returns with no write and no audit
  // entry.
  BRISEL_TRY(auto update, prepare_field_update("vulnerabilities", kUpdateFields, in, nullptr));
  RecordWrite write{"update_vulnerability", kVulnerabilitiesLog, RecordAudit{"updated", "vulnerability", id, "", {}}};
  BRISEL_CHECK(write_record(state, write, [&](db::Connection& conn) -> Status {
    if (!update) return {};
    return apply_field_update(conn, id, *update);
  }));
  // Read under a lock of its own once the write frame is done. An id without a row passes the
  // update and fails here with the no-rows error.
  BRISEL_TRY(auto db, lock_vault_db(state));
  return fetch_vulnerability(db.conn, id);
}

Result<Json> delete_vulnerability(AppState& state, const std::string& id) {
  // The key is fetched before the database lock, so it is compared again once the lock is held,
  // ahead of its use in move_to_trash.
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  // A held record answers the hold text before anything is read; a check
  // that cannot be answered refuses with the database's text.
  BRISEL_CHECK(ensure_not_under_legal_hold(db.conn, "vulnerability", id));
  // Must come before move_to_trash, whose DELETE takes the row and, by cascade, the disclosures
  // the snapshot embeds.
  BRISEL_TRY(auto snapshot, vulnerability_snapshot(db.conn, id));
  TrashDelete del{"vulnerability", id, std::move(snapshot), "software_name"};
  // Relies on db staying locked from that check to the move; if the check goes, this line must go
  // with it.
  del.check_hold = false;  // checked above
  BRISEL_CHECK(move_to_trash(db.conn, key, del));
  return Json(nullptr);
}

}  // namespace brisel::commands
