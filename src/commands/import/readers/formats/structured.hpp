#pragma once
// The structured exports (json, 1pux, xml, ini, reg, rdp): the choice of
// reader by extension and content markers, and the readers themselves.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "commands/import/model.hpp"

namespace brisel::imports {

// Reads the file at the canonical `path` with the reader its extension and
// content call for.
ReadResult<ParsedImportFile> read_structured_export(const std::filesystem::path& path);

// A failed read of a file as a FileRead error carrying the system's text.
ImportError io_error_to_file_read(const std::error_code& ec);

// One sheet and no warnings, as most of these readers return.
inline ParsedImportFile single_sheet_file(RawSheet sheet, std::string file_name, std::string format) {
  ParsedImportFile out;
  out.sheets.push_back(std::move(sheet));
  out.file_name = std::move(file_name);
  out.format = std::move(format);
  return out;
}
// A row of Text cells, such as a fixed header row.
inline RawRow text_cells(std::initializer_list<std::string_view> texts) {
  RawRow row;
  row.reserve(texts.size());
  for (auto t : texts) row.push_back(CellValue::text(std::string(t)));
  return row;
}

// The readers on the file's whole text (UTF-8, a leading byte-order mark
// left in) and the file name the result carries.
ReadResult<ParsedImportFile> read_bitwarden_json(std::string_view text, std::string file_name);
ReadResult<ParsedImportFile> read_1password_json(std::string_view text, std::string file_name);
ReadResult<ParsedImportFile> read_generic_json(std::string_view text, std::string file_name);
// The XML readers take the text: their tree is parsed in it.
ReadResult<ParsedImportFile> read_keepass_xml(std::string text, std::string file_name);
ReadResult<ParsedImportFile> read_mremoteng_xml(std::string text, std::string file_name);
ReadResult<ParsedImportFile> read_filezilla_xml(std::string text, std::string file_name);
ReadResult<ParsedImportFile> read_winscp_sessions(std::string_view text, std::string file_name);
ReadResult<ParsedImportFile> read_rdp_file(std::string_view text, std::string file_name);
// The 1PUX archive reader opens the file itself.
ReadResult<ParsedImportFile> read_1pux_archive(const std::filesystem::path& path, std::string file_name);
// The same on the archive's bytes in memory (the fuzz target).
ReadResult<ParsedImportFile> read_1pux_bytes(std::string bytes, std::string file_name);

}  // namespace brisel::imports
