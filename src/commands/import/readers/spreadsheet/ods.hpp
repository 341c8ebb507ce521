#pragma once
// The OpenDocument spreadsheet kind on an archive already open (the fuzz
// target and the tests hand it one built in memory).
#include <memory>

#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace brisel::imports::spreadsheet {

Result<std::unique_ptr<Workbook>> open_ods_archive(zip::Archive archive);

}  // namespace brisel::imports::spreadsheet
