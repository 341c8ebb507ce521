#pragma once
// The problem register: table `problems`, the underlying causes behind
// incidents, with root cause, affected services, resolution and its owner,
// a status, a priority, the lessons learned and the related tickets. A
// problem belongs to one tenant or to none; nothing is sealed, only the
// delete needs the field key (for the trash snapshot), and it asks the legal
// hold check. `affected_services` and `related_ticket_ids` are opaque texts,
// stored and answered as sent; `status` and `priority` are free text.
//
// Time texts: create_problem stamps created_at and updated_at with the local
// time; each member an update writes sets updated_at = datetime('now') (UTC).
// A failed audit entry is logged as "Audit log error: …".
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/records/field_update.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kProblemsLog = "brisel_lib::commands::problems";

// One row of `problems` as answered: the fourteen columns in table order.
using Problem = Json;
// The members of UpdateProblemInput, in the order their statements run.
std::span<const FieldColumn> problem_update_fields();

// Newest created_at first; with a tenant only that exact tenant's rows.
Result<Answer> get_problems(AppState& state, const std::optional<std::string>& tenant_id);
// `input`: a CreateProblemInput as the argument reader gives it. The title is
// trimmed and checked before the vault is looked at; the answer is built from
// what was inserted (status "open", priority "normal" unless given).
Result<Json> create_problem(AppState& state, const Json& input);
// The given members, one statement each inside one savepoint (a failing one
// leaves the row as it was), the audit entry "updated" (also for an unknown
// id or no member), then the row as read back.
Result<Json> update_problem(AppState& state, const std::string& id, const Json& input);
// To the trash, after the legal hold check; answers null.
Result<Json> delete_problem(AppState& state, const std::string& id);

}  // namespace brisel::commands
