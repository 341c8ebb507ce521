#pragma once
// Small pieces shared by the security-monitoring commands (login history and
// alerts, roles, investigations): the vault step, the audit-or-warn rule,
// local timestamps, JSON text checks and typed column reads whose failure
// texts name the column the way list commands report a skipped row.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

using DbLock = Guarded<std::unique_ptr<db::Connection>>::Lock;

// The db member with an open connection, "E_AUTH: database not open" or the
// poison text. The caller must release it before writing an audit entry.
Result<DbLock> open_vault(AppState& state);

// Writes one plain audit entry without details; a failure is logged under
// `log_target` as "Audit log warning: …" and never reaches the caller.
void audit_or_warn(AppState& state, std::string_view log_target, std::string_view action,
                   std::string_view entity_type, std::string_view entity_id, std::string_view entity_name);

// The machine's local wall-clock time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

// The JSON reader's message (with line and column) when `text` is not exactly
// one JSON value surrounded by nothing but whitespace.
std::optional<std::string> json_syntax_error(std::string_view text);

// Number of top-level elements when `text` is a JSON array; otherwise the
// reader's message, or the type mismatch for a well-formed non-array.
Result<std::int32_t> json_array_length(std::string_view text);

// "Invalid column type {Type} at index: {i}, name: {name}" of a column whose
// stored value does not fit the type read.
std::string invalid_column(const db::Statement& st, int col);

// Typed column reads: the value, or "Invalid column type {Type} at index: {i},
// name: {name}" / "Integer {v} out of range at index {i}".
Result<std::string> column_string(const db::Statement& st, int col);
Result<std::optional<std::string>> column_opt_string(const db::Statement& st, int col);
Result<std::int64_t> column_i64(const db::Statement& st, int col);
Result<std::int32_t> column_i32(const db::Statement& st, int col);
// An integer column read as a flag: true when not 0.
Result<bool> column_flag(const db::Statement& st, int col);

// A row read as one JSON object: one member per column, named and typed by
// its column description, in the order given; the SELECT list comes from the same descriptions.
enum class ColumnKind { Text, OptText, Flag, I32 };
struct ColumnSpec {
  std::string_view name;
  ColumnKind kind;
};
using Columns = std::span<const ColumnSpec>;
// "a, b, c": the names of the specs, to select them in that order.
std::string column_list(Columns cols);
// The row, or the first column's type failure.
Result<Json> read_row(const db::Statement& st, Columns cols);
// Every remaining row; unreadable rows are left out. A failing step either
// fails the list or ends it with the rows read so far.
enum class StepFailure { Fails, EndsList };
Result<Json> read_rows(db::Statement& st, Columns cols, StepFailure on_failure);

// An optional text as JSON (null when absent).
Json json_or_null(const std::optional<std::string>& v);

}  // namespace brisel::commands
