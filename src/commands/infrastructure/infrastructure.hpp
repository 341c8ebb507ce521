#pragma once
// A tenant's infrastructure items, their connections and their map positions.
//
// Table `infrastructure`: one item; `notes` is only ever legacy plain text
// (NULL once the notes are written), the notes live sealed in
// `notes_encrypted`; `details_json` is the page's JSON object text, stored as
// sent and parsed only by the position merge; `sync_id` is a second UUID set
// once at creation and never answered.
//
// Table `infra_connections`: a typed link from one item to another (both
// ends must exist; an item may link to itself).
//
// Every answer of an item carries `days_until_expiry` and `status` computed
// afresh from `expires_at` (dates::expiry_status), and the stored
// `classification` last.
#include <string>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kInfraLog = "brisel_lib::commands::infrastructure";

// Items of the tenant, NULL type first, then by type and name (bytewise);
// rows that do not fit the record are left out.
Result<Json> get_infrastructure(AppState& state, const std::string& tenant_id);
// `input`: the reader's CreateInfraInput object (every member present, absent ones null).
Result<Json> create_infrastructure(AppState& state, const Json& input);
// `input`: UpdateInfraInput; null members stay unchanged. Answers the row read back.
Result<Json> update_infrastructure(AppState& state, const std::string& id, const Json& input);
// The item, its connections (each into the trash) and its backup-solution
// links (detached, their ids kept in the item's trash payload) in one step.
Result<Json> delete_infrastructure(AppState& state, const std::string& id);

Result<Json> get_infra_connections(AppState& state, const std::string& tenant_id);
// `input`: CreateConnectionInput (tenant_id, from_id, to_id, connection_type, label).
Result<Json> create_infra_connection(AppState& state, const Json& input);
Result<Json> delete_infra_connection(AppState& state, const std::string& id);
// Sets pos_x / pos_y in the item's details_json object.
Result<Json> update_infra_position(AppState& state, const std::string& id, double x, double y);

// The position merge on its own: the new details_json text for a stored value
// (none for NULL), or "E_VALIDATION: details_json is not a JSON object" for
// stored JSON that is neither an object nor null.
Result<std::string> merge_infra_position(const std::optional<std::string>& stored, double x, double y);

}  // namespace brisel::commands
