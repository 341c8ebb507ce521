// The restore: gates on the name, the password and the second factor, then a
// checked working copy that replaces brisel.db, with the previous database
// kept as a pre-restore backup and put back when the activation fails, and
// the next start's completion of a restore a kill interrupted.
//
// A vault database is a set of three files: brisel.db and its "-wal" and
// "-shm" companions. They move together: after every outcome the live set is
// either wholly the previous one or wholly the restored one.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "commands/auth/vault_registry.hpp"
#include "commands/backup/backup.hpp"
#include "dates/clock.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "fs/safe_file.hpp"
#include "fs/stamped_name.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands::backup {
namespace {

constexpr std::array<std::string_view, 2> kCompanions = {"-wal", "-shm"};
constexpr std::string_view kFieldKeyMismatch =
    "E_CRYPTO: backup field key check failed \u2014 this backup was created under a different master password (e.g. "
    "before a password change), its encrypted fields cannot be decrypted with the current password. Restore aborted "
    "to prevent silent data loss. Pass force=true to restore anyway (unlock will then fail with a clear error "
    "instead of silently showing empty fields).";

#ifdef BRISEL_AUTOMATION
std::mutex g_hook_mutex;
RestoreHook g_hook;
#endif

Status hook_point([[maybe_unused]] std::string_view point) {
#ifdef BRISEL_AUTOMATION
  RestoreHook hook;
  {
    std::lock_guard<std::mutex> g(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) return hook(point);
#endif
  return {};
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_companions(const fs::path& db) {
  for (auto suffix : kCompanions) remove_quietly(with_suffix(db, suffix));
}

void remove_set(const fs::path& db) {
  remove_quietly(db);
  remove_companions(db);
}

// A rename that leaves an existing target alone; 0 or the errno.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// The folder's entries on disk; best effort.
void sync_dir(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A byte copy into a new file of mode 0600 (never through a link, never over
// an existing file), flushed to disk; the system's text on failure.
Status copy_file_private(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return fail(paths::os_error_text(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(paths::os_error_text(err));
  }
  int err = ::fchmod(out, 0600) == 0 ? 0 : errno;
  std::vector<char> buf(64 * 1024);
  while (err == 0) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno != EINTR) err = errno;
        continue;
      }
      done += w;
    }
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  ::close(in);
  ::close(out);
  if (err != 0) {
    remove_quietly(to);
    return fail(paths::os_error_text(err));
  }
  return {};
}

// The checksum gate: the manifest's checksum, when it has one, must match.
Status check_manifest_checksum(const fs::path& backup_path) {
  auto text = paths::read_text_file(manifest_path_for(backup_path));
  if (!text) return {};  // older backups have none
  const auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return fail("E_VALIDATION: backup manifest corrupted");
  if (!manifest.is_object()) return {};
  const auto it = manifest.find("checksum_sha256");
  if (it == manifest.end() || !it->is_string()) return {};
  BRISEL_TRY(auto actual, backup_file_sha256(backup_path));
  if (actual != it->get_ref<const std::string&>())
    return fail("E_VALIDATION: backup checksum mismatch \u2014 file is corrupted or was modified");
  return {};
}

// The engine's checks of the working copy; the failure's own text.
Status check_integrity(db::Connection& conn) {
  std::vector<std::string> problems;
  {
    auto st = conn.prepare("PRAGMA cipher_integrity_check");
    if (!st) return fail("cipher_integrity_check unavailable: " + st.error());
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (auto text = st->column_text(0)) problems.push_back(*text);
    }
  }
  if (!problems.empty()) return fail(fmt::format("{} corrupted page(s), first: {}", problems.size(), problems.front()));
  auto st = conn.prepare("PRAGMA integrity_check");
  if (!st) return fail("integrity_check failed: " + st.error());
  auto row = st->step();
  if (!row) return fail("integrity_check failed: " + row.error());
  const std::string first = *row ? st->column_text(0).value_or("") : "";
  if (first != "ok") return fail("integrity_check: " + first);
  return {};
}

// Whether the backup's encrypted fields open with the current password.
Status check_backup_field_key(db::Connection& conn, std::string_view password) {
  std::string salt_hex;
  {
    BRISEL_TRY(auto st, conn.prepare("SELECT value FROM settings WHERE key = 'field_key_salt'"));
    auto row = st.step();
    if (!row) return fail("E_DB: reading backup field_key_salt failed: " + row.error());
    if (!*row) {
      logging::warn(kLogTarget, "Backup ohne field_key_salt (Altbestand) \u2014 Field-Key-Pruefung uebersprungen");
      return {};
    }
    salt_hex = st.column_text(0).value_or("");
  }
  BRISEL_TRY(auto salt, auth::decode_salt(salt_hex, "E_VALIDATION: backup field_key_salt is not valid hex",
                                          "E_VALIDATION: backup field_key_salt has invalid length"));
  auto field_key = db::derive_field_key(password, salt);  // wiped when it goes
  if (!field_key) return fail(field_key.error().text());
  BRISEL_TRY(auto status, db::check_field_key_canary(conn, *field_key));
  switch (status) {
    case db::FieldKeyCanaryStatus::Match: return {};
    case db::FieldKeyCanaryStatus::Missing:
      logging::warn(kLogTarget, "Backup ohne field_key_canary (Altbestand) \u2014 Restore erlaubt");
      return {};
    case db::FieldKeyCanaryStatus::Mismatch: return fail(std::string(kFieldKeyMismatch));
  }
  return {};
}

// The swap of the restored file for the live one keeps a file under the live
// name at every moment, so a kill anywhere leaves a vault that opens:
//   1. marker "brisel.db.restore-state" written: {"pre_restore": <file name in
//      backups/>, "step": "moving"}
//   2. the live companions ("-wal", "-shm") renamed to the pre-restore path's
//   3. a hard link of brisel.db made at the pre-restore path
//   4. the checked working file renamed over brisel.db (atomic replace)
//   5. marker step "activated"; final check; the pre-restore hash and manifest
//   6. marker removed
// A failed final check sets the step "rolling_back" and renames the previous
// file back over brisel.db. The next start reads the marker: when the
// pre-restore path holds another file than brisel.db and the step is not
// "rolling_back", the restore is finished (manifest written); otherwise it is
// undone (the previous file and companions back under the live names).
constexpr std::string_view kMarkerName = "brisel.db.restore-state";
constexpr std::string_view kStepMoving = "moving";
constexpr std::string_view kStepActivated = "activated";
constexpr std::string_view kStepRollingBack = "rolling_back";

struct RestoreFiles {
  fs::path dir;
  fs::path pre_restore;
  fs::path live() const { return dir / "brisel.db"; }
  fs::path work() const { return dir / "brisel.db.restore-tmp"; }
};

struct MarkerState {
  std::string pre_restore;
  std::string step;
};

fs::path marker_path(const fs::path& dir) { return dir / std::string(kMarkerName); }

Status write_marker(const RestoreFiles& f, std::string_view step) {
  nlohmann::json m = nlohmann::json::object();
  m["pre_restore"] = paths::path_text(f.pre_restore.filename());
  m["step"] = step;
  return files::write_json_file(marker_path(f.dir), m, f.dir);
}

Result<MarkerState> read_marker(const fs::path& marker) {
  auto text = paths::read_text_file(marker);
  if (!text) return fail(text.error());
  const auto m = nlohmann::json::parse(*text, nullptr, false);
  if (!m.is_object()) return fail("no JSON object");
  const auto pre = m.find("pre_restore");
  const auto step = m.find("step");
  if (pre == m.end() || !pre->is_string() || step == m.end() || !step->is_string()) return fail("members missing");
  MarkerState out{pre->get<std::string>(), step->get<std::string>()};
  if (out.pre_restore.empty() || out.pre_restore.find('/') != std::string::npos ||
      out.pre_restore.find("..") != std::string::npos)
    return fail("invalid pre-restore name");
  return out;
}

void remove_marker(const RestoreFiles& f) {
  remove_quietly(marker_path(f.dir));
  sync_dir(f.dir);
}

// The moments between the swap's steps, for kill tests; a hook's answer there is not used.
void kill_point(std::string_view point) { (void)hook_point(point); }

// The companions of one database file moved to another's names, never over
// an existing file; on failure those moved are moved back.
Status move_companions(const fs::path& from, const fs::path& to) {
  std::vector<std::string_view> moved;
  for (auto suffix : kCompanions) {
    const fs::path source = with_suffix(from, suffix);
    if (!exists_no_follow(source)) continue;
    if (const int err = rename_no_replace(source, with_suffix(to, suffix)); err != 0) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        ::rename(with_suffix(to, *it).c_str(), with_suffix(from, *it).c_str());
      return fail(paths::os_error_text(err));
    }
    moved.push_back(suffix);
  }
  return {};
}

void describe_pre_restore(const fs::path& pre_restore) {
  auto checksum = backup_file_sha256(pre_restore);
  Status written = checksum ? write_pre_restore_manifest(pre_restore, *checksum) : Status(fail(checksum.error()));
  if (!written) logging::warn(kLogTarget, "pre-restore-Manifest konnte nicht geschrieben werden: {}", written.error());
}

// The previous file under the live name again, with its companions, from any
// step of the swap. `same_file`: the pre-restore path is still a link of the
// live file (the working file never took the name).
Status put_previous_back(const RestoreFiles& f, bool same_file) {
  const fs::path live = f.live();
  const fs::path& pre = f.pre_restore;
  if (exists_no_follow(pre)) {
    if (same_file) {
      if (::unlink(pre.c_str()) != 0) return fail(paths::os_error_text(errno));
    } else {
      remove_companions(live);  // the restored file's, from its check
      if (::rename(pre.c_str(), live.c_str()) != 0) return fail(paths::os_error_text(errno));
    }
    sync_dir(f.dir);
  }
  BRISEL_CHECK(move_companions(pre, live));
  remove_quietly(manifest_path_for(pre));
  return {};
}

Status swap_in_restored(const RestoreFiles& f) {
  const fs::path live = f.live();
  const fs::path work = f.work();
  const fs::path& pre = f.pre_restore;
  auto aside = [](const std::string& text) { return fail("E_IO: cannot move current database aside: " + text); };
  // Never over an existing file: the name was free when it was chosen, and a
  // file put there since is not replaced.
  if (exists_no_follow(pre)) return aside(paths::os_error_text(EEXIST));
  if (auto r = write_marker(f, kStepMoving); !r) return aside(r.error());
  kill_point("marker");
  // Beside the restored file the previous companions would be read as its own.
  if (auto r = move_companions(live, pre); !r) {
    remove_marker(f);
    return aside(r.error());
  }
  kill_point("companions");
  if (::link(live.c_str(), pre.c_str()) != 0) {
    const int err = errno;
    (void)move_companions(pre, live);
    remove_marker(f);
    return aside(paths::os_error_text(err));
  }
  sync_dir(pre.parent_path());
  kill_point("linked");

  Status activated = hook_point("activate");
  if (activated && ::rename(work.c_str(), live.c_str()) != 0) activated = fail(paths::os_error_text(errno));
  if (!activated) {
    remove_set(work);
    std::string message = "E_IO: cannot activate restored database: " + activated.error();
    if (auto r = put_previous_back(f, true); !r) {
      return fail(fmt::format("{} \u2014 ROLLBACK FAILED: previous database is at {} (error: {})", message,
                              paths::path_text(pre), r.error()));
    }
    remove_marker(f);
    return fail(std::move(message));
  }
  sync_dir(f.dir);
  kill_point("activated");
  if (auto r = write_marker(f, kStepActivated); !r)
    logging::warn(kLogTarget, "Restore-Marker aktualisieren fehlgeschlagen: {}", r.error());
  return {};
}

// Puts the previous database back after a failed final check.
std::string rollback_restore(const RestoreFiles& f, std::string message) {
  if (auto r = write_marker(f, kStepRollingBack); !r)
    logging::warn(kLogTarget, "Restore-Marker aktualisieren fehlgeschlagen: {}", r.error());
  kill_point("rollback");
  if (auto r = put_previous_back(f, false); !r) {
    return fmt::format("{} \u2014 ROLLBACK FAILED: previous database is at {} (error: {})", message,
                       paths::path_text(f.pre_restore), r.error());
  }
  remove_marker(f);
  return message;
}

}  // namespace

