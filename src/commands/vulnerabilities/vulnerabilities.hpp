#pragma once
// The vulnerability register: per tenant, the known vulnerabilities of the
// software it runs (table `vulnerabilities`, created by the registers' schema
// step; no column's content is validated).
//
// Answer `Vulnerability`: one row as a JSON object with these 23 members in
// this order: id, tenant_id, cve_id, software_name, affected_version,
// severity, cvss_score (number or null), description, discovered_at,
// fixed_version, patch_status, responsible, review_date, remediation_notes,
// compliance_requirement, compliance_level ("unknown" for NULL),
// lifecycle_status ("reported" for NULL), disclosure_date, embargo_until,
// vendor_notified_date, vendor_response_date, created_at, updated_at.
// id, tenant_id, software_name, severity, discovered_at, patch_status,
// created_at and updated_at must hold text, the other text members text or
// NULL; a row that breaks this cannot be read.
//
// Times: a new row holds the local time (local_timestamp_now) in
// discovered_at, created_at and updated_at; every later update stamps
// updated_at with the database's datetime('now') (UTC).
//
// Writes go through the record frame (write_record: lock, savepoint, audit
// entry after the release, a failing entry only logged as "Audit log
// warning: …" under kVulnerabilitiesLog).
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/records/field_update.hpp"
#include "db/connection.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kVulnerabilitiesLog = "brisel_lib::commands::vulnerabilities";

// The listing's statement (?1 the tenant id), for its benchmark: the 23
// columns, scored rows first by score descending, then created_at descending.
extern const std::string kVulnerabilityListSql;

// The Vulnerability of one id on the connection the caller holds; no row is
// "Query returned no rows".
Result<Json> fetch_vulnerability(db::Connection& conn, std::string_view id);

// The columns update_vulnerability may set, in the order of its input
// (18 members; tenant_id and the three stamps are not among them).
std::span<const FieldColumn> vulnerability_update_fields();

// The trash snapshot of one vulnerability, as both the single delete and the
// tenant delete store it: the json_object() of the 23 members in Vulnerability
// order holding the stored values (NULL stays null), then `disclosures`, the
// array of its disclosure rows (every column but vulnerability_id; [] for
// none), which the restore puts back with it. No row: "Query returned no rows".
Result<std::string> vulnerability_snapshot(db::Connection& conn, std::string_view id);

// A tenant's vulnerabilities ([] for none or an unknown tenant); rows that
// cannot be read are left out, a failing step ends the list.
Result<Answer> get_vulnerabilities(AppState& state, const std::string& tenant_id);
// `input` is a CreateVulnerabilityInput as the argument reader gives it:
// severity "medium", patch_status "unpatched", compliance_level "unknown" and
// lifecycle_status "reported" when null. Answers the values inserted.
Result<Json> create_vulnerability(AppState& state, const Json& input);
// The given members of an UpdateVulnerabilityInput in one statement (none for
// no member, keeping updated_at), the audit entry "updated" whether or not a
// row matched, then the row read back.
Result<Json> update_vulnerability(AppState& state, const std::string& id, const Json& input);
// Field key, db lock, key unchanged, hold check (fails closed), snapshot, then
// trash row and DELETE (the disclosures go by the cascade) in one savepoint,
// audit "deleted" with the software_name; answers null.
Result<Json> delete_vulnerability(AppState& state, const std::string& id);

void register_vulnerabilities_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
