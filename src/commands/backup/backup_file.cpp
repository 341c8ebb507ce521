// The backup file: a verified VACUUM INTO copy, its hash and its manifest.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/backup/backup.hpp"
#include "dates/clock.hpp"
#include "dates/rfc3339.hpp"
#include "fs/safe_file.hpp"
#include "fs/stamped_name.hpp"
#include "logging.hpp"
#include "paths.hpp"

#ifndef BRISEL_VERSION
// Ends up as app_version in the manifest when the build defines no version.
#define BRISEL_VERSION "0.0.0"
#endif

namespace brisel::commands::backup {
namespace {

constexpr std::size_t kHashChunk = 64 * 1024;

// A failed stat gives 0 instead of an error, because the size is read after the backup already has
// its final name and only informs the caller.
std::uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// A part found in the folder (with the companions its verification opened)
// is only ever a leftover of a failed or killed run: the caller holds
// AppState::backup_run, no other run writes.
constexpr std::string_view kPartSuffix = ".part";

// += extends the file name itself and adds no path component, so "a.db" becomes "a.db.part" in the
// same folder and the later rename stays within one directory.
fs::path part_path_for(const fs::path& file) {
  fs::path part = file;
  part += std::string(kPartSuffix);
  return part;
}

// The empty suffix stands for the part itself, the others for files the engine may leave beside
// it. A missing file is no failure: fs::remove then returns false with ec clear, so nothing is
// logged.
void remove_part(const fs::path& part) {
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = part;
    p += std::string(suffix);
    std::error_code ec;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
      logging::warn(kLogTarget, "Defektes Backup konnte nicht geloescht werden: {}", paths::os_error_text(ec.value()));
  }
}

void remove_leftover_parts(const fs::path& folder) {
  const std::string marker = std::string(kBackupExtension) + std::string(kPartSuffix);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Searches anywhere in the name, not just at its end, so a part's "-wal" or "-journal"
    // companion matches too, while finished backups and their manifests lack the marker.
    if (name.find(marker) == std::string::npos) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

Status sync_path(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(paths::os_error_text(errno));
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(paths::os_error_text(err));
  return {};
}

// The verified part, already on disk, under the backup's name: never over an
// existing file, the folder flushed after, so a name on disk always holds a
// whole backup.
Status publish_part(const fs::path& part, const fs::path& file) {
  // The kernel tests for the target and renames in one step, so a file that took the name after it
  // was chosen gives EEXIST and stays untouched.
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0)
    return fail(paths::os_error_text(errno));
  // Only a warning: the rename has happened, and an error here would make the caller report a
  // failed backup although the file is in place.
  if (auto r = sync_path(file.parent_path(), O_RDONLY | O_DIRECTORY); !r)
    logging::warn(kLogTarget, "fsync des Backup-Ordners fehlgeschlagen: {}", r.error());
  return {};
}

}  // namespace

std::string backup_file_name(dates::TimePoint t) {
  return "backup-" + dates::local_file_stamp(t) + std::string(kBackupExtension);
}

// Replaces the last extension with the manifest suffix: "a.b.db" yields "a.b" plus the suffix. A
// name without a dot, or with only a leading one, is kept whole. The restore finds the manifest
// through this same function, so changing the rule would orphan existing manifests.
fs::path manifest_path_for(const fs::path& backup_file) {
  const std::string name = backup_file.filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0 || name == "..") ? name : name.substr(0, dot);
  // Appended to the path rather than concatenated as strings: GCC 12 at -O3
  // reports a false overlap (-Wrestrict) in std::string's operator+ here.
  fs::path manifest = backup_file.parent_path() / stem;
  manifest += kManifestSuffix;
  return manifest;
}

// The restore compares checksum_sha256 as text with a fresh backup_file_sha256, so the key and the
// hex form must stay in step with it. Pre-restore copies pass verified as false.
Json make_manifest(std::string_view db_file, std::string_view checksum, std::string_view created_at,
                   std::string_view reason, bool verified) {
  Json m = Json::object();
  m["app_version"] = BRISEL_VERSION;
  m["checksum_sha256"] = checksum;
  m["created_at"] = created_at;
  m["db_file"] = db_file;
  m["reason"] = reason;
  m["schema_version"] = kManifestSchemaVersion;
  m["verified"] = verified;
  return m;
}

