#pragma once
// The entity catalogue: one constant row per record type (and per table that
// a record embeds, or that holds sealed values or a tenant's rows), holding
// what the trash, the restore, the versions, the re-encryption, the canary
// probe and the tenant delete need to know of it. A new record type is one
// row here plus its own commands; the schema guard test
// (tests/db/catalogue_test.cpp) fails for a table or column that no row
// accounts for.
//
// The rows are data only: the modules read them through the small functions
// below, nothing registers itself at run time.
//
// Orders that stored data depends on:
//   - `columns` is the order of the members of the trash snapshot that the
//     shared delete writes (json_object(), `_encrypted` columns as hex());
//   - `versioned` then `encrypted` is the order of a version snapshot;
//   - the row order is the order of the re-encryption, and of the canary
//     probe after its first thirteen columns (`Encrypted::probe`);
//   - `Cascade::place` is the order of the tenant delete's trash rows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::db {

// How the restore writes one column back from the snapshot member of its name.
enum class RestoreAs {
  Text,      // the string, else NULL
  TextOr,    // the string, else `text`
  IntOr,     // a 32-bit integer, else `number`
  IntOpt,    // a 32-bit integer, else NULL
  BigOpt,    // a 64-bit integer, else NULL
  RealOpt,   // a number, else NULL
  RealZero,  // a number, else 0
  Hex,       // an encrypted blob from its hex ("" and none: NULL)
  Guarded,   // the string when a row of table `text` has that id, else NULL
  Parent,    // the embedding record's id (embedded rows only)
  // An end of a link between two records of table `text` (embedded rows
  // only): the string when it is the embedding record's id or a row of that
  // table has it; otherwise the whole row is left out, kept in the trash
  // entry of the record it names when there is one (it comes back with it),
  // and else named in the restore's warnings. A row with Link columns and no Parent column is
  // embedded in the record that any of its links names.
  Link,
};

struct Column {
  std::string_view name;
  RestoreAs restore = RestoreAs::Text;
  std::int64_t number = 0;
  std::string_view text = {};
};

// A column the restore leaves out on purpose, and why.
struct LeftOut {
  std::string_view column;
  std::string_view reason;
};

// Which rows the re-encryption walks, and what a NULL in them means.
enum class Reseal {
  None,              // the row holds no sealed value
  EveryRow,          // all rows; a NULL stays NULL
  EveryRowNoNull,    // all rows; a NULL is an error
  RowsWithValue,     // rows whose (single) column is not NULL
  RowsWithAnyValue,  // rows with at least one of the columns not NULL; NULLs stay
};

struct Encrypted {
  std::string_view column;
  // The plain column the sealed one replaces ("" where there is none); a
  // version restore of a snapshot holding only the plain value clears this one.
  std::string_view replaces = {};
  // Place among the first thirteen columns of the canary probe (1 … 13),
  // which vaults without a canary have always been probed in; 0: probed after
  // them, in row order.
  int probe = 0;
  // A plain value left in `replaces` is sealed into this column whenever the
  // row is written back (restore, version restore), and the plain one cleared.
  bool seal_plain = false;
};

// How the tenant delete treats the table's rows of the tenant.
enum class CascadeStep {
  None,        // not deleted with the tenant (`kept_reason` says why), or no tenant column
  OwnDelete,   // each record in its module's own snapshot form (tickets, KB articles, vulnerabilities)
  EachRow,     // per row: its snapshot (every column, embedded rows as members) to the trash, then its DELETE
  AllRows,     // every row's snapshot to the trash, then one DELETE of the tenant's rows
  DeleteOnly,  // deleted without a trash entry
};

// The tenant restore puts a tenant's records back wave by wave, so that a
// record comes after those its columns point at (a backup solution after the
// infrastructure item it backs up); within a wave in the trash's order.
constexpr int kLastRestoreWave = 3;

struct Cascade {
  int place = 0;  // 1, 2, … in the order of the delete; 0 with CascadeStep::None
  CascadeStep step = CascadeStep::None;
  std::string_view kept_reason = {};  // CascadeStep::None on a table with a tenant column
  int restore_wave = kLastRestoreWave;  // 0 … kLastRestoreWave
};

