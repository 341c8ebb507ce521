/*
 * Brings a vault's schema up to date when it is opened. run_migrations reads the reached version,
 * copies the database if an existing schema has steps to run, runs those steps in order and ends
 * with the repeatable pass. Both the pass and add_column_if_missing compare their statements with
 * a snapshot of the schema and run only what seems to be missing; if the snapshot could not be
 * read completely, they run the statements and rely on tolerated errors.
 */
#include "db/migrations/migrations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "db/migrations/steps.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::db {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::db::migrations";

// Steps run in array order and the highest recorded version marks the progress, so versions must
// ascend. A new step goes at the end with the next number; one added under an already reached
// version would be skipped on existing vaults.
constexpr MigrationStep kSteps[] = {
    {1, "initial_schema", steps::initial_schema},
    {2, "tenant_extended", steps::tenant_extended},
    {3, "tickets_and_timers", steps::tickets_and_timers},
    {4, "iso_compliance", steps::iso_compliance},
    {5, "kb_and_otp", steps::kb_and_otp},
    {6, "external_api_credentials", steps::external_api_credentials},
    {7, "invoicing", steps::invoicing},
    {8, "rmm_sync_jobs", steps::rmm_sync_jobs},
    {9, "invoice_sync_state", steps::invoice_sync_state},
};
// Checks the count only, not the numbering.
static_assert(sizeof(kSteps) / sizeof(kSteps[0]) == kSchemaVersion);

std::atomic<int> g_step_limit{kSchemaVersion};

constexpr std::string_view kMigrationsTable =
    "CREATE TABLE IF NOT EXISTS _migrations (\n"
    "    version INTEGER PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    applied_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Set (any value, also empty) unless its bytes are not valid UTF-8.
bool skip_backup_requested() {
  const char* v = std::getenv("SKIP_MIGRATION_BACKUP");
  return v != nullptr && is_valid_utf8(v);
}

std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

// The n-th blank-separated word of a statement (0-based), or "".
std::string_view word_at(std::string_view s, int n) {
  // Only the space character separates words, so a tab or line break stays inside a word. The
  // result is a view into the statement.
  std::size_t pos = 0;
  for (int i = 0;; ++i) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    // The last word has no space after it; find then gives npos, which is cut back to the length
    // of the text.
    const std::size_t end = std::min(s.find(' ', pos), s.size());
    if (i == n) return s.substr(pos, end - pos);
    if (end >= s.size()) return {};
    pos = end;
  }
}

// Both are views into the parsed statement and must not outlive it.
struct AddColumnTarget {
  std::string_view table;
  std::string_view column;
};

// "ALTER TABLE <table> ADD COLUMN <column> …"
std::optional<AddColumnTarget> parse_add_column(std::string_view stmt) {
  // Keywords are matched in upper case only; a statement written differently yields no target and
  // is simply run. "ALTER TABLE tenants ADD COLUMN zip TEXT" gives tenants and zip.
  if (word_at(stmt, 0) != "ALTER" || word_at(stmt, 1) != "TABLE" || word_at(stmt, 3) != "ADD" ||
      word_at(stmt, 4) != "COLUMN")
    return std::nullopt;
  const auto table = word_at(stmt, 2);
  const auto column = word_at(stmt, 5);
  if (table.empty() || column.empty()) return std::nullopt;
  return AddColumnTarget{table, column};
}

std::string column_key(std::string_view table, std::string_view column) {
  return std::string(table) + '.' + std::string(column);
}

// Names of the schema's objects and the columns of its tables, read once.
struct SchemaSnapshot {
  // Set only once both queries have been read to their end. The sets of an invalid snapshot may be
  // incomplete, so callers must check this before trusting a lookup.
  bool valid = false;
  // Every name in sqlite_master, indexes included; the index loop of the pass looks here.
  std::set<std::string> objects;
  std::set<std::string> tables;
  std::set<std::string> columns;  // "table.column"
  bool has_table(std::string_view t) const { return tables.count(std::string(t)) > 0; }
  bool has_column(std::string_view t, std::string_view c) const { return columns.count(column_key(t, c)) > 0; }
};

