/*
 * Trims the open vault's database and reports its size and record counts. The clean-up deletes in
 * several steps and compacts last, so that the space the deletions freed is given back. Both
 * commands hold the vault lock while they work on the connection, and their counts go through a
 * helper that turns a failed query into 0.
 */
#include "commands/core/maintenance.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/trash/trash.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

// Shared by the count and the deletion, so the number reported fits the rows removed. It starts
// with a space because it is appended to "SELECT COUNT(*) AS cnt" and to "DELETE".
constexpr std::string_view kOldAuditFilter =
    " FROM audit_log WHERE created_at < datetime('now', '-365 days') AND event_hash IS NULL";

// A version goes when at least 50 versions of the same entity are strictly
// newer; rows sharing a version number never count as newer than each other.
// (The count runs on idx_entity_versions_lookup; a RANK() window form
// measured slower.)
constexpr std::string_view kPruneVersions =
    "DELETE FROM entity_versions WHERE id IN (SELECT ev.id FROM entity_versions ev WHERE"
    " (SELECT COUNT(*) FROM entity_versions ev2 WHERE ev2.entity_type = ev.entity_type"
    " AND ev2.entity_id = ev.entity_id AND ev2.version > ev.version) >= 50)";

// A failed query and a NULL result both give 0, so a count that cannot be had does not end the
// command.
std::int64_t count_or_zero(db::Connection& conn, std::string_view sql) {
  auto n = conn.query_int(sql);
  return n && *n ? **n : 0;
}

}  // namespace

std::string fragmentation_hint(std::uint64_t size_bytes) {
  if (size_bytes <= 10'000'000) return "Optimal";
  if (size_bytes <= 50'000'000) return "Guter Zustand";
  return "Aufr\u00e4umen empfohlen";
}

Result<Json> vacuum_database(AppState& state) {
  // The field key is for purging the trash. It is fetched before the vault is locked, so without
  // it nothing is deleted.
  BRISEL_TRY(auto field_key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  db::Connection& conn = db.conn;

  BRISEL_TRY(auto trash_removed, purge_expired_trash(conn, field_key));
  // Must run before the deletion, after which the filter would match nothing.
  const std::int64_t audit_removed = count_or_zero(conn, std::string("SELECT COUNT(*) AS cnt").append(kOldAuditFilter));
  BRISEL_CHECK(conn.exec(std::string("DELETE").append(kOldAuditFilter)));
  BRISEL_CHECK(conn.exec(kPruneVersions));
  // SQLite refuses VACUUM inside a transaction, so this function must not wrap its steps in a
  // savepoint. A step that fails therefore leaves the deletions of the steps before it in place.
  BRISEL_CHECK(conn.exec("VACUUM"));
  // Pruned versions are not part of the message; it counts only trash and audit entries.
  return Json(fmt::format("Aufger\u00e4umt: {} Papierkorb, {} Audit-Eintr\u00e4ge entfernt. Datenbank optimiert.",
                          trash_removed, audit_removed));
}

Result<Json> get_db_stats(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  db::Connection& conn = db.conn;
  // One statement adds up all seven tables, so if it fails the whole total is 0, not just one
  // table's share.
  const std::int64_t total = count_or_zero(
      conn,
      "SELECT (SELECT COUNT(*) FROM tenants) + (SELECT COUNT(*) FROM credentials) + (SELECT COUNT(*) FROM licenses)"
      " + (SELECT COUNT(*) FROM contracts) + (SELECT COUNT(*) FROM infrastructure)"
      " + (SELECT COUNT(*) FROM documents) + (SELECT COUNT(*) FROM time_entries) AS cnt");
  const std::int64_t trash = count_or_zero(conn, "SELECT COUNT(*) AS cnt FROM trash");
  const std::int64_t audit = count_or_zero(conn, "SELECT COUNT(*) AS cnt FROM audit_log");
  // The open vault's own file (a vault in a vault- folder included).
  std::uint64_t size = 0;
  // Stays 0 when the connection has no file path or stat fails, and the hint is then "Optimal".
  // Only the database file itself is measured, not any journal beside it.
  struct stat sb {};
  if (const auto path = conn.file_path(); !path.empty() && ::stat(path.c_str(), &sb) == 0)
    size = static_cast<std::uint64_t>(sb.st_size);
  Json out = Json::object();
  out["size_bytes"] = size;
  out["total_entries"] = total;
  out["trash_entries"] = trash;
  out["audit_entries"] = audit;
  out["fragmentation_hint"] = fragmentation_hint(size);
  return out;
}

void register_maintenance_commands(dispatch::Registry& r) {
  r.sync("vacuum_database", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return vacuum_database(ctx.app);
  });
  r.sync("get_db_stats", [](dispatch::Context& ctx, const dispatch::ArgReader&) -> Result<Json> {
    return get_db_stats(ctx.app);
  });
}

}  // namespace brisel::commands
