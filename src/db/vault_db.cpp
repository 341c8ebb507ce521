#include "db/vault_db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "brisel/core/codec.hpp"
#include "db/fold_function.hpp"
#include "db/migrations/migrations.hpp"
#include "db/vault_reader.hpp"
#include "db/wal_checkpoint.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::db {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::db";

// A pragma as one statement, its value a single-quoted SQL literal.
std::string pragma_text(std::string_view name, std::string_view value) {
  std::string s = "PRAGMA ";
  s += name;
  s += "='";
  for (char c : value) {
    s += c;
    if (c == '\'') s += '\'';
  }
  s += '\'';
  return s;
}

// A full disk or a failing device is said as what it is: a user told the
// vault is damaged may restore an old backup over a good one. Nullopt for
// every other failure.
std::optional<DbError> storage_failure(Connection& conn, const std::string& engine_text) {
  const int code = sqlite3_extended_errcode(conn.handle());
  const int os_errno = sqlite3_system_errno(conn.handle());
  const std::string text = os_errno != 0 ? engine_text + ": " + paths::os_error_text(os_errno) : engine_text;
  if ((code & 0xff) == SQLITE_FULL || os_errno == ENOSPC || os_errno == EDQUOT)
    return DbError::message("Kein Speicherplatz frei: " + text);
  if ((code & 0xff) == SQLITE_IOERR) return DbError::io(text);
  return std::nullopt;
}

DbError engine_failure(Connection& conn, const std::string& engine_text) {
  if (auto storage = storage_failure(conn, engine_text)) return *storage;
  return DbError::sqlite(engine_text);
}

// Damage is said only when the engine read the file and found it bad.
DbError damage_or_storage(Connection& conn, const std::string& engine_text) {
  if (auto storage = storage_failure(conn, engine_text)) return *storage;
  return DbError::message("Datenbank besch\u00e4digt: " + engine_text);
}

DbStatus set_pragma(Connection& conn, std::string_view name, std::string_view value) {
  if (auto r = conn.exec(pragma_text(name, value)); !r) return tl::unexpected(engine_failure(conn, r.error()));
  return {};
}

// PRAGMA key='x''<64 lower-case hex>''': the engine's raw-key form, so no key
// derivation runs inside the engine. The texts are wiped after use.
DbStatus apply_key(Connection& conn, const core::Key32& key) {
  std::string hex = core::hex_encode(key.span());
  std::string key_text = "x'" + hex + "'";
  std::string stmt = pragma_text("key", key_text);
  auto r = conn.exec(stmt);
  core::secure_zero(hex.data(), hex.size());
  core::secure_zero(key_text.data(), key_text.size());
  core::secure_zero(stmt.data(), stmt.size());
  if (!r) return tl::unexpected(DbError::sqlite(r.error()));
  return {};
}

DbResult<Connection> open_connection(const std::filesystem::path& path,
                                     int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                 SQLITE_OPEN_NOMUTEX) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  Connection conn(handle);  // closes the handle on every path
  if (rc != SQLITE_OK) {
    std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    return tl::unexpected(DbError::sqlite(std::move(text)));
  }
  return conn;
}

// Key, memory security, temp store and secure delete: common to open and create.
DbStatus apply_cipher_settings(Connection& conn, const core::Key32& key) {
  if (auto r = apply_key(conn, key); !r) return r;
  if (auto r = conn.exec(pragma_text("cipher_memory_security", "ON")); !r)
    logging::warn(kLogTarget, "cipher_memory_security aktivieren fehlgeschlagen: {}", r.error());
  if (auto r = set_pragma(conn, "temp_store", "MEMORY"); !r) return r;
  return set_pragma(conn, "secure_delete", "ON");
}

// What a reading connection shares with the vault connection: the wait for
// a lock and the search's fold.
DbStatus apply_read_settings(Connection& conn) {
  if (auto r = set_pragma(conn, "busy_timeout", "5000"); !r) return r;
  // The search's fold stays registered for the connection's life: registering
  // per search would cost every keystroke a registration, and the engine
  // refuses to replace a function while a statement of the connection runs.
  if (auto r = register_fold_function(conn); !r) return tl::unexpected(engine_failure(conn, r.error()));
  return {};
}

DbStatus apply_connection_settings(Connection& conn) {
  if (auto r = set_pragma(conn, "foreign_keys", "ON"); !r) return r;
  if (auto r = set_pragma(conn, "journal_mode", "WAL"); !r) return r;
  if (auto r = set_pragma(conn, "synchronous", "FULL"); !r) return r;
  // The log is copied back after a command's answer, not inside its commit.
  if (auto r = defer_wal_checkpoints(conn); !r) return tl::unexpected(DbError::sqlite(r.error()));
  // 64 MiB of pages rather than the engine's 2 MB: a search or a long list
  // then finds the pages it read last time instead of reading and
  // decrypting them again. Freed pages are still wiped (memory security);
  // the cache only grows as far as pages are read.
  if (auto r = set_pragma(conn, "cache_size", "-65536"); !r) return r;
  return apply_read_settings(conn);
}

