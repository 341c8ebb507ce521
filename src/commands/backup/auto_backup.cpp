// The automatic backup with its two retention rules, and the backup list.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "commands/audit/audit_writer.hpp"
#include "commands/auth/session.hpp"
#include "commands/backup/backup.hpp"
#include "dates/clock.hpp"
#include "dates/rfc3339.hpp"
#include "db/vault_reader.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands::backup {
namespace {

constexpr std::chrono::seconds kAutoBackupInterval{86'400};
constexpr std::size_t kAutoBackupsKept = 10;
constexpr std::chrono::seconds kAutoBackupMaxAge{2'592'000};
constexpr std::string_view kAutoReason = "auto";

struct FolderEntry {
  std::string name;
  fs::path path;
  dates::TimePoint modified;
  std::uint64_t size = 0;
  bool regular = false;
};

dates::TimePoint mtime_of(const struct stat& st) {
  return dates::TimePoint{std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec}};
}

// The folder's entries in listing order; nullopt when it cannot be listed.
// An entry whose metadata cannot be read keeps the epoch as its time.
std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<FolderEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    FolderEntry e;
    e.path = it->path();
    e.name = paths::path_text(e.path.filename());
    struct stat st {};
    if (::stat(e.path.c_str(), &st) == 0) {
      e.modified = mtime_of(st);
      e.size = static_cast<std::uint64_t>(st.st_size);
      e.regular = S_ISREG(st.st_mode);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The part after the last dot, unless that dot is the first character.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); }

std::optional<nlohmann::json> read_json(const fs::path& file) {
  auto text = paths::read_text_file(file);
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const std::string* text_member(const nlohmann::json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_auto_manifest(const nlohmann::json& j) {
  const auto* reason = text_member(j, "reason");
  return reason && *reason == kAutoReason;
}

bool is_plain_file_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// Keeps the newest kAutoBackupsKept automatic backups by their manifests' times.
void keep_newest_auto_backups(const fs::path& folder) {
  auto entries = list_folder(folder);
  if (!entries) return;
  struct Candidate {
    fs::path manifest;
    dates::TimePoint modified;
  };
  std::vector<Candidate> autos;
  for (const auto& e : *entries) {
    if (extension_of(e.name) != "json" || e.name.find("manifest") == std::string::npos) continue;
    auto manifest = read_json(e.path);
    if (!manifest || !is_auto_manifest(*manifest)) continue;
    autos.push_back({e.path, e.modified});
  }
  std::stable_sort(autos.begin(), autos.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
  for (std::size_t i = 0; autos.size() - i > kAutoBackupsKept; ++i) {
    const fs::path& manifest_path = autos[i].manifest;
    if (auto manifest = read_json(manifest_path)) {
      const auto* db_file = text_member(*manifest, "db_file");
      if (db_file && is_plain_file_name(*db_file)) {
        std::error_code ec;
        if (!fs::remove(manifest_path.parent_path() / *db_file, ec) || ec)
          logging::warn(kLogTarget, "Backup-Datei loeschen fehlgeschlagen: {}",
                        paths::os_error_text(ec ? ec.value() : ENOENT));
      }
    }
    std::error_code ec;
    if (!fs::remove(manifest_path, ec) || ec)
      logging::warn(kLogTarget, "Backup-Manifest loeschen fehlgeschlagen: {}",
                    paths::os_error_text(ec ? ec.value() : ENOENT));
  }
}

// Whether the day's backup is due in the vault of `conn`.
bool auto_backup_due(db::Connection& conn, const fs::path& folder) {
  std::optional<dates::TimePoint> last;
  if (auto st = conn.prepare("SELECT value FROM settings WHERE key = 'last_auto_backup'"); st) {
    if (auto row = st->step(); row && *row) {
      if (auto text = st->column_text(0)) last = dates::parse_rfc3339(*text);
    }
  }
  if (last) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(dates::now() - *last);
    if (elapsed < kAutoBackupInterval) return false;
  }
  // A backup made in this very second (the first run's, a Ctrl+B) holds the
  // file name the automatic one would take: the vault is backed up as of
  // now, and the automatic backup follows at the next check.
  std::error_code ec;
  return !fs::exists(folder / backup_file_name(dates::now()), ec);
}

Status store_auto_backup_time(db::Connection& conn) {
  return conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('last_auto_backup', ?1)",
                      dates::rfc3339_utc(dates::now()));
}

// The automatic backup comes with the first screen after an unlock, when a
// person is already asking for records: it copies from the vault's read
// connection, so the vault connection stays free for the commands, and takes
// the vault only for a moment at the end, to name the file and note the time.
// A vault closed (locked, switched, restored) while it runs interrupts the
// copy; closed at any step before the file is named, the part is removed and
// nothing is counted. Answered only once the backup is done, as before.
Result<BackupFileInfo> back_up_beside_commands(AppState& state, const std::shared_ptr<db::VaultReader>& reader,
                                               const fs::path& folder) {
  BRISEL_TRY(const BackupPart part, next_backup_part(folder));
  std::optional<Status> copied = reader->read([&](db::Connection& c) -> Status {
    auto_backup_point("copying");
    // The read connection writes nothing; VACUUM INTO writes only the part.
    BRISEL_CHECK(c.exec("PRAGMA query_only = OFF"));
    Status written = write_verified_part(c, part);
    if (auto r = c.exec("PRAGMA query_only = ON"); !r && written) written = fail(r.error());
    return written;
  });
  if (!copied) {
    // No read connection could be opened: the copy holds the vault, as every
    // backup did before the read connection.
    BRISEL_TRY(auto db, lock_vault_db(state));
    if (db::vault_reader_of(db.conn) != reader) {
      remove_backup_part(part);
      return fail(std::string(kDbNotOpen));
    }
    copied = write_verified_part(db.conn, part);
  }
  if (!*copied) {
    remove_backup_part(part);
    return fail(copied->error());
  }
  BRISEL_TRY(const std::string checksum, checksum_part(part));
  auto_backup_point("publishing");
  auto db = lock_vault_db(state);
  if (!db || db::vault_reader_of(db->conn) != reader) {
    remove_backup_part(part);
    return fail(db ? std::string(kDbNotOpen) : db.error());
  }
  BRISEL_TRY(auto info, publish_backup_part(part, checksum, kAutoReason));
  BRISEL_CHECK(store_auto_backup_time(db->conn));
  return info;
}

}  // namespace

