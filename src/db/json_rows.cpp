/*
 * Collects parsed json_data values; a short list can mean skipped rows or a failed step.
 */
#include "db/json_rows.hpp"

namespace brisel::db {

std::vector<Json> query_json_rows(Statement& st) {
  std::vector<Json> out;
  const int col = st.column_index("json_data");
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    // Without a json_data column, every row is skipped.
    if (col < 0 || st.column_type(col) != ColumnType::Text) continue;
    Json v = Json::parse(*st.column_text(col), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded() || v.is_null()) continue;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace brisel::db
