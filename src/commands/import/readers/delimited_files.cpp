/*
 * Reads a file from disk in full and hands its content to the in-memory parsers. A failed open or
 * read comes back as a FileRead error with the system's text. General delimited text is decoded
 * first, whereas a browser export that is not valid UTF-8 is refused.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/import/readers/delimited.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::imports {

// The whole file, or the operating system's error text.
Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(paths::os_error_text(errno));
  std::string out;
  struct stat st {};
  // The size is only a hint for the reservation; the loop reads until read returns 0, so a wrong
  // or zero size does no harm.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return fail(paths::os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

ReadResult<ParsedImportFile> read_csv_text(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    return read_fail(ImportError::Kind::FileRead,
                     "E_IO: cannot read file '" + paths::path_text(path) + "': " + bytes.error());
  }
  const std::string text = decode_file_bytes(std::move(*bytes));
  // A path without a final component, such as one ending in a slash, gets a fixed name.
  std::string name = path.has_filename() ? file_name_lossy(path) : std::string("unknown.csv");
  return parse_csv_text(text, std::move(name));
}

ReadResult<ParsedImportFile> read_browser_csv(const std::filesystem::path& path, std::string file_name) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return read_fail(ImportError::Kind::FileRead, bytes.error());
  if (!is_valid_utf8(*bytes)) return read_fail(ImportError::Kind::FileRead, "stream did not contain valid UTF-8");
  return parse_browser_csv(*bytes, std::move(file_name));
}

}  // namespace brisel::imports
