/*
 * Turns a path on disk into prepared import rows held in a shared, read-only LoadedImport.
 * load_import_file builds a cache key from the file's state and asks the one-entry cache in
 * AppState first. On a miss it vets the path and size, picks a reader by extension, caps the cell
 * count, prepares the rows and stores the result under that key. Errors leave as display text, and
 * a load that fails leaves the cache entry as it was.
 */
#include "commands/import/loader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "commands/import/prepare.hpp"
#include "commands/import/readers/delimited.hpp"
#include "commands/import/readers/formats/structured.hpp"
#include "commands/import/readers/spreadsheet/reader.hpp"
#include "commands/import/text_rules.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::imports {

namespace {

// None is the answer for "no reader", not a family of its own; load_import_file refuses it before
// any reader runs.
enum class Family { Spreadsheet, Delimited, Structured, None };

struct ReaderRow {
  std::string_view extension;
  Family family;
  bool built;  // false: refused like an unknown extension, never half-read
};

// Every extension the import knows, by reader family, and whether its reader
// is built into this program.
constexpr ReaderRow kReaders[] = {
    {"xls", Family::Spreadsheet, true},
    {"xlsx", Family::Spreadsheet, true},
    {"ods", Family::Spreadsheet, true},
    {"csv", Family::Delimited, true},
    {"tsv", Family::Delimited, true},
    {"txt", Family::Delimited, true},
    {"json", Family::Structured, true},
    {"1pux", Family::Structured, true},
    {"xml", Family::Structured, true},
    {"ini", Family::Structured, true},
    {"reg", Family::Structured, true},
    {"rdp", Family::Structured, true},
};

// The comparison is exact, so the extension must already be lower-cased, as file_extension returns
// it.
Family family_of(std::string_view ext) {
  for (const auto& r : kReaders) {
    if (r.extension == ext) return r.built ? r.family : Family::None;
  }
  return Family::None;
}

std::string unsupported_text(std::string_view ext) { return fmt::format("E_VALIDATION: unsupported file format: .{}", ext); }

// The key changes when the file's time or size changes, which is what makes an old cache entry
// miss. A file a.csv of 12 bytes modified at 5 s and 7 ns gives "a.csv|5000000007|12". If stat
// fails the key is the bare path, and times before 1970 count as 0.
std::string cache_key(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  if (::stat(p.c_str(), &st) != 0) return p;
  std::int64_t ns = 0;
  if (st.st_mtim.tv_sec >= 0) ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return fmt::format("{}|{}|{}", path, ns, static_cast<std::uint64_t>(st.st_size));
}

// The caller gets its own share of the loaded file, so it stays valid after the lock is released
// and after another import replaces the entry.
std::shared_ptr<const LoadedImport> cache_lookup(AppState& state, const std::string& key) {
  auto cache = state.import_cache.lock();
  if (!cache) return nullptr;  // a poisoned cache counts as a miss
  if (**cache && (**cache)->key == key) return (**cache)->loaded;
  return nullptr;
}

// Replaces the single entry, whatever file it held. When the lock cannot be had the result is just
// not cached, and the load still succeeds.
void cache_store(AppState& state, std::string key, std::shared_ptr<const LoadedImport> loaded) {
  auto cache = state.import_cache.lock();
  if (!cache) return;
  **cache = ImportCache{std::move(key), std::move(loaded)};
}

}  // namespace

// Only the last dot counts: "a.tar.GZ" gives "gz", while ".env" and "name." both give an empty
// string.
std::string file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower(name.substr(dot + 1));
}

Result<std::shared_ptr<const LoadedImport>> load_import_file(AppState& state, std::string_view path) {
  std::string key = cache_key(path);
  if (auto hit = cache_lookup(state, key)) return hit;

  // This check must use the path as given, because realpath below would already have followed the
  // link. It concerns the last component only; links among the parent directories are resolved. A
  // failing lstat is not reported here, since realpath then meets the problem and supplies the
  // errno text.
  const std::string given(path);
  struct stat lst {};
  if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    return fail(std::string("Import abgelehnt: Symlinks sind nicht erlaubt"));
  }
  char resolved[PATH_MAX];
  if (!::realpath(given.c_str(), resolved)) {
    return fail("Dateipfad ungültig oder nicht zugänglich: " + paths::os_error_text(errno));
  }
  const std::string canonical(resolved);
  struct stat st {};
  // From here on the checks and the readers use the resolved path, not the one given.
  if (::lstat(canonical.c_str(), &st) != 0) return fail("Datei-Metadaten nicht lesbar: " + paths::os_error_text(errno));
  // Directories, links, FIFOs (which would block the read), devices, sockets.
  if (!S_ISREG(st.st_mode)) return fail(std::string("Import abgelehnt: Pfad ist kein reguläres File"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly the maximum still passes. The message shows whole units, rounded down:
  // 157286400 bytes appear as 150 MB.
  if (size > kMaxImportBytes) {
    return fail(fmt::format("Datei zu gross: {} MB (Maximum: {} MB)", size / 1048576, kMaxImportBytes / 1048576));
  }
  if (!is_valid_utf8(canonical)) return fail(std::string("Pfad enthält ungültige Zeichen"));

  const std::filesystem::path canon_path(canonical);
  const std::string final_component = canon_path.filename().string();
  const std::string ext = file_extension(final_component);
  const Family family = family_of(ext);
  if (family == Family::None) return fail(unsupported_text(ext));

  // Only a starting value to assign over; each branch below replaces it.
  ReadResult<ParsedImportFile> parsed = read_fail(ImportError::Kind::FileRead, "");
  if (family == Family::Spreadsheet) {
    parsed = read_spreadsheet_file(canon_path);
  } else if (family == Family::Structured) {
    parsed = read_structured_export(canon_path);
  } else if (auto bytes = read_file_bytes(canon_path)) {
    parsed = read_delimited_bytes(std::move(*bytes), final_component, file_name_lossy(canon_path));
  } else {
    // The readers report the failure in their own words.
    parsed = read_csv_text(canon_path);
  }
  if (!parsed) return fail(import_error_to_string(parsed.error()));
  // Counted across all sheets and before prepare_sheet_rows is called, so a file over the cap is
  // refused without building its rows.
  std::uint64_t cells = 0;
  for (const auto& sheet : parsed->sheets) cells += prepared_cell_count(sheet);
  if (cells > kMaxImportCells) return fail(import_error_to_string({ImportError::Kind::Parse, too_many_cells_text()}));

  auto loaded = std::make_shared<LoadedImport>();
  loaded->file_name = std::move(parsed->file_name);
  loaded->format = std::move(parsed->format);
  loaded->warnings = std::move(parsed->warnings);
  loaded->sheets = prepare_sheet_rows(std::move(parsed->sheets));
  // This can only be asked of prepared rows, so it follows the preparation. One sheet whose rows
  // are not whole refuses the entire file rather than importing a part.
  for (const auto& sheet : loaded->sheets) {
    if (!sheet.rows.whole()) return fail(import_error_to_string({ImportError::Kind::Parse, too_much_text_text()}));
  }
  // The key was taken before the file was read. If the file's time or size changes meanwhile, the
  // entry sits under the old key and the next call reads the file again.
  std::shared_ptr<const LoadedImport> result = std::move(loaded);
  cache_store(state, std::move(key), result);
  return result;
}

}  // namespace brisel::imports
