#pragma once
// An open SQLCipher connection. Owns the handle; closes it on destruction.
#include <string>

struct sqlite3;

namespace brisel::db {

class Connection {
 public:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  sqlite3* handle() const { return handle_; }
  // The database library's text of the last error on this connection.
  std::string last_error() const;

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace brisel::db
