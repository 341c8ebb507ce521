#pragma once
// Registers whose answers are their columns under their own names (problems,
// incident runbooks, change requests, vulnerabilities, vendors): each answers
// its rows as objects of a fixed member list and lists them from one
// statement, leaving out rows that do not read whole. A row is written as its
// JSON text while it is read (the listing is that text, never a tree of
// values); the statement selects the members' columns first, in member order,
// so member i is read from column i.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "db/connection.hpp"
#include "json/answer_text.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::member_rows {

enum class Read {
  Text,     // text, never NULL
  OptText,  // text or NULL (null)
  Flag,     // a 32-bit integer, never NULL, answered as true unless 0
  Int,      // a 32-bit integer, never NULL
  Number,   // a number or NULL (null)
  TextOr,   // text, NULL read as the member's `fallback`
  IntOr,    // a 32-bit integer, NULL read as the member's `number_fallback`
};

struct Member {
  std::string_view name;  // the column and the answer's key
  Read read;
  // What a NULL column reads as (TextOr, IntOr); a register's create may also
  // store it when the input gives no value.
  std::string_view fallback = {};
  std::int32_t number_fallback = 0;
};

// The members a listing adds after the fixed ones (read from elsewhere than
// the row, as a change request's rejection reason), on the row's writer.
using MoreMembers = std::function<void(JsonTextWriter& w, const db::Statement& row)>;

// The position of the member of that name (its column in a listing's row),
// -1 for none.
constexpr int index_of(std::span<const Member> members, std::string_view name) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// "a, b, c": the members as a SELECT list.
std::string column_list(std::span<const Member> members);

// The members taken from an argument-reader record, in member order; null
// for those it does not hold. A create answers this with its own values set.
Json from_input(std::span<const Member> members, const Json& input);

// Appends the record of the row the statement stands on to `out` as its
// text. The first member that does not read (a NULL where one is required, a
// value of another type, an integer beyond 32 bits, invalid UTF-8) answers
// the database layer's column text, with `out` holding part of the record.
Status write_row(std::string& out, const db::Statement& row, std::span<const Member> members,
                 const MoreMembers& more = {});

// The same record as a value.
Result<Json> read_row(const db::Statement& row, std::span<const Member> members);

// The row of `table` with that id, on a connection the caller holds locked;
// no row is "Query returned no rows".
Result<Json> load_row(db::Connection& conn, std::string_view table, std::span<const Member> members,
                      std::string_view id);

// One text column of the row with that id; no row is "Query returned no rows".
Result<std::string> text_by_id(db::Connection& conn, std::string_view table, std::string_view column,
                               std::string_view id);

// Every row of `table` (with a tenant: only rows whose tenant_id is exactly
// that text, never NULL ones) in the order `order_by` gives, as the text of
// their JSON array. Only a failure to prepare the statement fails; a failing
// step ends the rows read so far.
struct Listing {
  std::string_view table;
  std::span<const Member> members;
  std::string_view order_by;
  MoreMembers more = {};
};
Result<Answer> list_rows(db::Connection& conn, const Listing& listing, const std::optional<std::string>& tenant_id);
// The same on the vault's connection, held for the listing.
Result<Answer> list_rows(AppState& state, const Listing& listing, const std::optional<std::string>& tenant_id);

}  // namespace brisel::commands::member_rows
