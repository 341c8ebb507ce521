/*
 * Picks the reader for an export by the file's extension and, for json and xml, by marker strings
 * searched for in the raw text. Nothing is parsed here, so a marker counts wherever it stands, and
 * the first test that matches decides. A 1pux archive is handed on by path, while the other
 * formats are loaded whole and checked as UTF-8 first. The chosen reader's result or error is
 * returned unchanged.
 */
#include "commands/import/readers/formats/structured.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "commands/import/loader.hpp"
#include "commands/import/readers/delimited.hpp"
#include "commands/import/text_rules.hpp"
#include "utf8.hpp"

namespace brisel::imports {

namespace {

// The whole file as UTF-8 text; anything else is a read failure.
ReadResult<std::string> read_utf8_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(io_error_to_file_read(std::error_code(errno, std::generic_category())));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tl::unexpected(io_error_to_file_read(std::error_code(errno, std::generic_category())));
  // Nothing is converted: a file that starts with the UTF-16 mark FF FE is refused here.
  if (!is_valid_utf8(text)) return read_fail(ImportError::Kind::FileRead, "stream did not contain valid UTF-8");
  return text;
}

}  // namespace

ReadResult<ParsedImportFile> read_structured_export(const std::filesystem::path& path) {
  std::string file_name = file_name_lossy(path);
  if (file_name.empty()) file_name = "unknown";
  const std::string ext = file_extension(file_name);
  // This has to come before the text is read, as a ZIP archive's bytes are not UTF-8 text.
  if (ext == "1pux") return read_1pux_archive(path, std::move(file_name));
  // Refused before the file is opened; "csv" gives "Unbekanntes Format: .csv".
  if (ext != "json" && ext != "xml" && ext != "ini" && ext != "reg" && ext != "rdp") {
    return read_fail(ImportError::Kind::InvalidFormat, "Unbekanntes Format: ." + ext);
  }
  auto text = read_utf8_text(path);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (ext == "json") {
    // Both keys are needed, and they win over the markers below: a text that also holds "accounts"
    // still goes to the Bitwarden reader.
    if (contains(*text, "\"encrypted\"") && contains(*text, "\"folders\"")) return read_bitwarden_json(*text, std::move(file_name));
    if (contains(*text, "\"accounts\"") || contains(*text, "\"1password\"")) return read_1password_json(*text, std::move(file_name));
    return read_generic_json(*text, std::move(file_name));
  }
  if (ext == "xml") {
    if (contains(*text, "<KeePassFile>") || contains(*text, "<Root>"))
      return read_keepass_xml(std::move(*text), std::move(file_name));
    if (contains(*text, "confCons") || contains(*text, "Type=\"Connection\""))
      return read_mremoteng_xml(std::move(*text), std::move(file_name));
    if (contains(*text, "<FileZilla") || contains(*text, "<Server>"))
      return read_filezilla_xml(std::move(*text), std::move(file_name));
    return read_fail(ImportError::Kind::InvalidFormat, "XML-Format nicht erkannt");
  }
  if (ext == "rdp") return read_rdp_file(*text, std::move(file_name));
  // Only ini and reg get this far. An extension added to the check above without its own branch
  // would also end up here.
  return read_winscp_sessions(*text, std::move(file_name));
}

}  // namespace brisel::imports
