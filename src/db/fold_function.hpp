#pragma once
// brisel_fold(x): the SQL side of the search's case-insensitive matching. A
// text is lower-cased exactly as the search's matcher lower-cases (full
// Unicode mappings, Final_Sigma, invalid UTF-8 as U+FFFD), so SQL's
// pre-selection and the matcher agree; every other value gives NULL.
#include <cstdint>

#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::db {

// Registers brisel_fold on the connection (one argument, UTF-8,
// deterministic). Done once when a vault connection is opened.
Status register_fold_function(Connection& conn);

// Calls of brisel_fold in this process so far (for the benchmarks).
std::uint64_t fold_function_calls();

}  // namespace brisel::db
