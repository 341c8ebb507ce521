#pragma once
// Sheet row preparation: the header row found below titles and metadata
// lines, clean unique column names, and data rows of texts as wide as the
// header list.
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports {

PreparedSheet prepare_sheet(const RawSheet& sheet);
std::vector<PreparedSheet> prepare_sheet_rows(const std::vector<RawSheet>& sheets);
// The same, releasing the raw rows while it goes (the loader's form).
PreparedSheet prepare_sheet(RawSheet&& sheet);
std::vector<PreparedSheet> prepare_sheet_rows(std::vector<RawSheet>&& sheets);

}  // namespace brisel::imports
