#include "commands/import/readers/spreadsheet/workbook.hpp"

namespace brisel::imports::spreadsheet {

// Not built yet: the front door refuses workbooks before they get here.
Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path&) { return fail("Cannot detect file format"); }

}  // namespace brisel::imports::spreadsheet
