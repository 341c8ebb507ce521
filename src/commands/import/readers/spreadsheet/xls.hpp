#pragma once
// The legacy binary workbook (BIFF8 or BIFF5 in a compound file) from its
// bytes; `open_xls` reads the file and calls this.
#include <memory>
#include <string>

#include "commands/import/readers/spreadsheet/workbook.hpp"

namespace brisel::imports::spreadsheet {

Result<std::unique_ptr<Workbook>> open_xls_bytes(std::string bytes);

}  // namespace brisel::imports::spreadsheet
