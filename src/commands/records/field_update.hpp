#pragma once
// Updates of a record from the members an input gives, in two forms:
//
//   - field by field (prepare_field_changes): one statement per member, each
//     setting its column and `updated_at` = datetime('now') for the row
//     ?2 = id (or only its column, for a table without `updated_at`);
//   - in one statement (prepare_field_update): every given member's column
//     numbered ?1 … ?n in the order of the field list, then the optional
//     `updated_at = datetime('now')`, then "WHERE id = ?n+1"; no statement at
//     all when the input gives no member.
//
// Both take the same fixed FieldColumn list: column names come only from it,
// never from the input, and every value is bound. A member counts as given
// only when it is in the list and holds the JSON type of its kind (text, an
// integer, a number, a boolean); null, missing, unknown and mistyped members
// leave their columns alone, so no column can be set back to NULL; an empty
// text is stored as it is. Secrets are sealed when the changes are prepared,
// before anything is written, so the statements themselves can only fail in
// the database (and run inside the caller's write_record savepoint).
#include <cstdint>
#include <optional>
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

// The one-statement form: for fields {severity, Text}, {cvss_score, Real} and
// the input {"cvss_score": 7, "severity": "high"} the statement is
//   UPDATE vulnerabilities SET severity = ?1, cvss_score = ?2,
//   updated_at = datetime('now') WHERE id = ?3
// A sealed member's plain predecessor is set to NULL right after its own
// assignment ("x_encrypted = ?k, x = NULL"), which takes no parameter.
struct FieldUpdate {
  std::string sql;
  std::vector<std::string_view> members;  // the given members, in list order
  std::vector<FieldValue> values;         // ?1 … ?n; the id is bound as ?n+1
};
// None when the input gives no member of `fields`. `key` as above.
Result<std::optional<FieldUpdate>> prepare_field_update(std::string_view table, std::span<const FieldColumn> fields,
                                                        const Json& input, const core::Key32* key,
                                                        UpdatedAt stamp = UpdatedAt::Stamp);
// The members' names as changed_fields_text joins them.
std::string changed_fields_text(const FieldUpdate& update);
// Runs the statement with the values and then `id` bound.
Status apply_field_update(db::Connection& conn, std::string_view id, const FieldUpdate& update);

}  // namespace brisel::commands
