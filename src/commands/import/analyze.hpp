#pragma once
// The first stage of an import: read the file, type each sheet, map its
// columns, and detect how the file names its tenants.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "commands/import/classify.hpp"
#include "commands/import/model.hpp"

namespace brisel::imports {

bool is_tabular_sheet(const PreparedSheet& sheet);
float header_quality(const std::vector<std::string>& headers);
// Takes a fallback mapper's result for the first column of the same header
// when it is strictly more confident.
void merge_mappings(std::vector<ColumnMapping>& mappings, const std::vector<ColumnMapping>& results);
// The header mapping of one sheet before the fallbacks: synonyms, the
// weak-mapping reset and the value sniffer. A format that states its
// columns (format_states_columns) has them mapped by their names alone.
std::vector<ColumnMapping> map_sheet_columns(const PreparedSheet& sheet, SheetType type, std::string_view format = {});

// The answer of import_analyze_file (FileAnalysis).
Result<Json> analyze_file(AppState& state, std::string_view path);
// The same on a file already loaded.
Result<Json> analyze_loaded(AppState& state, const LoadedImport& loaded);

}  // namespace brisel::imports
