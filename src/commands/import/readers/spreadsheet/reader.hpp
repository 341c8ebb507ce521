#pragma once
// The spreadsheet reader of the import: a workbook file (xls, xlsx, xlsb,
// ods) read into one RawSheet per sheet that holds a value.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/import/model.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"

namespace brisel::imports {

// The file's workbook, read sheet by sheet; an unreadable sheet becomes a
// warning. FileRead "{path}: {text}" when the workbook does not open, Parse
// "Excel-Datei enthält keine Daten" when no sheet holds a value.
ReadResult<ParsedImportFile> read_spreadsheet_file(const std::filesystem::path& path);

namespace spreadsheet {

enum class WorkbookKind { Xls, Xlsx, Xlsb, Ods };

// The kind an extension names as written ("xls", "xla"; "xlsx", "xlsm",
// "xlam"; "xlsb"; "ods"); nothing for any other spelling, which tries the
// kinds in turn.
std::optional<WorkbookKind> kind_for_extension(std::string_view ext);
// Opens by the extension's kind, else by trial (xls, xlsx, xlsb, ods; the
// first that opens); "Cannot detect file format" when none does.
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path);

}  // namespace spreadsheet
}  // namespace brisel::imports
