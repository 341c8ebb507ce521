#pragma once
#include <vector>

#include "db/connection.hpp"
#include "db/typed_row.hpp"
#include "json/json.hpp"

namespace brisel::db {

// The rows of a statement whose text column `json_data` holds one JSON value
// per row (typically built with json_object). A failing step ends the list;
// rows whose column is not text, does not parse or parses to null are
// skipped. Never fails.
std::vector<Json> query_json_rows(Statement& st);

// The rows of a prepared, bound statement that `read` (the row as a Statement
// to an optional or Result of Json) accepts, as a JSON array in step order.
// A row it refuses is left out; a failing step ends the array (for_each_row).
template <class F>
Json rows_as_json_array(Statement& st, F&& read) {
  Json out = Json::array();
  for_each_row(st, [&](const Statement& row) {
    if (auto record = read(row)) out.push_back(std::move(*record));
  });
  return out;
}

}  // namespace brisel::db
