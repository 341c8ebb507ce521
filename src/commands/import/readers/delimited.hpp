#pragma once
// Delimited text (csv, tsv, txt) and browser password exports.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports {

// A UTF-8 byte-order mark and further U+FEFF at the start are dropped; text
// that is not UTF-8 is read as Windows-1252.
std::string decode_import_text(std::string_view bytes);
std::string decode_file_bytes(std::string&& bytes);
// The first line (up to LF, without a CR right before it), lower-cased.
std::string first_line_lowercase(std::string_view text);
// Empty, a Number (plain decimal notation: no '-', '/', leading '+' or
// leading zero, at most 15 bytes) or the trimmed Text.
CellValue csv_field_to_cell(std::string_view field);
// cell_to_text(csv_field_to_cell(field)), without a cell: the trimmed field,
// or the number written in `number`.
std::string_view csv_field_text(std::string_view field, std::string& number);
// The final path component, invalid UTF-8 replaced.
std::string file_name_lossy(const std::filesystem::path& p);

// Records of a text: quote '"' with doubled quotes inside, records end at
// LF, CR or CR LF, empty lines give no record, any number of fields.
// The most fields one record of a delimited file may have (the columns of a
// worksheet): a line of a million delimiters must not become a million
// fields in memory.
inline constexpr std::size_t kMaxCsvFields = 16'384;

class CsvRecordReader {
 public:
  CsvRecordReader(std::string_view text, char delimiter, std::size_t max_fields = SIZE_MAX)
      : text_(text), delimiter_(delimiter), max_fields_(max_fields) {}
  // The next record's fields; false at the end, and false with too_wide()
  // when a record has more than `max_fields` fields.
  bool next(std::vector<std::string>& fields);
  // The same as views: into the text, or into the reader's own buffer for a
  // quoted field with doubled quotes (valid until the next call).
  bool next(std::vector<std::string_view>& fields);
  bool too_wide() const { return too_wide_; }

 private:
  struct Span {
    std::size_t from, size;
    bool own;  // in unquoted_, not in the text
  };
  std::vector<Span> spans_;
  std::string unquoted_;
  std::string_view text_;
  char delimiter_;
  std::size_t max_fields_;
  std::size_t pos_ = 0;
  bool too_wide_ = false;
};

// ';', ',', TAB or '|' by their counts on the first five lines.
char choose_delimiter(std::string_view text);

// The readers on text already in memory (the file readers call them).
ReadResult<ParsedImportFile> parse_csv_text(std::string_view text, std::string file_name);
ReadResult<ParsedImportFile> parse_browser_csv(std::string_view text, std::string file_name);
ReadResult<ParsedImportFile> parse_keepass_csv(std::string_view text, std::string file_name);

// The delimited-text path on bytes in memory: a browser export (named
// `browser_name`) when the decoded first line says so, else delimited text
// (named `text_name`). The front door and the fuzz target drive it.
ReadResult<ParsedImportFile> read_delimited_bytes(std::string bytes, std::string browser_name, std::string text_name);
// The first line of the text decode_import_text would give, lower-cased,
// without decoding the rest.
std::string decoded_first_line_lower(std::string_view bytes);

// The whole file, or the operating system's error text.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
ReadResult<ParsedImportFile> read_csv_text(const std::filesystem::path& path);
ReadResult<ParsedImportFile> read_browser_csv(const std::filesystem::path& path, std::string file_name);

// Whether a lower-cased first line starts a browser password export.
bool is_browser_export_line(std::string_view first_line_lower);
// Whether it is the header of a password database's CSV export ("Group",
// "Title", "Username", "Password", "URL", "Notes", …).
bool is_keepass_csv_line(std::string_view first_line_lower);

}  // namespace brisel::imports
