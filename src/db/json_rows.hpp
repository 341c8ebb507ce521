#pragma once
#include <vector>

#include "db/connection.hpp"
#include "json/json.hpp"

namespace brisel::db {

// The rows of a statement whose text column `json_data` holds one JSON value
// per row (typically built with json_object). A failing step ends the list;
// rows whose column is not text, does not parse or parses to null are
// skipped. Never fails.
std::vector<Json> query_json_rows(Statement& st);

}  // namespace brisel::db
