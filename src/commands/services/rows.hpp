#pragma once
// The row handling that problems, incident runbooks and change requests
// share: each answers its rows as objects of a fixed member list (the
// columns under their own names, in table order), read by column name, and
// lists them from one statement, leaving out rows that do not read whole.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::service_rows {

enum class Read {
  Text,     // text, never NULL
  OptText,  // text or NULL (null)
  Flag,     // a 32-bit integer, never NULL, answered as true unless 0
  Int,      // a 32-bit integer, never NULL
};

struct Member {
  std::string_view name;  // the column and the answer's key
  Read read;
};

// "a, b, c": the members as a SELECT list.
std::string column_list(std::span<const Member> members);

// The members taken from an argument-reader record, in member order; null
// for those it does not hold. A create answers this with its own values set.
Json from_input(std::span<const Member> members, const Json& input);

// The row the statement stands on. The first member that does not read (a
// NULL where one is required, a value of another type, an integer beyond
// 32 bits, invalid UTF-8) answers the database layer's column text.
Result<Json> read_row(const db::Statement& row, std::span<const Member> members);

// The row of `table` with that id, on a connection the caller holds locked;
// no row is "Query returned no rows".
Result<Json> load_row(db::Connection& conn, std::string_view table, std::span<const Member> members,
                      std::string_view id);

// One text column of the row with that id; no row is "Query returned no rows".
Result<std::string> text_by_id(db::Connection& conn, std::string_view table, std::string_view column,
                               std::string_view id);

// Every row of `table` (with a tenant: only rows whose tenant_id is exactly
// that text, never NULL ones) in the order `order_by` gives. Only a failure
// to prepare the statement fails; a failing step ends the rows read so far.
Result<Json> list_rows(AppState& state, std::string_view table, std::span<const Member> members,
                       const std::optional<std::string>& tenant_id, std::string_view order_by);

}  // namespace brisel::commands::service_rows
