/*
 * Turns a path into an open workbook and hands it to the shared reading code. The extension picks
 * the one opener to use; only a name without a recognised extension goes through the openers in
 * turn. A failed open ends as a FileRead error carrying the path, and a successful one is read
 * together with a display name and a format label.
 */
#include "commands/import/readers/spreadsheet/reader.hpp"

#include <fmt/format.h>

#include "commands/import/readers/delimited.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/text_rules.hpp"

namespace brisel::imports {

namespace spreadsheet {

namespace {

// The text after the last '.' of the final component as written; none when
// there is no '.' or the only one starts the name.
std::optional<std::string> written_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "a.b.ods" gives "ods"; a trailing dot gives an empty extension, which matches no kind.
  return name.substr(dot + 1);
}

Result<std::unique_ptr<Workbook>> open_kind(WorkbookKind kind, const std::filesystem::path& path) {
  switch (kind) {
    case WorkbookKind::Xls: return open_xls(path);
    case WorkbookKind::Xlsx: return open_xlsx(path);
    case WorkbookKind::Xlsb: return open_xlsb(path);
    case WorkbookKind::Ods: return open_ods(path);
  }
  return fail("Cannot detect file format");
}

}  // namespace

std::optional<WorkbookKind> kind_for_extension(std::string_view ext) {
  if (ext == "xls" || ext == "xla") return WorkbookKind::Xls;
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return WorkbookKind::Xlsx;
  if (ext == "xlsb") return WorkbookKind::Xlsb;
  if (ext == "ods") return WorkbookKind::Ods;
  return std::nullopt;
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path) {
  const auto ext = written_extension(path);
  if (ext) {
    // A recognised extension is final: if its opener fails, that error is returned and no other
    // kind is tried.
    if (const auto kind = kind_for_extension(*ext)) return open_kind(*kind, path);
  }
  for (const WorkbookKind kind : {WorkbookKind::Xls, WorkbookKind::Xlsx, WorkbookKind::Xlsb, WorkbookKind::Ods}) {
    // Each failed attempt's error is dropped, so the caller sees only the general text below.
    if (auto wb = open_kind(kind, path)) return wb;
  }
  return fail("Cannot detect file format");
}

}  // namespace spreadsheet

ReadResult<ParsedImportFile> read_spreadsheet_file(const std::filesystem::path& path) {
  std::string file_name = path.has_filename() ? file_name_lossy(path) : std::string("unknown");
  auto workbook = spreadsheet::open_workbook(path);
  if (!workbook) {
    return read_fail(ImportError::Kind::FileRead, fmt::format("{}: {}", path.string(), workbook.error()));
  }
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // The label comes from the name, not from the kind that opened: "A.XLSX" is opened by trial yet
  // labelled "xlsx", as is a name without an extension.
  std::string format = (dot == std::string::npos || dot == 0) ? std::string("xlsx") : lower(name.substr(dot + 1));
  return spreadsheet::read_workbook(**workbook, std::move(file_name), std::move(format));
}

}  // namespace brisel::imports
