#pragma once
// The vendor register: the provider's own suppliers, vault-wide (no tenant).
//
// Table `vendors`, one row per vendor; the optional texts are free text and
// nothing is checked (dates, e-mail). `risk_score` (any 32-bit value) has
// three writers: create/update_vendor, assess_vendor_risk (set by hand) and
// calculate_vendor_risk_score (vendor_assessments.hpp); the last one wins.
// `assessment_frequency_months` is stored and listed only; a NULL reads as 12.
// `created_at` and the first `updated_at` are local time "%Y-%m-%d %H:%M:%S";
// every later change stamps `updated_at` with the database's datetime('now').
//
// Every write runs in one savepoint: an update whose third member fails
// leaves the first two unwritten, and a delete whose DELETE fails leaves no
// trash row beside the live vendor. Deleting a vendor takes no legal-hold
// check; its assessments go with it through the foreign key's cascade and
// are not part of the trash snapshot, so a restored vendor has none.
#include <cstdint>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kVendorLog = "brisel_lib::commands::vendor_management";

// Every readable vendor ordered by name (byte order); rows that do not fit
// the record (a NULL risk_score, say) are left out.
Result<Answer> get_vendors(AppState& state);
// `input` is a CreateVendorInput as the argument reader gives it; answers the
// Vendor built from it, not read back.
Result<Json> create_vendor(AppState& state, const Json& input);
// The members `input` (UpdateVendorInput) gives, then the audit entry
// "updated" (also for an unknown id), then the vendor as read back.
Result<Json> update_vendor(AppState& state, const std::string& id, const Json& input);
// The hand-set risk score; answers the vendor as read back.
Result<Json> assess_vendor_risk(AppState& state, const std::string& id, std::int32_t risk_score);
// To the trash; answers null. Unknown ids: "Query returned no rows".
Result<Json> delete_vendor(AppState& state, const std::string& id);

// One vendor by id on a connection the caller holds (the db lock), or the
// database's text ("Query returned no rows").
Result<Json> fetch_vendor(db::Connection& conn, const std::string& id);
// Stores a vendor's risk score and stamps updated_at (the changed rows are
// not counted: an unknown id changes nothing).
Status store_vendor_risk_score(db::Connection& conn, std::string_view id, std::int64_t risk_score);

// The commands of this folder: vendors, their assessments, classification.
void register_compliance_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
