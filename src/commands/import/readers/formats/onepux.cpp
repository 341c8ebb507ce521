// 1Password's 1PUX export: a ZIP archive whose entry "export.data" holds the
// 1Password JSON document. No other entry is read or extracted.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/import/readers/formats/structured.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::imports {

namespace {

constexpr std::string_view kExportEntry = "export.data";
// What export.data may inflate to. The import's 100 MiB file limit bounds the
// archive, not what one entry inflates to; the ZIP layer adds its ratio check.
constexpr std::uint64_t kMaxExportDataBytes = 256ull * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

ReadResult<ParsedImportFile> read_export_data(const zip::Archive& archive, std::string file_name) {
  auto entry = archive.open_entry(kExportEntry, kMaxExportDataBytes);
  if (!entry) return read_fail(ImportError::Kind::Parse, "export.data nicht gefunden: " + entry.error());
  std::string text;
  for (;;) {
    const std::size_t at = text.size();
    text.resize(at + kReadChunk);
    auto n = (*entry)->read(text.data() + at, kReadChunk);
    if (!n) return read_fail(ImportError::Kind::Parse, "export.data lesen: " + n.error());
    text.resize(at + *n);
    if (*n == 0) break;
  }
  if (!is_valid_utf8(text))
    return read_fail(ImportError::Kind::Parse, "export.data lesen: stream did not contain valid UTF-8");
  return read_1password_json(text, std::move(file_name));
}

}  // namespace

// The same "message (os error N)" as the front door's own read failures.
ImportError io_error_to_file_read(const std::error_code& ec) {
  const bool os = ec.category() == std::generic_category() || ec.category() == std::system_category();
  return ImportError{ImportError::Kind::FileRead, os ? paths::os_error_text(ec.value()) : ec.message()};
}

ReadResult<ParsedImportFile> read_1pux_archive(const std::filesystem::path& path, std::string file_name) {
  // A file that cannot be opened is a read failure with the system's text,
  // not a damaged archive.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(io_error_to_file_read(std::error_code(errno, std::generic_category())));
  ::close(fd);
  auto archive = zip::Archive::open(path);
  if (!archive) return read_fail(ImportError::Kind::Parse, "1PUX ZIP: " + archive.error());
  return read_export_data(*archive, std::move(file_name));
}

ReadResult<ParsedImportFile> read_1pux_bytes(std::string bytes, std::string file_name) {
  auto archive = zip::Archive::open_memory(std::move(bytes));
  if (!archive) return read_fail(ImportError::Kind::Parse, "1PUX ZIP: " + archive.error());
  return read_export_data(*archive, std::move(file_name));
}

}  // namespace brisel::imports
