#pragma once
// Saved column mappings: one settings row per file format and header set,
// found again by a fingerprint that ignores order, case, padding and empty
// headers.
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "commands/import/model.hpp"

namespace brisel::imports {

std::string mapping_fingerprint(const std::vector<std::string>& headers);
std::string mapping_settings_key(std::string_view format, const std::vector<std::string>& headers);
// The compact JSON text of a mapping list.
std::string write_mapping_list(const std::vector<ColumnMapping>& mappings);
// The reader's message for a stored text that is no mapping list: the
// problem, then " at line L column C".
Result<std::vector<ColumnMapping>> read_stored_mapping_list(std::string_view text);

Result<Json> import_save_mapping(AppState& state, std::string_view format, const std::vector<std::string>& headers,
                                 const std::vector<ColumnMapping>& mappings);
Result<Json> import_load_mapping(AppState& state, std::string_view format, const std::vector<std::string>& headers);

}  // namespace brisel::imports