// Hashes in chunks, so memory use doesn't grow with the database.
Result<std::string> backup_file_sha256(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("E_IO: cannot open " + paths::path_text(file) + ": " + paths::os_error_text(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  core::Sha256Stream hash;
  std::vector<std::uint8_t> buf(kHashChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("E_IO: read failed: " + paths::os_error_text(errno));
    }
    if (n == 0) break;
    // Only the n bytes just read count, since a read may fill less than the buffer: 100000 bytes
    // can arrive as 65536 and then 34464.
    hash.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
  return core::hex_encode(hash.finish());
}

Status verify_backup_file(db::Connection& conn, const fs::path& file) {
  if (auto r = conn.execute("ATTACH DATABASE ?1 AS backup_verify", paths::path_text(file)); !r)
    return fail("E_IO: backup verify attach failed: " + r.error());

  // From here failures are stored, not returned, so that the DETACH below runs on every path. The
  // inner block destroys the statement first, because a statement still open on the attached
  // database would keep it from being detached.
  Status result;
  {
    // The engine answers a sound file with no row (the step tells it), or with "ok".
    auto st = conn.prepare("PRAGMA backup_verify.cipher_integrity_check");
    if (!st) {
      result = fail("E_IO: backup integrity check error: " + st.error());
    } else if (auto row = st->step(); !row) {
      result = fail("E_IO: backup integrity check error: " + row.error());
    } else if (*row) {
      const std::string first = st->column_text(0).value_or("");
      if (first != "ok") result = fail("E_IO: backup integrity check failed: " + first);
    }
  }
  // Reading the schema also proves that the copy can be queried; a database with an empty schema
  // passes an integrity check but is no usable backup.
  if (result) {
    auto tables = conn.query_int("SELECT count(*) FROM backup_verify.sqlite_master");
    if (!tables) {
      result = fail("E_IO: backup not readable: " + tables.error());
    } else if (!*tables || **tables == 0) {
      result = fail("E_IO: backup contains no tables");
    }
  }
  if (auto r = conn.exec("DETACH DATABASE backup_verify"); !r)
    logging::warn(kLogTarget, "Backup-Verify DETACH fehlgeschlagen: {}", r.error());
  return result;
}

// Call it only while holding backup_run: the cleanup deletes every part in the folder, including
// one that another run would still be writing.
Result<BackupPart> next_backup_part(const fs::path& folder) {
  BRISEL_CHECK(paths::create_dir_all(folder));
  remove_leftover_parts(folder);
  // A second backup of the same second takes the next counter; the manifest's
  // name must be free too.
  BRISEL_TRY(fs::path file,
             files::stamped_file_path(folder, "backup-", dates::now(), kBackupExtension, {kManifestSuffix}));
  fs::path part = part_path_for(file);
  return BackupPart{std::move(file), std::move(part)};
}

void remove_backup_part(const BackupPart& p) { remove_part(p.part); }

// The engine writes a consistent copy of the connection's database into the part, which must not
// already hold data. Every failure removes the part, so callers have nothing to clean up.
Status write_verified_part(db::Connection& conn, const BackupPart& p) {
  if (auto r = conn.execute("VACUUM INTO ?1", paths::path_text(p.part)); !r) {
    remove_part(p.part);
    return fail("E_IO: backup failed: " + r.error());
  }
  ::chmod(p.part.c_str(), 0600);  // the engine creates it under the umask
  if (auto r = verify_backup_file(conn, p.part); !r) {
    remove_part(p.part);
    return r;
  }
  return {};
}

// Needs no database connection. The flush has to come before publishing, otherwise a crash could
// leave the final name on incomplete content.
Result<std::string> checksum_part(const BackupPart& p) {
  auto checksum = backup_file_sha256(p.part);
  if (!checksum) {
    remove_part(p.part);
    return fail(checksum.error());
  }
  if (auto r = sync_path(p.part, O_RDONLY); !r) {
    remove_part(p.part);
    return fail("E_IO: backup failed: " + r.error());
  }
  return checksum;
}

// Expects a part that passed write_verified_part and the checksum taken from it, since the
// manifest states verified as true unconditionally. The manifest comes last, so it never describes
// a file that failed to get its name.
Result<BackupFileInfo> publish_backup_part(const BackupPart& p, std::string_view checksum, std::string_view reason) {
  if (auto r = publish_part(p.part, p.file); !r) {
    remove_part(p.part);
    return fail("E_IO: backup failed: " + r.error());
  }
  const std::string name = paths::path_text(p.file.filename());
  const std::uint64_t size = file_size_or_zero(p.file);
  const std::string created_at = dates::rfc3339_utc(dates::now());
  BRISEL_CHECK(
      files::write_json_file(manifest_path_for(p.file), make_manifest(name, checksum, created_at, reason, true)));
  return BackupFileInfo{paths::path_text(p.file), created_at, std::string(checksum), size, true};
}

// The steps depend on this order: name, copy and verify, hash and flush, publish. The first error
// ends the run.
Result<BackupFileInfo> create_backup_file(db::Connection& conn, const fs::path& folder, std::string_view reason) {
  BRISEL_TRY(const BackupPart part, next_backup_part(folder));
  BRISEL_CHECK(write_verified_part(conn, part));
  BRISEL_TRY(const std::string checksum, checksum_part(part));
  return publish_backup_part(part, checksum, reason);
}

Result<Json> create_backup(AppState& state, std::optional<std::string> reason_arg) {
  const std::string reason = reason_arg.value_or("manual");
  BackupFileInfo info;
  {
    // Taken before the vault lock and held through publishing, so no other run can clear this part
    // as a leftover. Both locks end with the block, before the audit entry is written through
    // state.db.
    std::lock_guard<std::mutex> run(state.backup_run);
    BRISEL_TRY(auto db, lock_vault_db(state));
    // The copy lies beside the database it copies: the vault's own folder.
    BRISEL_TRY(info, create_backup_file(db.conn, db.conn.file_path().parent_path() / "backups", reason));
  }
  const std::string name = paths::path_text(fs::path(info.path).filename());
  // A failed audit entry is only logged, because the backup is already complete on disk.
  if (auto r = write_audit_entry(state.db, "created", "backup", name, name, "Reason: " + reason); !r)
    logging::error(kLogTarget, "CRITICAL: Backup audit logging failed: {}", r.error());

  Json out = Json::object();
  out["path"] = info.path;
  out["size_bytes"] = info.size_bytes;
  out["created_at"] = info.created_at;
  out["checksum_sha256"] = info.checksum_sha256;
  out["verified"] = info.verified;
  return out;
}

}  // namespace brisel::commands::backup
