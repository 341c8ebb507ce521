#pragma once
// Column reads the compliance registers share beyond record_support's.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection.hpp"

#include "commands/records/support.hpp"

namespace brisel::commands::compliance {

// A 32-bit integer that must be there: NULL and other types give the
// database layer's type text, a value outside 32 bits its range text.
inline Result<std::int32_t> required_i32(const record_support::ColumnReader& row, std::string_view name) {
  BRISEL_TRY(Json v, row.opt_i32(name));
  if (v.is_null()) {
    BRISEL_TRY(auto any, row.i64(name));  // a NULL is the type text here
    (void)any;
  }
  return v.is_null() ? 0 : v.get<std::int32_t>();
}

// The first column of the row `sql` finds for ?1 = id as text (the name an
// audit entry carries); "" when there is no row or the read fails.
inline std::string text_or_empty(db::Connection& conn, std::string_view sql, std::string_view id) {
  auto st = conn.prepare(sql);
  if (!st) return "";
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row) return "";
  return st->column_text(0).value_or("");
}

}  // namespace brisel::commands::compliance