SchemaSnapshot read_schema(Connection& conn) {
  SchemaSnapshot s;
  {
    auto st = conn.prepare("SELECT type, name FROM sqlite_master");
    if (!st) return s;
    for (;;) {
      auto row = st->step();
      if (!row) return s;
      if (!*row) break;
      const auto name = st->column_text(1).value_or("");
      s.objects.insert(name);
      if (st->column_text(0).value_or("") == "table") s.tables.insert(name);
    }
  }
  auto st = conn.prepare(
      "SELECT m.name, p.name FROM sqlite_master AS m, pragma_table_info(m.name) AS p WHERE m.type = 'table'");
  if (!st) return s;
  for (;;) {
    auto row = st->step();
    if (!row) return s;
    if (!*row) break;
    s.columns.insert(column_key(st->column_text(0).value_or(""), st->column_text(1).value_or("")));
  }
  s.valid = true;
  return s;
}

// Version 7 gives migration_v007.
std::string savepoint_name(int version) { return fmt::format("migration_v{:03}", version); }

// The reason on failure (the caller wraps it).
Status write_pre_migration_backup(Connection& conn, int version) {
  std::string file;
  {
    BRISEL_TRY(auto st, conn.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'"));
    BRISEL_TRY(bool row, st.step());
    if (row) file = st.column_text(0).value_or("");
  }  // VACUUM refuses to run while a statement is active
  const std::filesystem::path db_path(file);
  // A database without a file, such as one in memory, reports an empty path and cannot be backed
  // up.
  if (file.empty() || !db_path.has_parent_path()) return fail("DB-Pfad ohne Verzeichnis");
  const auto folder = db_path.parent_path() / "backups";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(paths::os_error_text(ec.value()));
  const auto target =
      folder / fmt::format("pre-migration-v{:03}-{}.brisel-backup", version, local_time_stamp());
  // VACUUM cannot run inside a transaction, so the backup has to come before any step opens its
  // savepoint.
  BRISEL_CHECK(conn.execute("VACUUM INTO ?1", target.string()));
  struct stat sb {};
  if (::stat(target.c_str(), &sb) != 0 || sb.st_size == 0) {
    // The error code is ignored here, because the failed backup is what the caller has to hear
    // about.
    std::filesystem::remove(target, ec);
    return fail("Backup-Datei ist leer");
  }
  logging::info(kLogTarget, "Pre-Migration-Backup erstellt (v{:03}, {} Bytes): {}", version,
                static_cast<long long>(sb.st_size), paths::path_text(target));
  return {};
}

DbStatus run_step(Connection& conn, const MigrationStep& step) {
  logging::info(kLogTarget, "Migration {} ausfuehren: {}", step.version, step.name);
  const std::string sp = savepoint_name(step.version);
  auto guard = Savepoint::begin(conn, sp);
  if (!guard) return tl::unexpected(DbError::sqlite(guard.error()));
  if (auto r = step.run(conn); !r) {
    logging::error(kLogTarget, "Migration v{:03} fehlgeschlagen: {} \u2014 ROLLBACK", step.version, r.error().text());
    return r;  // the guard discards the step entirely
  }
  // Recorded inside the savepoint: a step whose row cannot be written is rolled back too, so it is
  // not left applied but unrecorded.
  if (auto r = conn.execute("INSERT INTO _migrations (version, name) VALUES (?1, ?2)", step.version, step.name); !r)
    return tl::unexpected(DbError::sqlite(r.error()));
  if (auto r = guard->commit(); !r) return tl::unexpected(DbError::sqlite(r.error()));
  return {};
}

}  // namespace

std::span<const MigrationStep> migration_steps() { return kSteps; }

namespace steps {

DbStatus batch(Connection& conn, std::string_view sql) {
  if (auto r = conn.exec(sql); !r) return tl::unexpected(DbError::sqlite(r.error()));
  return {};
}

// Recognises the case by SQLite's message text. Unlike add_column_if_missing, a missing table is
// an error here, because a numbered step expects its tables to exist.
DbStatus add_column_tolerating_duplicate(Connection& conn, std::string_view statement) {
  auto r = conn.exec(statement);
  if (!r && !contains(r.error(), "duplicate column")) return tl::unexpected(DbError::sqlite(r.error()));
  return {};
}

}  // namespace steps

