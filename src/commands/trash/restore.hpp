#pragma once
// The restore from the trash: each restorable type by the columns and
// embedded rows of its entity-catalogue row (db/entities.hpp), the tenant with
// its embedded records, and the order a tenant's trashed records come back in.
// Like the trash itself, every function taking a connection relies on its
// caller holding the db member of AppState.
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

// Every non-empty `_encrypted` string member, at any depth, must hex-decode
// and decrypt under the field key.
Status check_trash_snapshot_keys(const Json& snapshot, const core::Key32& field_key);
// Puts one record (and the rows embedded in its snapshot) back, inside the
// caller's transaction; tenants are not restored here. A link to a record
// that lies in the trash moves into that record's entry (sealed again with
// the field key) and comes back with it; the answer lists the embedded rows
// left out because a record they link to is gone for good.
Result<std::vector<std::string>> restore_trashed_entity(db::Connection& conn, std::string_view entity_type,
                                                        const Json& snapshot, const core::Key32& field_key);
// Rank 0 to 3 of a tenant's trashed records (restored in ascending rank).
int restore_priority(std::string_view canonical_type);
// "OK" or "Wiederhergestellt mit Warnungen: …".
Result<Json> restore_from_trash(AppState& state, const std::string& trash_id);

// The columns the restore writes back, one list per restorable table: each
// record type's own table, the tables of the rows its snapshot embeds, and
// tenants. A column missing here is lost by delete → restore.
struct RestoreColumnList {
  std::string_view entity_type;    // the record's type word ("ticket", …)
  std::string_view table;
  std::string_view embedded_in;    // for embedded rows: the record's table; else empty
  std::string_view member;         // for embedded rows: their snapshot member ("messages", …)
  std::string_view parent_column;  // for embedded rows: the column that names the record, if any
  std::vector<std::string_view> columns;
};
std::vector<RestoreColumnList> restore_column_lists();

}  // namespace brisel::commands
