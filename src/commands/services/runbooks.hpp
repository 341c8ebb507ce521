#pragma once
// Incident runbooks: table `incident_runbooks`, for one kind of incident a
// named runbook with the conditions it applies under, its actions, whether it
// is active, and how often and when it was last triggered. Runbooks belong to
// the whole vault (no tenant). Triggering only records the event: nothing is
// executed, and `actions` and `trigger_conditions` are opaque texts, stored
// and answered as they are. The delete needs the field key for the trash
// snapshot and asks no legal hold.
//
// Time texts: the create stamps created_at and updated_at with the local
// time; each member an update writes and each trigger set updated_at =
// datetime('now') (UTC); last_triggered is the local time of the trigger.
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

inline constexpr std::string_view kRunbooksLog = "brisel_lib::commands::runbooks";

// One row of `incident_runbooks` as answered: the ten columns in table order,
// `is_active` as a boolean, `trigger_count` as a number.
using IncidentRunbook = Json;
// The members of UpdateRunbookInput, in the order their statements run.
std::span<const FieldColumn> runbook_update_fields();

// On a connection the caller holds locked; "Query returned no rows".
Result<IncidentRunbook> load_runbook(db::Connection& conn, std::string_view id);
Result<std::string> lookup_runbook_name(db::Connection& conn, std::string_view id);

// Every runbook by name (byte order).
Result<Answer> get_runbooks(AppState& state);
// `input`: a CreateRunbookInput; actions "[]" and active unless given.
Result<Json> create_runbook(AppState& state, const Json& input);
// The given members in one savepoint, the audit entry "updated", the row read back.
Result<Json> update_runbook(AppState& state, const std::string& id, const Json& input);
// Counts the trigger and stamps last_triggered, whether active or not.
Result<Json> trigger_runbook(AppState& state, const std::string& id);
// To the trash; answers null.
Result<Json> delete_runbook(AppState& state, const std::string& id);

}  // namespace brisel::commands
