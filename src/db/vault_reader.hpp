#pragma once
// The read-only sibling of an open vault connection, for the reads the shell
// repeats in the background (the calendar and the insights every minute):
// they answer from it on a thread of their own while the commands keep the
// vault connection, so no reveal, save or list waits behind them. The day's
// automatic backup copies the vault from it for the same reason
// (commands/backup/auto_backup.cpp): VACUUM INTO with query_only off for the
// copy, the file itself still opened read-only; a poll that comes meanwhile
// waits for the copy, the commands do not.
//
// Every vault connection that open_vault_db or create_vault_db hands out
// carries one. It holds a copy of the database key only until its connection
// is opened (first use), keyed and set up like the vault connection, opened
// read-only with query_only on. It goes with the vault connection: closing
// (or replacing) that connection first closes the reader, interrupting a read
// that runs and waiting for it, and wipes the key. A read that was running
// when it closed is not answered; every later read answers "E_AUTH: database
// not open".
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "result.hpp"

namespace brisel::db {

class VaultReader {
 public:
  VaultReader(std::filesystem::path path, const core::Key32& key) : path_(std::move(path)), key_(key) {}
  ~VaultReader() { close(); }
  VaultReader(const VaultReader&) = delete;
  VaultReader& operator=(const VaultReader&) = delete;

  // Runs `body` on the read connection, one read at a time. Nullopt when the
  // read connection cannot be opened (logged): the caller reads on the vault
  // connection instead. kDbNotOpen once closed.
  std::optional<Status> read(const std::function<Status(Connection&)>& body);
  // Closes the read connection and wipes the key; waits for a running read.
  void close();

 private:
  std::mutex use_mu_;     // held for a whole read, and to close
  std::mutex handle_mu_;  // guards handle_ for sqlite3_interrupt from close()
  std::atomic<bool> closing_ = false;
  sqlite3* handle_ = nullptr;
  std::filesystem::path path_;
  std::optional<core::Key32> key_;
  std::optional<Connection> conn_;
};

// Attaches a reader of `path` to `conn` (a vault connection just opened with `key`).
Status attach_vault_reader(Connection& conn, const std::filesystem::path& path, const core::Key32& key);
// The reader `conn` carries, or null (a connection not opened as a vault).
std::shared_ptr<VaultReader> vault_reader_of(const Connection& conn);
// Closes the reader `conn` carries, if any; the connection's destructor calls it.
void close_vault_reader(sqlite3* handle);

// The read connection itself: the file read-only, keyed like the vault
// connection, the same cipher and connection settings, query_only on.
Result<Connection> open_read_connection(const std::filesystem::path& path, const core::Key32& key);

}  // namespace brisel::db