#ifdef BRISEL_AUTOMATION
void set_restore_hook_for_tests(RestoreHook hook) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  g_hook = std::move(hook);
}
#endif

Result<bool> restore_needs_2fa(db::Connection& conn) {
  BRISEL_TRY(auto st, conn.prepare("SELECT EXISTS(SELECT 1 FROM two_factor_auth WHERE is_enabled = 1) AS h"));
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail("Query returned no rows");
  return st.column_int(st.column_index("h")) != 0;
}

Status write_pre_restore_manifest(const fs::path& pre_restore_path, std::string_view checksum) {
  return files::write_json_file(
      manifest_path_for(pre_restore_path),
      make_manifest(paths::path_text(pre_restore_path.filename()), checksum, dates::rfc3339_utc(dates::now()),
                    "pre-restore", false));
}

Status restore_backup_body(const fs::path& vault_dir, const fs::path& backup_path, const core::Key32& db_key,
                           std::string_view password, bool force) {
  const fs::path live = vault_dir / "brisel.db";
  const fs::path work = vault_dir / "brisel.db.restore-tmp";

  finish_interrupted_restore(vault_dir);
  BRISEL_CHECK(hook_point("body"));
  BRISEL_CHECK(check_manifest_checksum(backup_path));

  remove_set(work);  // whatever an earlier attempt left
  if (auto r = copy_file_private(backup_path, work); !r) return fail("E_IO: cannot copy backup: " + r.error());
  for (auto suffix : kCompanions) {
    const fs::path companion = with_suffix(backup_path, suffix);
    if (exists_no_follow(companion)) (void)copy_file_private(companion, with_suffix(work, suffix));
  }

  std::optional<std::string> open_error;
  Status integrity;
  Status field_key_check;
  {
    auto conn = db::open_vault_db(work, db_key);  // also brings an older schema up to date
    if (!conn) {
      open_error = conn.error().text();
    } else if (integrity = check_integrity(*conn); integrity) {
      field_key_check = check_backup_field_key(*conn, password);
    }
  }  // the working copy is closed before any of its files is touched
  if (open_error) {
    remove_set(work);
    return fail("E_CRYPTO: backup cannot be opened with this master password (" + *open_error + ")");
  }
  if (!integrity) {
    remove_set(work);
    return fail("E_IO: backup failed integrity check: " + integrity.error());
  }
  if (!field_key_check) {
    if (!force) {
      remove_set(work);
      return field_key_check;
    }
    logging::warn(kLogTarget, "Field-Key-Mismatch beim Restore mit force=true uebersteuert: {}",
                  field_key_check.error());
  }
  remove_companions(work);  // only the checkpointed file is activated

  const fs::path folder = vault_dir / "backups";
  BRISEL_CHECK(paths::create_dir_all(folder));
  auto pre_restore_path =
      files::stamped_file_path(folder, "pre-restore-", dates::now(), kBackupExtension, {kManifestSuffix});
  if (!pre_restore_path) {
    remove_set(work);
    return fail(pre_restore_path.error());
  }
  const fs::path& pre_restore = *pre_restore_path;
  const RestoreFiles swap{vault_dir, pre_restore};

  const bool moved = exists_no_follow(live);
  if (moved) {
    BRISEL_CHECK(swap_in_restored(swap));
  } else {
    // No previous database: the checked copy simply takes the name.
    Status activated = hook_point("activate");
    if (activated && ::rename(work.c_str(), live.c_str()) != 0) activated = fail(paths::os_error_text(errno));
    if (!activated) {
      remove_set(work);
      return fail("E_IO: cannot activate restored database: " + activated.error());
    }
    sync_dir(vault_dir);
  }

  auto final_check = [&](std::string message) -> Status {
    if (!moved) return fail(std::move(message));
    return fail(rollback_restore(swap, std::move(message)));
  };
  if (auto r = hook_point("final_check"); !r)
    return final_check("E_IO: restored database failed final check: " + r.error());
  {
    auto conn = db::open_vault_db(live, db_key);
    if (!conn) return final_check("E_IO: restored database failed final check: " + conn.error().text());
    const std::string backup_name = paths::path_text(backup_path.filename());
    if (auto r = conn->execute(
            "INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details) "
            "VALUES (?1, 'restored', 'backup', ?2, ?2, ?3)",
            core::uuid_v4(), backup_name,
            "Restored from backup; previous database saved as " + paths::path_text(pre_restore.filename()));
        !r) {
      logging::error(kLogTarget, "Restore-Audit-Log fehlgeschlagen: {}", r.error());
    }
  }
  if (moved) {
    // The live file is whole from here on; the copy of the previous one
    // gets its hash and manifest now, while nothing waits on them.
    kill_point("manifest");
    describe_pre_restore(pre_restore);
    kill_point("finish");
    remove_marker(swap);
  }
  logging::info(kLogTarget, "Backup wiederhergestellt: {}", paths::path_text(backup_path));
  return {};
}