void prune_expired_auto_backups(const fs::path& folder) {
  const dates::TimePoint now = dates::now();
  const dates::TimePoint epoch{};
  const dates::TimePoint cutoff = now - epoch < kAutoBackupMaxAge ? epoch : now - kAutoBackupMaxAge;
  auto entries = list_folder(folder);
  if (!entries) return;

  std::set<std::string> auto_stems;
  for (const auto& e : *entries) {
    if (!ends_with(e.name, kManifestSuffix)) continue;
    auto manifest = read_json(e.path);
    if (manifest && is_auto_manifest(*manifest)) auto_stems.insert(e.name.substr(0, e.name.size() - kManifestSuffix.size()));
  }
  static_assert(kManifestSuffix.size() == kBackupExtension.size());
  for (const auto& e : *entries) {
    if (!ends_with(e.name, kManifestSuffix) && !ends_with(e.name, kBackupExtension)) continue;
    if (!auto_stems.contains(e.name.substr(0, e.name.size() - kManifestSuffix.size()))) continue;
    struct stat st {};
    if (::stat(e.path.c_str(), &st) != 0 || !(mtime_of(st) < cutoff)) continue;
    std::error_code ec;
    if (fs::remove(e.path, ec) && !ec) {
      logging::info(kLogTarget, "Abgelaufenes Backup geloescht: {}", paths::path_text(e.path));
    } else {
      logging::warn(kLogTarget, "Altes Backup konnte nicht geloescht werden: {} \u2013 {}", paths::path_text(e.path),
                    paths::os_error_text(ec ? ec.value() : ENOENT));
    }
  }
}

Result<Json> check_auto_backup(AppState& state) {
  std::lock_guard<std::mutex> run(state.backup_run);
  BackupFileInfo info;
  fs::path folder;
  std::shared_ptr<db::VaultReader> reader;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    folder = db.conn.file_path().parent_path() / "backups";
    if (!auto_backup_due(db.conn, folder)) return Json(false);
    reader = db::vault_reader_of(db.conn);
    if (!reader) {
      BRISEL_TRY(info, create_backup_file(db.conn, folder, kAutoReason));
      BRISEL_CHECK(store_auto_backup_time(db.conn));
    }
  }
  if (reader) {
    BRISEL_TRY(info, back_up_beside_commands(state, reader, folder));
  }
  const std::string name = paths::path_text(fs::path(info.path).filename());
  if (auto r = write_audit_entry(state.db, "created", "backup", name, name, "Reason: auto"); !r)
    logging::error(kLogTarget, "CRITICAL: Auto-backup audit logging failed: {}", r.error());
  keep_newest_auto_backups(folder);
  prune_expired_auto_backups(folder);
  logging::info(kLogTarget, "Auto-Backup erstellt: {} ({} bytes)", name, info.size_bytes);
  return Json(true);
}

Result<fs::path> backup_vault_dir(AppState& state) {
  BRISEL_TRY(auto dir, open_vault_dir(state));
  return dir ? *dir : paths::resolve_data_dir();
}

Json list_backups(AppState& state) {
  Json out = Json::array();
  auto vault_dir = backup_vault_dir(state);
  if (!vault_dir) return out;
  auto entries = list_folder(*vault_dir / "backups");
  if (!entries) return out;

  for (const auto& e : *entries) {
    if (!e.regular || extension_of(e.name) != kBackupExtension.substr(1)) continue;
    Json entry = Json::object();
    entry["file_name"] = e.name;
    entry["size_bytes"] = e.size;
    const auto manifest = read_json(manifest_path_for(e.path));
    const nlohmann::json none;
    const nlohmann::json& m = manifest ? *manifest : none;
    const auto* created = text_member(m, "created_at");
    entry["created_at"] = created ? *created : dates::rfc3339_utc(e.modified);
    const auto* reason = text_member(m, "reason");
    entry["reason"] = reason ? *reason : "unknown";
    const auto* version = text_member(m, "app_version");
    entry["app_version"] = version ? *version : "";
    const auto* checksum = text_member(m, "checksum_sha256");
    entry["checksum_sha256"] = checksum ? Json(*checksum) : Json(nullptr);
    const auto verified = m.is_object() ? m.find("verified") : m.end();
    entry["verified"] = verified != m.end() && verified->is_boolean() && verified->get<bool>();
    out.push_back(std::move(entry));
  }
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["created_at"].get_ref<const std::string&>() > b["created_at"].get_ref<const std::string&>();
  });
  return out;
}

}  // namespace brisel::commands::backup
