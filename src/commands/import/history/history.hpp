#pragma once
// The import history and its undo.
//
// ImportHistoryEntry: {id, file_name, format, records_total,
// records_imported, records_skipped, created_at}, NULL texts as "" and NULL
// counters as 0; the 20 newest by created_at.
//
// The undo moves every record and tenant that carries the import's id into
// the trash, in one transaction: credentials, licences, contracts,
// infrastructure items, then the tenants (after the records that point to
// them). Each becomes one trash row of the singular entity type with the
// snapshot below, sealed as every trash payload is, expiring in 30 days; the
// history row stays. No audit entry is written. An undo that would take back
// a record or tenant under a legal hold is refused as a whole, before
// anything changes: the trash's expiry would otherwise purge held data.
//
// Snapshot: json_object() over the members of undo_snapshot_members(), each
// the column of the same name, `_encrypted` columns as upper-case hex() ("" for
// NULL).
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "result.hpp"

namespace brisel::imports {

Result<Json> import_get_history(AppState& state);
Result<Json> import_undo(AppState& state, std::string_view import_id);

// Table names enter the undo's SQL text only through this check:
// "INVALID_TABLE: <name>" for a table outside the allow-list.
Status undo_table_allowed(std::string_view table);
// The json_object() argument list of one undo table ('id', id, …).
std::optional<std::string> undo_snapshot_members(std::string_view table);

}  // namespace brisel::imports
