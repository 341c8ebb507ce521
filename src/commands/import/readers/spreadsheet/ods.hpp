#pragma once
// The OpenDocument spreadsheet kind on an archive already open, or on the
// bytes of a content.xml alone (the fuzz target's way past the ZIP layer).
#include <memory>
#include <string>

#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace brisel::imports::spreadsheet {

Result<std::unique_ptr<Workbook>> open_ods_archive(zip::Archive archive);
Result<std::unique_ptr<Workbook>> open_ods_content(std::string content_xml);

}  // namespace brisel::imports::spreadsheet