struct Entity {
  // The entity-type word of trash rows, versions and audit entries; "" for a
  // table that is no record type of its own.
  std::string_view word = {};
  std::string_view table = {};
  std::string_view key = "id";
  std::string_view tenant_column = {};  // "tenant_id" or ""
  // The plural older trash rows may hold for `word`, where it is not `table`.
  std::string_view old_plural = {};

  // Trash: the shared delete snapshots `columns` itself (else the record's
  // module writes its own snapshot, and `columns` are only what the restore
  // reads); `fetchable`: fetch_entity_snapshot serves it.
  bool shared_snapshot = false;
  bool fetchable = false;

  // Restore: whether a record of this type comes back from the trash (its
  // columns, then the rows of the catalogue rows embedded in it); `id_check`:
  // a row with the same id refuses the restore.
  bool restorable = false;
  bool id_check = false;
  std::vector<Column> columns = {};
  std::vector<LeftOut> left_out = {};
  // A member the snapshot carries after the columns: the details of the
  // record's newest audit entry of `audit_action` (a rejection's reason,
  // which lives only there). The tenant delete removes the entries of its
  // records, so the restore writes the entry back when the vault has none.
  std::string_view audit_member = {};
  std::string_view audit_action = {};

  // Embedded rows (this row lives inside the snapshot of `embedded_in`'s
  // record, under `member`); `or_ignore`: a row already there is kept.
  std::string_view embedded_in = {};
  std::string_view member = {};
  bool or_ignore = false;
  // Legal holds: the entity-type word a hold names a row of this table by
  // where the row has no `word` ("" where no hold names it). For an embedded
  // row: while one is held, the embedding record is not deleted, nor its
  // trash entry destroyed. `part_of` says which rows belong to the embedding
  // records where no Parent or Link column does: an SQL condition with {} for
  // the list of the records' ids.
  std::string_view hold_word = {};
  std::string_view part_of = {};

  // Versions: the plain members of a version snapshot (empty: not versioned);
  // the sealed members follow, all of `encrypted` in its order.
  std::vector<std::string_view> versioned = {};

  // Sealed columns, re-encrypted by a password change in this order.
  std::vector<Encrypted> encrypted = {};
  Reseal reseal = Reseal::None;
  std::string_view reseal_name = {};  // "E_DB: reading {reseal_name} failed: …"

  Cascade cascade = {};
  // The tenant merge re-points the table's rows and counts them in its
  // answer; a table whose tenant follows the records it joins is re-pointed
  // after the counted ones and left out of the count.
  bool counted_in_merge = true;
};

// Every row, in catalogue order.
std::span<const Entity> entities();
// The row of an entity-type word, of a table.
const Entity* entity_by_word(std::string_view word);
const Entity* entity_by_table(std::string_view table);
// The rows whose records the tenant delete handles, in its order.
std::vector<const Entity*> tenant_cascade();
// Every row with a tenant column, in catalogue order: the tables holding a
// tenant's rows, which the tenant merge re-points, the delete's hold check
// and clean-ups read and a tenant-wide hold reaches.
std::vector<const Entity*> tenant_tables();
// The rows embedded in `record`'s snapshot, in catalogue order.
std::vector<const Entity*> embedded_rows(const Entity& record);
// The row whose records a hold's entity type names: by its `word`, or its
// `hold_word` for a table that is no record type of the trash.
const Entity* entity_held_as(std::string_view entity_type);
// The rows embedded in `record`'s snapshot that a hold can name on their own.
std::vector<const Entity*> holdable_parts(const Entity& record);
// The SQL condition on `part`'s rows that belong to the records whose ids
// `owners` lists (an SQL list: "?1", or a SELECT of ids), `record` being the
// row `part` is embedded in.
std::string part_rows_of(const Entity& record, const Entity& part, std::string_view owners);
// The json_object() argument list of `columns` ('id', id, 'x_encrypted', hex(x_encrypted), …).
std::string json_object_args(const std::vector<Column>& columns);
// The audit member as a further json_object() member of a statement over
// `record.table` (", 'member', (SELECT details …)"); "" for a record without.
std::string audit_member_arg(const Entity& record);
// The rows embedded in `record`'s snapshot as further json_object() members
// of a statement over `record.table`: ", 'member', json(…)" per embedded row
// of the catalogue, the JSON array of its rows pointing at the record (every
// column but that parent column, or every column of a row of links that names
// the record at either end; '[]' for none). "" when nothing is embedded.
std::string embedded_json_members(const Entity& record);

}  // namespace brisel::db
