#pragma once
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace brisel::db {

// The `id` column of a statement's rows (parameters already bound), as texts
// in row order. A row whose id is NULL or not text is skipped; a failing step
// ends the list with what was read so far. Never fails.
std::vector<std::string> collect_row_ids(Statement& st);

}  // namespace brisel::db
