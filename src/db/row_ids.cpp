/*
 * Drains a statement for its text ids; a result without an `id` column is still stepped through
 * but yields none.
 */
#include "db/row_ids.hpp"

namespace brisel::db {

std::vector<std::string> collect_row_ids(Statement& st) {
  std::vector<std::string> ids;
  const int col = st.column_index("id");
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    if (col < 0 || st.column_type(col) != ColumnType::Text) continue;
    ids.push_back(*st.column_text(col));
  }
  return ids;
}

}  // namespace brisel::db
