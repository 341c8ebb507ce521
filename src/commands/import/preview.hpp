#pragma once
// What an import would create, per tenant label, before anything is written.
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "commands/import/args.hpp"

namespace brisel::imports {

Result<Json> import_preview_summary(AppState& state, std::string_view file_path,
                                    const std::vector<SheetMappingInput>& sheet_mappings, const ImportOptions& options);

}  // namespace brisel::imports