void finish_interrupted_restore(const fs::path& vault_dir) {
  const fs::path marker = marker_path(vault_dir);
  if (!exists_no_follow(marker)) return;
  auto state = read_marker(marker);
  if (!state) {
    logging::error(kLogTarget, "Restore-Marker unlesbar, nichts veraendert: {}", state.error());
    return;
  }
  const RestoreFiles files{vault_dir, vault_dir / "backups" / state->pre_restore};
  const fs::path live = files.live();
  const fs::path pre = files.pre_restore;
  struct stat live_st {
  }, pre_st{};
  const bool live_there = ::lstat(live.c_str(), &live_st) == 0;
  const bool pre_there = ::lstat(pre.c_str(), &pre_st) == 0;
  const bool same_file = live_there && pre_there && live_st.st_dev == pre_st.st_dev && live_st.st_ino == pre_st.st_ino;
  // The restored file took the name only when the previous one is kept under
  // its own: then the restore is finished, unless it was rolling back.
  const bool replaced = pre_there && live_there && !same_file;
  if (replaced && state->step != kStepRollingBack) {
    remove_set(files.work());
    if (!exists_no_follow(manifest_path_for(pre))) describe_pre_restore(pre);
    remove_marker(files);
    logging::warn(kLogTarget, "Unterbrochene Wiederherstellung abgeschlossen; vorherige Datenbank: {}",
                  paths::path_text(pre));
    return;
  }
  if (auto r = put_previous_back(files, same_file); !r) {
    logging::error(kLogTarget, "Unterbrochene Wiederherstellung: vorherige Datenbank liegt unter {} ({})",
                   paths::path_text(pre), r.error());
    return;
  }
  remove_set(files.work());
  remove_marker(files);
  logging::warn(kLogTarget, "Unterbrochene Wiederherstellung rueckgaengig gemacht: {}", paths::path_text(live));
}

