#pragma once
// Duplicate detection: rows of an import sheet that seem to repeat a record
// of the vault, or an earlier row of the same sheet. Both finders only read.
//
// The scores are 32-bit floats and their sums are formed in 32-bit floats, so
// 0.6 + 0.3 is 0.90000004 here exactly as on the wire.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_state.hpp"
#include "commands/import/model.hpp"
#include "db/connection.hpp"

namespace brisel::imports {

struct DuplicateMatch {
  std::uint64_t row_index = 0;
  std::string existing_id;
  std::string existing_name;
  float similarity = 0.0f;
  std::string match_reason;
};
Json duplicate_match_json(const DuplicateMatch& m);

// Lower-cased and trimmed, then every leading "https://", then every leading
// "http://", then every leading "www." and every trailing "/" removed.
std::string normalize_dedup_url(std::string_view url);
// The Jaro similarity over Unicode scalar values (case-sensitive).
float text_similarity(std::string_view a, std::string_view b);

// Compares each row with the vault records of the kind row_record_kind gives
// it, read once per call (of one tenant when a tenant id is given, an empty
// id included). `rows` limits the compared rows (row_index keeps the sheet's numbering);
// none compares every row. A vault statement that fails leaves its kind out.
std::vector<DuplicateMatch> find_import_duplicates(const PreparedSheet& sheet,
                                                   const std::vector<ColumnMapping>& mappings, db::Connection& conn,
                                                   const std::optional<std::string>& tenant_id,
                                                   const std::set<std::size_t>* rows = nullptr);
// Rows repeating an earlier row of the same group (the group map's text, ""
// without one) by URL, user name, title and IP address.
std::vector<DuplicateMatch> find_in_file_duplicates(
    const TextRows& rows, const std::vector<ColumnMapping>& mappings,
    const std::unordered_map<std::size_t, std::string>* groups = nullptr);

// The command: vault matches first, then matches within the file.
Result<Json> import_check_duplicates(AppState& state, std::string_view file_path, std::string_view sheet_name,
                                     const std::vector<ColumnMapping>& mappings,
                                     const std::optional<std::string>& tenant_id);

}  // namespace brisel::imports
