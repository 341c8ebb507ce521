#pragma once
// Opening and creating a vault database (`brisel.db`): SQLCipher with a raw
// 32-byte key, the connection settings, the key check and the migrations.
// A connection handed out here always carries the full current schema.
#include <filesystem>
#include <functional>

#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "db/db_error.hpp"

namespace brisel::db {

// An existing database file. Missing file: "Datenbank-Datei fehlt: … — bitte
// ein Backup wiederherstellen" (nothing is created); wrong key or no database:
// WrongPassword; a file without a first page, or one the engine cannot read:
// "Datenbank beschädigt: …".
DbResult<Connection> open_vault_db(const std::filesystem::path& path, const core::Key32& key);
// The same, handing the connection to `keyed` as soon as the key is applied,
// before the integrity check (which reads every page) and the migrations: for
// reads that start work able to run meanwhile. What `keyed` reads may still
// change in the migrations, and a wrong key or a damaged file fails there.
DbResult<Connection> open_vault_db(const std::filesystem::path& path, const core::Key32& key,
                                   const std::function<void(Connection&)>& keyed);
// A new database file (parent folders are created).
DbResult<Connection> create_vault_db(const std::filesystem::path& path, const core::Key32& key);

}  // namespace brisel::db
