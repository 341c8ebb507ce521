#pragma once
// Backups of a vault database: verified copies with a manifest, the automatic
// backup with its retention, the list, and the restore.
//
// Every backup belongs to the vault it copies and lies in that vault's folder
// under backups/ (the data directory for the default vault):
//   backup-<local %Y-%m-%d_%H-%M-%S>.brisel-backup       + backup-<…>.manifest.json
//   pre-restore-<local time>.brisel-backup              + pre-restore-<…>.manifest.json
//   pre-migration-vNNN-<local time>.brisel-backup       (no manifest; the migration runner's)
// A second backup or restore within one second gets "-2", "-3", … after the
// time (fs/stamped_name.hpp); nothing reads the time from a name.
// A backup file is a SQLCipher database written by VACUUM INTO, encrypted with
// the vault's database key; nothing of ours is in or around it. The manifest
// (BackupManifest) is a JSON object with its members in byte order:
// app_version, checksum_sha256, created_at, db_file, reason, schema_version
// (2), verified.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "dates/clock.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::backup {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "brisel_lib::commands::backup";
inline constexpr std::string_view kBackupExtension = ".brisel-backup";
inline constexpr std::string_view kManifestSuffix = ".manifest.json";
inline constexpr int kManifestSchemaVersion = 2;

struct BackupFileInfo {
  std::string path;
  std::string created_at;
  std::string checksum_sha256;
  std::uint64_t size_bytes = 0;
  bool verified = true;
};

// --- backup file, verification and manifest

// A verified copy of the connection's database in `folder`, with its manifest:
// the four steps below in one go. The caller holds the db lock and
// AppState::backup_run for the whole call.
Result<BackupFileInfo> create_backup_file(db::Connection& conn, const fs::path& folder, std::string_view reason);

// A backup on its way: written as `part` (its name + ".part"), named `file`
// only once it is whole, verified, hashed and on disk, so the list never shows
// a partial file. Every step removes the part when it fails.
struct BackupPart {
  fs::path file;
  fs::path part;
};
// The next backup's names in `folder` (made if missing), after removing the
// parts that earlier runs left: the caller holds AppState::backup_run, so no
// other run is writing one.
Result<BackupPart> next_backup_part(const fs::path& folder);
// The part written by VACUUM INTO from `conn` (the vault connection or its
// read connection) and verified through it.
Status write_verified_part(db::Connection& conn, const BackupPart& p);
// The part's SHA-256, once its bytes are on disk.
Result<std::string> checksum_part(const BackupPart& p);
// The part under its name, with its manifest.
Result<BackupFileInfo> publish_backup_part(const BackupPart& p, std::string_view checksum, std::string_view reason);
// Removes the part and the companions its verification may have opened.
void remove_backup_part(const BackupPart& p);
// Attaches the file with the connection's key, checks its pages and that it
// holds tables, and detaches it again.
Status verify_backup_file(db::Connection& conn, const fs::path& file);
// "backup-" + the local time + ".brisel-backup".
std::string backup_file_name(dates::TimePoint t);
// SHA-256 of the file, streamed in 64 KiB chunks, as 64 lower-case hex digits.
Result<std::string> backup_file_sha256(const fs::path& file);
// The manifest beside a backup: its stem (up to the last dot, unless that dot
// is the first character) + ".manifest.json".
fs::path manifest_path_for(const fs::path& backup_file);
// The manifest object of a backup (sorted on writing).
Json make_manifest(std::string_view db_file, std::string_view checksum, std::string_view created_at,
                   std::string_view reason, bool verified);

// --- automatic backups and the list

// Deletes automatic backups (and manifests) last modified more than 30 days ago.
void prune_expired_auto_backups(const fs::path& folder);

// --- restore

Result<bool> restore_needs_2fa(db::Connection& conn);
// The restore's file steps, after the session was closed.
Status restore_backup_body(const fs::path& vault_dir, const fs::path& backup_path, const core::Key32& db_key,
                           std::string_view password, bool force);
Status write_pre_restore_manifest(const fs::path& pre_restore_path, std::string_view checksum);
// A restore of the vault in `vault_dir` that a kill interrupted (its marker
// file is there) is finished or undone; nothing happens without a marker.
// Called at start-up and before every restore.
void finish_interrupted_restore(const fs::path& vault_dir);
// The same for the data directory's vault and every registered one.
void finish_interrupted_restores();

// --- commands

Result<Json> create_backup(AppState& state, std::optional<std::string> reason);
Result<Json> check_auto_backup(AppState& state);
Json list_backups(AppState& state);
Result<Json> restore_backup(AppState& state, const std::string& file_name, const std::string& password, bool force);

// The folder of the vault the backup commands work in: the open vault's, or
// the data directory while none is open.
Result<fs::path> backup_vault_dir(AppState& state);

// The automatic backup's test seam (below); nothing in a shipped build.
void auto_backup_point(std::string_view point);

#ifdef BRISEL_AUTOMATION
// Test seam of the restore: called at "body" (the session is closed, no file
// touched yet), "activate" (before the rename of the working file) and
// "final_check" (before the final open). An error makes that
// step fail with the hook's text as the system's; the hook may also block.
// Between the swap's steps it is called at "marker", "companions", "linked",
// "activated", "manifest", "finish" and "rollback", where a kill test ends
// the process; an answer there is not used.
using RestoreHook = std::function<Status(std::string_view point)>;
void set_restore_hook_for_tests(RestoreHook hook);
// Test seam of the automatic backup: called at "copying" (on the vault's read
// connection, before the copy starts) and "publishing" (the part hashed,
// before the vault is taken to name it). The hook may block.
using AutoBackupHook = std::function<void(std::string_view point)>;
void set_auto_backup_hook_for_tests(AutoBackupHook hook);
#endif

}  // namespace brisel::commands::backup
