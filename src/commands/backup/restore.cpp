// The restore: gates on the name, the password and the second factor, then a
// checked working copy that replaces brisel.db, with the previous database
// kept as a pre-restore backup and put back when the activation fails.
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
#include <system_error>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "commands/backup/backup.hpp"
#include "dates/clock.hpp"
#include "dates/rfc3339.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "fs/safe_file.hpp"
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

// The rename that leaves an existing target alone when asked to.
int rename_file(const fs::path& from, const fs::path& to, bool no_replace) {
  const int rc = no_replace ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)
                            : ::rename(from.c_str(), to.c_str());
  return rc == 0 ? 0 : errno;
}

// Moves a database and those of its companions that exist, as one: when any
// rename fails, the ones done are undone and the system's text is answered.
Status move_db_set(const fs::path& from, const fs::path& to, bool no_replace) {
  std::vector<std::string_view> moved;
  auto undo = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      ::rename(with_suffix(to, *it).c_str(), with_suffix(from, *it).c_str());
  };
  if (const int err = rename_file(from, to, no_replace); err != 0) return fail(paths::os_error_text(err));
  moved.push_back("");
  for (auto suffix : kCompanions) {
    const fs::path source = with_suffix(from, suffix);
    if (!exists_no_follow(source)) continue;
    if (const int err = rename_file(source, with_suffix(to, suffix), no_replace); err != 0) {
      undo();
      return fail(paths::os_error_text(err));
    }
    moved.push_back(suffix);
  }
  return {};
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

// Puts the previous database set back after a failed activation.
std::string rollback_restore(bool moved, const fs::path& live, const fs::path& pre_restore, std::string message) {
  if (!moved) return message;
  remove_set(live);
  if (auto r = move_db_set(pre_restore, live, false); !r) {
    return fmt::format("{} \u2014 ROLLBACK FAILED: previous database is at {} (error: {})", message,
                       paths::path_text(pre_restore), r.error());
  }
  remove_quietly(manifest_path_for(pre_restore));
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
  const fs::path pre_restore =
      folder / ("pre-restore-" + dates::local_file_stamp(dates::now()) + std::string(kBackupExtension));

  const bool moved = exists_no_follow(live);
  if (moved) {
    // Never over an existing file: a second restore in the same second must
    // not replace the previous pre-restore copy.
    if (auto r = move_db_set(live, pre_restore, true); !r)
      return fail("E_IO: cannot move current database aside: " + r.error());
    auto checksum = backup_file_sha256(pre_restore);
    Status written = checksum ? write_pre_restore_manifest(pre_restore, *checksum) : Status(fail(checksum.error()));
    if (!written) logging::warn(kLogTarget, "pre-restore-Manifest konnte nicht geschrieben werden: {}", written.error());
  }
  remove_companions(live);  // none may pair with the file activated now

  Status activated = hook_point("activate");
  if (activated && ::rename(work.c_str(), live.c_str()) != 0) activated = fail(paths::os_error_text(errno));
  if (!activated) {
    remove_set(work);
    return fail(rollback_restore(moved, live, pre_restore, "E_IO: cannot activate restored database: " + activated.error()));
  }
  sync_dir(vault_dir);

  if (auto r = hook_point("final_check"); !r)
    return fail(rollback_restore(moved, live, pre_restore, "E_IO: restored database failed final check: " + r.error()));
  {
    auto conn = db::open_vault_db(live, db_key);
    if (!conn)
      return fail(rollback_restore(moved, live, pre_restore,
                                   "E_IO: restored database failed final check: " + conn.error().text()));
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
  logging::info(kLogTarget, "Backup wiederhergestellt: {}", paths::path_text(backup_path));
  return {};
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
