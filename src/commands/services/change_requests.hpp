#pragma once
// Change requests: table `change_requests`, planned changes with what is to
// change, the record it concerns (entity type and id as free text), its type
// and risk level, the values before and after (opaque texts, never parsed),
// who asked, who approved and when, when it is carried out and how it is
// rolled back. A request belongs to one tenant or to none. Nothing is sealed;
// only the delete needs the field key (for the trash snapshot), and it asks
// the legal hold check.
//
// The workflow: a request is born "proposed"; approve_change_request sets
// "approved" with the approver (or NULL) and a local approval_date,
// reject_change_request sets "rejected" and keeps approver and date, and the
// update stores any status it is given. None of them looks at the current
// status. The rejection reason lives only in the audit entry's details.
//
// Time texts: the create stamps created_at and updated_at with the local
// time; every later write sets updated_at = datetime('now') (UTC).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/records/field_update.hpp"
#include "db/connection.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kChangeManagementLog = "brisel_lib::commands::change_management";

// One row of `change_requests` as answered: the eighteen columns in table order.
using ChangeRequest = Json;
// The members of UpdateChangeRequestInput, in the order their statements run.
std::span<const FieldColumn> change_request_update_fields();

// On a connection the caller holds locked; "Query returned no rows".
Result<ChangeRequest> load_change_request(db::Connection& conn, std::string_view id);
Result<std::string> change_request_title(db::Connection& conn, std::string_view id);

// Newest created_at first; with a tenant only that exact tenant's rows.
Result<Answer> get_change_requests(AppState& state, const std::optional<std::string>& tenant_id);
// `input`: a CreateChangeRequestInput; "standard" and "low" unless given.
Result<Json> create_change_request(AppState& state, const Json& input);
// To the trash, after the legal hold check; answers null.
Result<Json> delete_change_request(AppState& state, const std::string& id);

// Each writes inside one savepoint, then its audit entry (also for an unknown
// id), then answers the request as read back.
Result<Json> update_change_request(AppState& state, const std::string& id, const Json& input);
Result<Json> approve_change_request(AppState& state, const std::string& id, const std::optional<std::string>& approver);
Result<Json> reject_change_request(AppState& state, const std::string& id, const std::optional<std::string>& reason);

}  // namespace brisel::commands