void finish_interrupted_restores() {
  const fs::path data_dir = paths::resolve_data_dir();
  std::set<fs::path> dirs{data_dir};
  if (auto text = paths::read_text_file(data_dir / "vaults.json")) {
    if (auto vaults = load_vault_registry(*text)) {
      for (const auto& v : *vaults) dirs.insert(fs::path(v.path).parent_path());
    }
  }
  for (const auto& dir : dirs) finish_interrupted_restore(dir);
}

Result<Json> restore_backup(AppState& state, const std::string& file_name, const std::string& password, bool force) {
  if (file_name.find('/') != std::string::npos || file_name.find('\\') != std::string::npos ||
      file_name.find("..") != std::string::npos) {
    return fail("E_VALIDATION: invalid backup file name");
  }
  BRISEL_TRY(const fs::path vault_dir, backup_vault_dir(state));
  const fs::path backup_path = vault_dir / "backups" / file_name;
  struct stat st {};
  if (::lstat(backup_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("E_NOT_FOUND: backup file not found");

  BRISEL_TRY(const core::Key32 db_key, auth::verify_master_password(vault_dir, password));

  // From here until the files are in place no unlock may open them.
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);
  const fs::path live = vault_dir / "brisel.db";
  if (exists_no_follow(live)) {
    bool needs_2fa = false;
    if (auto conn = db::open_vault_db(live, db_key); !conn) {
      logging::warn(kLogTarget,
                    "Restore-Havarie-Pfad: Live-DB nicht lesbar ({}) \u2014 2FA-Gate uebersprungen; Passwort (via "
                    "Vault-Meta verifiziert) + Backup-Canary bleiben als Gates",
                    conn.error().text());
    } else {
      needs_2fa = restore_needs_2fa(*conn).value_or(false);
    }
    if (needs_2fa) {
      auto key = state.field_key.lock();
      if (!key || !(*key)->has_value()) return fail("2FA_REQUIRED: unlock with second factor before restoring");
    }
  }
  BRISEL_CHECK(close_vault_session(state));
  BRISEL_CHECK(restore_backup_body(vault_dir, backup_path, db_key, password, force));
  return Json(nullptr);
}

}  // namespace brisel::commands::backup
