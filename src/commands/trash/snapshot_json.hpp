/*
 * Turns parse failures, absent members and null columns into results a caller can test: an error
 * text, a discarded value, a null pointer, an empty optional or an empty string.
 */
#pragma once
// Small readers of snapshot JSON and statement columns, shared by the trash
// and its restore.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::snapshot_json {

inline Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

inline Json parse_or_discarded(std::string_view text) { return Json::parse(text, nullptr, false); }

// The pointer aims into obj, so it holds only while obj lives and is not changed.
inline const Json* member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

inline std::optional<std::string> string_member(const Json& obj, std::string_view name) {
  const Json* m = member(obj, name);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

inline std::string db_text(const db::Statement& st, int col) { return st.column_text(col).value_or(""); }

}  // namespace brisel::commands::snapshot_json
