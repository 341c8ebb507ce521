#pragma once
// Legal holds: records frozen against deletion while a dispute, an audit or
// an investigation runs, and the one hold check every destructive operation
// asks before it deletes, purges or permanently removes a record.
//
// A hold (a legal_holds row with is_active = 1) covers, by which of its
// columns are set:
//   entity_type and entity_id set        that one record (tenant_id plays no part)
//   entity_type NULL, tenant_id set      every record of that tenant, and the tenant itself
//   entity_type, entity_id, tenant_id NULL   every record of the vault
//   anything else                         nothing
// All comparisons are exact (case-sensitive, untrimmed). hold_start and
// hold_end are records of what happened; the check never reads the clock.
//
// The check fails closed: when the holds cannot be read, it answers the
// database error instead of "not held", and a delete must then be refused.
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::db {
struct Entity;
}
namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands {

inline constexpr std::string_view kLegalHoldRefusal =
    "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";

// create_legal_hold's answer to a combination that covers nothing (a type
// without an id, an id alone, an empty text); holds stored before stay as
// they are.
inline constexpr std::string_view kLegalHoldScopeRefusal =
    "E_VALIDATION: a legal hold must name what it holds: the whole vault (no entity type, entity id or tenant id), "
    "one tenant (a tenant id without an entity type) or one record (an entity type with its entity id)";

// Whether the record is under a hold in force, or the database error text of
// the statement that failed. Runs on the caller's connection (inside its
// transaction, if any) and takes no lock: the caller holds the db member.
// The tenant is `tenant_id` when given and not empty; otherwise the entity id
// for entity type "tenant", otherwise the tenant_id column of the record's
// row for the record types that have one (a missing row or a NULL column
// leaves the tenant unknown, which is not an error).
Result<bool> is_under_legal_hold(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                 std::optional<std::string_view> tenant_id = std::nullopt);

// The guard of every destructive operation: succeeds only when the record is
// certainly not held, nor any row embedded in it that a hold can name on its
// own (the catalogue's holdable parts). Held: kLegalHoldRefusal. Check failed: the failure is
// logged and answered as "E_DB: legal hold check failed: " + the error text.
Status ensure_not_under_legal_hold(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                   std::optional<std::string_view> tenant_id = std::nullopt);

// Whether a row embedded in a record of `record`'s type is held on its own
// (the catalogue's holdable parts: an assessment, a disclosure, a ticket's
// attachment …), or the database error text. `owners` is an SQL list of the
// records' ids reading the bound ?1 (`bound`): "?1" for one record, or a
// SELECT of a tenant's records.
Result<bool> part_is_held(db::Connection& conn, const db::Entity& record, std::string_view owners,
                          std::string_view bound);
// The same for a record in the trash: the rows embedded in its snapshot.
Result<bool> snapshot_part_is_held(db::Connection& conn, const db::Entity& record, const Json& snapshot);

// The same guard for a row that belongs to another record (an assessment of a
// vendor, a disclosure of a vulnerability): held when the row itself or the
// record it belongs to is. The owner's id is read from `table`.`owner_column`
// of the row; `table` and `owner_column` are program constants. A row that is
// not there has no owner to ask about.
struct HoldOwner {
  std::string_view table;
  std::string_view owner_column;
  std::string_view owner_type;
};
Status ensure_part_not_under_legal_hold(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                                        const HoldOwner& owner);

struct NewLegalHold {
  std::string title;
  std::string hold_reason;
  std::optional<std::string> description;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_id;
  std::optional<std::string> tenant_id;
};

Result<Json> create_legal_hold(AppState& state, const NewLegalHold& hold);
// active_only true: holds in force only; false and none: every hold.
Result<Json> get_legal_holds(AppState& state, std::optional<bool> active_only);
Result<Json> release_legal_hold(AppState& state, const std::string& id);
// The hold check without a tenant id: true / false, or the database error text.
Result<Json> check_legal_hold(AppState& state, const std::string& entity_type, const std::string& entity_id);

void register_legal_hold_commands(dispatch::Registry& r);

}  // namespace brisel::commands
