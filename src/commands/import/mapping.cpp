/*
 * Stores and finds column mappings in the settings table. Saving and loading both derive the row's
 * key from the format and a hash of the normalised headers, so a later file with an equivalent
 * header row finds the earlier mapping. The value is JSON text that is parsed and checked again on
 * loading, and both entry points take the import database lock first.
 */
#include "commands/import/mapping.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/import/args.hpp"
#include "commands/import/text_rules.hpp"
#include "json/tracking.hpp"

namespace brisel::imports {

// Trimming, lower-casing and sorting make {" URL", "Name", ""} and {"name", "url"} hash the same
// input. Duplicates are kept, so a repeated header gives another fingerprint. Changing any step
// here makes mappings already stored unfindable.
std::string mapping_fingerprint(const std::vector<std::string>& headers) {
  std::vector<std::string> texts;
  for (const auto& h : headers) {
    std::string t = lower(trim(h));
    if (!t.empty()) texts.push_back(std::move(t));
  }
  std::sort(texts.begin(), texts.end());
  std::string input;
  // The separator after each text keeps {"ab", "c"} apart from {"a", "bc"}, which would otherwise
  // both read "abc".
  for (const auto& t : texts) {
    input += t;
    input += '\x1F';
  }
  const auto digest = core::sha256(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  return core::hex_encode(digest).substr(0, 16);
}

std::string mapping_settings_key(std::string_view format, const std::vector<std::string>& headers) {
  return fmt::format("import_mapping_{}_{}", format, mapping_fingerprint(headers));
}

std::string write_mapping_list(const std::vector<ColumnMapping>& mappings) { return mappings_json(mappings).dump(); }

namespace {

// nlohmann's parse error without its "[json.exception…] parse error at line
// L, column C: " lead: the description alone.
std::string parse_description(const std::string& what) {
  // The first ": " ends the lead, so later colons inside the description survive; text without one
  // is returned unchanged.
  const std::size_t colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

}  // namespace

Result<std::vector<ColumnMapping>> read_stored_mapping_list(std::string_view text) {
  Json v;
  try {
    v = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The exception counts bytes from 1, the position helper takes an offset from 0; a count of 0
    // stays 0.
    return fail(parse_description(e.what()) + json_text_position(text, e.byte > 0 ? e.byte - 1 : 0));
  }
  auto list = parse_mapping_list(v);
  // The value was read whole: the reader stands at its end.
  if (!list) {
    // Points just behind the last character that is not whitespace: for a text of "{}" and a
    // newline the offset is 2.
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return fail(list.error() + json_text_position(text, last == std::string_view::npos ? 0 : last + 1));
  }
  return list;
}

Result<Json> import_save_mapping(AppState& state, std::string_view format, const std::vector<std::string>& headers,
                                 const std::vector<ColumnMapping>& mappings) {
  BRISEL_TRY(auto db, lock_import_db(state));
  const std::string value = write_mapping_list(mappings);
  const std::string key = mapping_settings_key(format, headers);
  // A second save under the same key overwrites the earlier mapping instead of failing on the
  // conflict.
  BRISEL_CHECK(db.conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
  return Json(nullptr);
}

// No row, a NULL value and a failed query all answer JSON null. An error comes back only when the
// database lock fails or the stored text is no mapping list.
Result<Json> import_load_mapping(AppState& state, std::string_view format, const std::vector<std::string>& headers) {
  BRISEL_TRY(auto db, lock_import_db(state));
  const std::string key = mapping_settings_key(format, headers);
  auto st = db.conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return Json(nullptr);
  st->bind(1, key);
  auto row = st->step();
  if (!row || !*row) return Json(nullptr);
  const auto text = st->column_text(0);
  if (!text) return Json(nullptr);
  BRISEL_TRY(auto list, read_stored_mapping_list(*text));
  return mappings_json(list);
}

}  // namespace brisel::imports
