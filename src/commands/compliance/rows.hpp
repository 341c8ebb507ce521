#pragma once
// Row pieces the compliance registers share beyond record_support's: a
// required 32-bit column and the plain delete (no trash, no hold) with its
// audit entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/audit/legal_hold.hpp"
#include "commands/records/support.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"

namespace brisel::commands::compliance {

inline Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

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

// A delete by id without trash: the legal-hold check (of the row, and of the
// record it belongs to when `owner` names one; fail closed, before anything
// is written), the name for the audit entry read ("" when there is no row or
// the read fails), the DELETE (its failure answers and writes no entry; the
// changed rows are not counted), the entry "deleted" on the held connection.
// Program constants only.
struct PlainDelete {
  std::string_view table;
  std::string_view name_column;
  std::string_view entity_type;
  std::optional<HoldOwner> owner = std::nullopt;
};
Result<Json> delete_plainly(AppState& state, const PlainDelete& del, const std::string& id);

}  // namespace brisel::commands::compliance
