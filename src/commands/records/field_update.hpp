#pragma once
// Field-by-field updates of a record: one statement per member the input
// gives, each setting its column and `updated_at` = datetime('now') for the
// row ?2 = id (or only its column, for a table without `updated_at`). Null or missing members leave their columns
// alone, so no column can be set back to NULL; an empty text is stored as it is. Secrets are sealed when the changes
// are prepared, before anything is written, so the statements themselves can only fail in the database (and run inside
// the caller's write_record savepoint).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

enum class FieldKind {
  Text,         // a text member, stored as TEXT
  Integer,      // an integer member, stored as INTEGER
  Real,         // a number member, stored as REAL
  Flag,         // a boolean member, stored as 1 or 0
  Sealed,       // a text member sealed under the field key into a BLOB column
  SealedNotes,  // the same, clearing the legacy plain `notes` column
};

// One member of an update input and the column it writes (program constants).
struct FieldColumn {
  std::string_view member;
  std::string_view column;
  FieldKind kind;
  // A sealed member's plain predecessor, set to NULL by the same statement so
  // no stale clear text outlives the new sealed value (`description` beside
  // `description_encrypted`, say). SealedNotes is the case "notes"; empty:
  // nothing to clear.
  std::string_view clears = {};
};

// Whether the statements stamp `updated_at` (tables without one: None).
enum class UpdatedAt { Stamp, None };

using FieldValue = std::variant<std::string, std::int64_t, double, std::vector<std::uint8_t>>;

struct FieldChange {
  std::string_view member;
  std::string sql;
  FieldValue value;
};

// The changes for the members `input` gives, in the order of `fields`.
// `key` seals the Sealed members; it may be null when `fields` has none or
// the input gives none of them. An encryption failure answers its own text.
Result<std::vector<FieldChange>> prepare_field_changes(std::string_view table, std::span<const FieldColumn> fields,
                                                       const Json& input, const core::Key32* key,
                                                       UpdatedAt stamp = UpdatedAt::Stamp);
// The members' names joined by "," without blanks (the entity version's
// changed_fields).
std::string changed_fields_text(const std::vector<FieldChange>& changes);
// Runs the statements in order; the first failure is answered.
Status apply_field_changes(db::Connection& conn, std::string_view id, const std::vector<FieldChange>& changes);

}  // namespace brisel::commands
