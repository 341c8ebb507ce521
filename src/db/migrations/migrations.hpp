#pragma once
// Schema migrations of the vault database.
//
// The schema version is MAX(version) of `_migrations` (0 when empty). Each
// pending step runs under its own savepoint "migration_vNNN" and commits
// together with its `_migrations` row, so a later failure never undoes it.
// Before an existing schema (version 1..8) is upgraded, the whole database is
// copied with VACUUM INTO (same key) to
//   <db folder>/backups/pre-migration-vNNN-<local %Y-%m-%d_%H-%M-%S>.brisel-backup
// unless SKIP_MIGRATION_BACKUP is set. After the steps an idempotent pass adds
// late columns, indexes and three tables on every open.
#include <optional>
#include <span>
#include <string_view>

#include "db/connection.hpp"
#include "db/db_error.hpp"

namespace brisel::db {

inline constexpr int kSchemaVersion = 9;

struct MigrationStep {
  int version;
  std::string_view name;
  DbStatus (*run)(Connection&);
};

// The nine steps, in order.
std::span<const MigrationStep> migration_steps();

DbStatus run_migrations(Connection& conn);

// Runs each ALTER in order; an error naming a duplicate column or a missing
// table counts as done, any other stops the list (Sqlite).
DbStatus add_column_if_missing(Connection& conn, std::span<const std::string_view> statements);

// The post-migration pass alone (also run by run_migrations).
DbStatus run_post_migration_pass(Connection& conn);

namespace testing {
// Test builds leave a vault at an older version: steps above the limit are
// not run (the pass still is). nullopt restores the full list.
void set_step_limit(std::optional<int> highest_version);
}  // namespace testing

}  // namespace brisel::db
