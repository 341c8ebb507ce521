#pragma once
// Entity versions: the state a record had just before each edit.
//
// Table `entity_versions`: id (UUID), entity_type (singular word), entity_id,
// version (1, 2, … per record; MAX + 1 under the db lock, so numbers stay
// unique without a constraint), changed_fields (caller's text or NULL),
// snapshot, created_at (datetime('now')).
//
// Snapshot: json_object() over the type's plain columns, then its encrypted
// columns as hex() (upper-case; "" for NULL). It is not the full row: only the
// restorable columns below are kept. Readers look members up by name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

struct VersionedTable {
  std::string_view entity_type;
  std::string_view table;
  std::vector<std::string_view> columns;            // restorable plain columns
  std::vector<std::string_view> encrypted_columns;  // re-encrypted on a password change
};

// The seven versioned types (tenant, credential, license, contract, document,
// infrastructure, risk_assessment); any other text:
// "E_VALIDATION: versioning for '{type}' not supported".
Result<const VersionedTable*> versioned_table(std::string_view entity_type);

// Records the current row as the next version, on the caller's connection and
// inside its transaction if one is open (the caller holds db). A missing row
// records nothing and succeeds. Call before the UPDATE; end the update on error.
Status record_entity_version(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                             std::optional<std::string_view> changed_fields);

struct EntityVersion {
  std::string id;
  std::int64_t version = 0;
  std::optional<std::string> changed_fields;
  std::optional<std::string> snapshot;
  std::string created_at;
};

// Rows of a query selecting id, version, changed_fields, snapshot, created_at;
// unreadable rows are skipped.
std::vector<EntityVersion> read_entity_version_rows(db::Statement& st);
Json serialize_entity_version(const std::vector<EntityVersion>& versions);

Result<Json> get_versions(AppState& state, const std::string& entity_type, const std::string& entity_id);
Result<Json> restore_version(AppState& state, const std::string& version_id);

void register_versioning_commands(dispatch::Registry& r);

}  // namespace brisel::commands
