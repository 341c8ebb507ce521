// The XLSX reader on arbitrary bytes taken as a ZIP package: the package's
// small parts, the streamed sheet parts, the cell mapping and the used block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::imports;
  auto workbook = spreadsheet::open_xlsx_memory(std::string(reinterpret_cast<const char*>(data), size));
  if (!workbook) return 0;
  auto parsed = spreadsheet::read_workbook(**workbook, "fuzz.xlsx", "xlsx");
  if (!parsed) {
    (void)import_error_to_string(parsed.error());
    return 0;
  }
  std::size_t bytes = 0;
  for (const auto& sheet : parsed->sheets) {
    for (const auto& row : sheet.texts) {
      for (const auto cell : row) bytes += cell.size();
    }
  }
  (void)bytes;
  return 0;
}