// The vault connection carries its read-only sibling from the start.
DbResult<Connection> with_reader(Connection conn, const std::filesystem::path& path, const core::Key32& key) {
  if (auto r = attach_vault_reader(conn, path, key); !r) return tl::unexpected(DbError::sqlite(r.error()));
  return conn;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// cipher_integrity_check reads and authenticates every page; it answers no
// row for a sound file. Whatever it says, the first page must decrypt: the
// probe decides between a wrong key and damage.
DbStatus check_key_and_integrity(Connection& conn) {
  enum class Outcome { Ok, Failed, Unavailable } outcome = Outcome::Failed;
  if (auto st = conn.prepare("PRAGMA cipher_integrity_check"); !st) {
    logging::error(kLogTarget, "cipher_integrity_check query error: {}", st.error());
  } else if (auto row = st->step(); !row) {
    logging::error(kLogTarget, "cipher_integrity_check query error: {}", row.error());
  } else if (!*row) {
    logging::debug(kLogTarget, "cipher_integrity_check returned no rows, falling back to sqlite_master check");
    outcome = Outcome::Unavailable;
  } else if (st->column_text(0).value_or("") == "ok") {
    outcome = Outcome::Ok;
  }

  if (outcome != Outcome::Ok) {
    if (auto probe = conn.query_int("SELECT count(*) FROM sqlite_master"); !probe) {
      const std::string text = lower(probe.error());
      if (text.find("not a database") != std::string::npos || text.find("encrypt") != std::string::npos)
        return tl::unexpected(DbError::wrong_password());
      return tl::unexpected(damage_or_storage(conn, probe.error()));
    }
    if (outcome == Outcome::Failed)
      logging::warn(kLogTarget,
                    "cipher_integrity_check fehlgeschlagen, aber sqlite_master lesbar \u2014 m\u00f6gliche DB-Korruption");
  }

  // An empty file reads as an empty database; it must never silently become
  // a new, empty vault.
  auto pages = conn.query_int("PRAGMA page_count");
  if (!pages) return tl::unexpected(damage_or_storage(conn, pages.error()));
  if (!*pages || **pages == 0)
    return tl::unexpected(
        DbError::message("Datenbank besch\u00e4digt: die Datei enth\u00e4lt keine g\u00fcltige erste Seite"));
  return {};
}

}  // namespace

DbResult<Connection> open_vault_db(const std::filesystem::path& path, const core::Key32& key) {
  return open_vault_db(path, key, [](Connection&) {});
}

DbResult<Connection> open_vault_db(const std::filesystem::path& path, const core::Key32& key,
                                   const std::function<void(Connection&)>& keyed) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0)
    return tl::unexpected(DbError::message("Datenbank-Datei fehlt: " + paths::path_text(path) +
                                           " \u2014 bitte ein Backup wiederherstellen"));
  auto conn = open_connection(path);
  if (!conn) return conn;
  if (auto r = apply_cipher_settings(*conn, key); !r) return tl::unexpected(r.error());
  keyed(*conn);
  if (auto r = check_key_and_integrity(*conn); !r) return tl::unexpected(r.error());
  if (auto r = apply_connection_settings(*conn); !r) return tl::unexpected(r.error());
  if (auto r = run_migrations(*conn); !r) return tl::unexpected(r.error());
  return with_reader(std::move(*conn), path, key);
}

DbResult<Connection> create_vault_db(const std::filesystem::path& path, const core::Key32& key) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return tl::unexpected(DbError::io(paths::os_error_text(ec.value())));
  }
  auto conn = open_connection(path);
  if (!conn) return conn;
  if (auto r = apply_cipher_settings(*conn, key); !r) return tl::unexpected(r.error());
  if (auto r = apply_connection_settings(*conn); !r) return tl::unexpected(r.error());
  if (auto r = run_migrations(*conn); !r) return tl::unexpected(r.error());
  return with_reader(std::move(*conn), path, key);
}

Result<Connection> open_read_connection(const std::filesystem::path& path, const core::Key32& key) {
  auto conn = open_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(conn.error().text());
  if (auto r = apply_cipher_settings(*conn, key); !r) return fail(r.error().text());
  if (auto r = apply_read_settings(*conn); !r) return fail(r.error().text());
  if (auto r = set_pragma(*conn, "query_only", "ON"); !r) return fail(r.error().text());
  // The key is proved by the first page, as the vault connection's was.
  if (auto probe = conn->query_int("SELECT count(*) FROM sqlite_master"); !probe) return fail(probe.error());
  return std::move(*conn);
}

}  // namespace brisel::db
