#pragma once
// Stored files: plain copies of uploaded files in the data directory's
// folder "attachments", shared by document files, attachments and the mail
// intake.
//
// Layout of the folder (flat, mode 0700):
//   attachments/<uuid v4>_<sanitize_file_name(source name)>
// Each copy is created by us with mode 0600, whatever the source's bits, and
// is a byte-for-byte copy (neither encrypted nor compressed). Records refer to
// a copy by its relative path "attachments/<stored name>" (forward slash).
//
// A stored path is trusted only after path_is_confined: relative, without a
// ".." component, and resolving (links followed) to something strictly inside
// the attachments folder. Every reader and remover of stored files (the trash
// purge, attachment delete, preview and both openers) goes through that one
// rule, so a crafted row can reach neither vault.json nor anything outside.
//
// None of these functions touches the database or takes a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace brisel::commands {

inline constexpr std::uint64_t kMaxStoredFileBytes = 52'428'800;   // 50 MiB
inline constexpr std::uint64_t kMaxPreviewFileBytes = 10'485'760;  // 10 MiB
// 255 bytes of a Linux file name less the 37 of "<uuid>_".
inline constexpr std::size_t kMaxSafeNameBytes = 218;

inline constexpr std::string_view kFileNotFound = "E_NOT_FOUND: file not found";
inline constexpr std::string_view kNotRegularFile = "E_VALIDATION: not a regular file";
inline constexpr std::string_view kFileTooLarge = "E_VALIDATION: file too large (max 50 MB)";
inline constexpr std::string_view kInvalidFilePath = "E_VALIDATION: invalid file path";

// A name that is safe as (the tail of) one file name on every desktop system:
// forbidden and control characters replaced, "..", trailing dots and blanks
// and device names defused, at most 100 code points and 218 bytes, with the
// extension kept when shortened; "datei" for a name that ends up empty.
std::string sanitize_file_name(std::string_view name);

// The MIME type of the file at `path`, from its first bytes and else from its
// extension; never fails, the file need not exist.
std::string detect_mime_type(const std::filesystem::path& path);
// The same decision for bytes already read (the first up to 8) and a name.
std::string detect_mime_type_of(std::span<const std::uint8_t> head, const std::filesystem::path& name);

// Lower-case hex SHA-256 of the file's content, or the operating system's error text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The last component of `path` as text (invalid UTF-8 as U+FFFD), "unknown" without one.
std::string source_file_name(const std::filesystem::path& path);

struct StoredFile {
  std::string id;             // the UUID that begins the stored name
  std::string source_name;    // unsanitised, for titles and file_name columns
  std::int64_t size = 0;
  std::string mime_type;
  std::string stored_name;    // "<id>_<safe name>"
  std::string relative_path;  // "attachments/<stored name>"
  std::optional<std::string> checksum;
};

// Copies the regular file at `source` (links followed) into the attachments
// folder. Errors: kFileNotFound, kNotRegularFile, kFileTooLarge (also when
// the source grows past the limit while it is copied), the operating
// system's error text for the folder and a failed read of the source, or the
// safe writer's "E_IO: …" text for a failed write (files::write_file_streamed).
// On any failure no copy remains. `max_bytes` is lowered only by tests (the text still says 50 MB).
Result<StoredFile> store_uploaded_file(const std::filesystem::path& source,
                                       std::uint64_t max_bytes = kMaxStoredFileBytes);

// Removes a copy that store_uploaded_file made, when the command that asked
// for it cannot record it. Logs a failure under `log_target`.
void discard_stored_file(const StoredFile& file, std::string_view log_target);

// Whether `rel` names something strictly inside `<data_dir>/attachments`
// (relative, no "..", links followed); `out` gets the resolved path.
bool path_is_confined(const std::string& rel, const std::filesystem::path& data_dir, std::filesystem::path& out);

// The data directory joined with `rel`, as joined (the path handed to the
// opener and answered), and its canonical form, once the file is confined
// and exists.
struct ResolvedFile {
  std::filesystem::path joined;
  std::filesystem::path canonical;
};
// kInvalidFilePath when `rel` is not confined, kFileNotFound when nothing is there.
Result<ResolvedFile> resolve_stored_file_paths(const std::string& rel);
// The canonical path of the stored file.
Result<std::filesystem::path> resolve_stored_file(const std::string& rel);

}  // namespace brisel::commands
