/*
 * Runs a counting statement and returns its first row as 32-bit integers, with read_count taking
 * the first column of what read_counts delivers.
 */
#include "commands/records/counts.hpp"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "commands/records/support.hpp"

namespace brisel::commands::record_support {

Result<std::vector<std::int32_t>> read_counts(db::Connection& conn, std::string_view sql) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(kNoRows));
  std::vector<std::int32_t> out;
  for (int i = 0; i < st.column_count(); ++i) {
    const std::int64_t n = st.column_int(i);
    // Checked while still 64 bits wide, because the cast below would quietly change a larger
    // value: 2147483648 fails here instead of turning negative.
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
      return fail(fmt::format("Integer {} out of range at index {}", n, i));
    out.push_back(static_cast<std::int32_t>(n));
  }
  return out;
}

Result<std::int32_t> read_count(db::Connection& conn, std::string_view sql) {
  BRISEL_TRY(auto counts, read_counts(conn, sql));
  return counts.at(0);
}

}  // namespace brisel::commands::record_support
