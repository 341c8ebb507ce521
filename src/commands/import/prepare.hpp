#pragma once
// Sheet row preparation: the header row found below titles and metadata
// lines, clean unique column names, and data rows of texts as wide as the
// header list.
#include <cstdint>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports {

PreparedSheet prepare_sheet(const RawSheet& sheet);
// The cells the prepared form of the sheet holds (its data rows times the
// header's width), known before it is built: the loader refuses a file past
// kMaxImportCells instead of widening short rows into gigabytes.
std::uint64_t prepared_cell_count(const RawSheet& sheet);
std::vector<PreparedSheet> prepare_sheet_rows(const std::vector<RawSheet>& sheets);
// The same, releasing the raw rows while it goes (the loader's form).
PreparedSheet prepare_sheet(RawSheet&& sheet);
std::vector<PreparedSheet> prepare_sheet_rows(std::vector<RawSheet>&& sheets);

}  // namespace brisel::imports
