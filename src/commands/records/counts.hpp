#pragma once
// Counts of a report or summary read whole or answered as the error: a figure
// that could not be read must not stand as a 0 (a perfect score, say). A
// failing statement is the database's text, no row "Query returned no rows",
// a count beyond 32 bits "Integer … out of range at index <column>".
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::commands::record_support {

// Every column of the first row of one counting statement (no parameters),
// as 32-bit counts: several counts from one pass over a table.
Result<std::vector<std::int32_t>> read_counts(db::Connection& conn, std::string_view sql);
// The same for a statement of one count ("SELECT COUNT(*) AS cnt …").
Result<std::int32_t> read_count(db::Connection& conn, std::string_view sql);

}  // namespace brisel::commands::record_support