DbStatus add_column_if_missing(Connection& conn, std::span<const std::string_view> statements) {
  // A statement whose column exists or whose table is missing would fail
  // with one of the tolerated errors; it is not run at all. That keeps the
  // pass cheap on every open (each prepare costs locked memory).
  SchemaSnapshot schema = read_schema(conn);
  for (auto stmt : statements) {
    const auto target = parse_add_column(stmt);
    if (schema.valid && target) {
      // A missing table is skipped without an error; its columns have to come with its own
      // definition.
      if (!schema.has_table(target->table) || schema.has_column(target->table, target->column)) continue;
    }
    auto r = conn.exec(stmt);
    if (!r && !contains(r.error(), "duplicate column") && !contains(r.error(), "no such table"))
      return tl::unexpected(DbError::sqlite(r.error()));
    // Keeps the snapshot current, so a column listed twice is added once and its second statement
    // is skipped.
    if (r && target) schema.columns.insert(column_key(target->table, target->column));
  }
  return {};
}

// The order matters. Columns come before indexes because some indexes name columns added here,
// such as invoice_id of time_entries and chain_seq of audit_log.
DbStatus run_post_migration_pass(Connection& conn) {
  // Taken once for the whole pass. Adding columns changes neither table nor index names, so it
  // still holds for the checks further down.
  SchemaSnapshot schema = read_schema(conn);
  if (!(schema.valid && schema.has_table("settings"))) {
    if (auto r = conn.exec(steps::kSettingsFallback); !r) return tl::unexpected(DbError::sqlite(r.error()));
  }
  if (auto r = add_column_if_missing(conn, steps::safe_columns()); !r) return r;
  for (auto stmt : steps::pass_indexes()) {
    // CREATE INDEX IF NOT EXISTS <name> …: an existing index is a no-op.
    if (auto name = word_at(stmt, 5); schema.valid && !name.empty() && schema.objects.count(std::string(name))) continue;
    auto r = conn.exec(stmt);
    // An index that cannot be created does not stop the vault from opening: a missing table is
    // expected and passes silently, other errors are logged.
    if (!r && !contains(r.error(), "no such table")) logging::warn(kLogTarget, "Index creation warning: {}", r.error());
  }
  // One missing table is enough to run the whole batch; IF NOT EXISTS leaves the others untouched.
  if (!(schema.valid && schema.has_table("infra_connections") && schema.has_table("risk_assessments") &&
        schema.has_table("backup_solutions"))) {
    if (auto r = conn.exec(steps::kLateTables); !r) return tl::unexpected(DbError::sqlite(r.error()));
  }
  return {};
}

DbStatus run_migrations(Connection& conn) {
  if (auto r = conn.exec(kMigrationsTable); !r) return tl::unexpected(DbError::sqlite(r.error()));

  int current = 0;
  // COALESCE turns the NULL that MAX gives for an empty table into 0, the version of a new vault.
  if (auto v = conn.query_int("SELECT COALESCE(MAX(version), 0) FROM _migrations"); v && *v)
    current = static_cast<int>(**v);

  const int limit = g_step_limit.load();
  // Version 0 has nothing worth copying, and at the limit no step would run. At version 4 with the
  // full limit of 9 this is true: the backup is named v004 and steps 5 to 9 follow.
  const bool pending = current >= 1 && current < kSchemaVersion && current < limit;
  if (pending && !skip_backup_requested()) {
    // Without its backup the upgrade does not start; no step has run at this point.
    if (auto r = write_pre_migration_backup(conn, current); !r)
      return tl::unexpected(
          DbError::backup_failed("Migration abgebrochen, Datenbank unveraendert \u2014 " + r.error()));
  }

  for (const auto& step : kSteps) {
    if (step.version <= current || step.version > limit) continue;
    // The first failure ends the run before the pass. The next open resumes after the last
    // recorded version.
    if (auto r = run_step(conn, step); !r) return r;
  }
  return run_post_migration_pass(conn);
}

namespace testing {
// The limit applies to the whole process and stays until it is set again. A limit of 0 runs no
// step at all.
void set_step_limit(std::optional<int> highest_version) { g_step_limit = highest_version.value_or(kSchemaVersion); }
}  // namespace testing

}  // namespace brisel::db
