#pragma once
// An open SQLCipher connection, its prepared statements and savepoint guards.
//
// Every value reaches SQL through a bound parameter; SQL text is always a
// constant of the program. Errors are the engine's own message text
// (sqlite3_errmsg), without a prefix: callers add theirs.
//
// A connection has no internal mutex (it is opened without one): its owner
// serialises all use, as AppState's db member does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace brisel::db {

class Connection;

enum class ColumnType { Integer, Float, Text, Blob, Null };

// One prepared statement; finalized on destruction. Parameters are 1-based.
// A failed bind is remembered and reported by the next step()/run().
class Statement {
 public:
  Statement(Statement&& o) noexcept
      : stmt_(o.stmt_), bind_error_(std::move(o.bind_error_)), names_(std::move(o.names_)) {
    o.stmt_ = nullptr;
  }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  Statement& bind(int index, const std::vector<std::uint8_t>& blob) {
    return bind(index, std::span<const std::uint8_t>(blob));
  }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds the arguments to ?1, ?2, … in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Status run();
  // Back to the start; bindings stay.
  void reset();

  int column_count() const;
  std::string column_name(int col) const;
  // -1 when the result has no column of that name.
  int column_index(std::string_view name) const;
  ColumnType column_type(int col) const;
  // Null for SQL NULL; other kinds are converted to text by the engine.
  std::optional<std::string> column_text(int col) const;
  std::int64_t column_int(int col) const;
  double column_double(int col) const;
  std::vector<std::uint8_t> column_blob(int col) const;
  // The column's bytes where the engine holds them, without a copy: valid
  // until the next step, reset or other read of this column. Empty for NULL
  // and for an empty value; text and numbers as column_blob gives them.
  std::span<const std::uint8_t> column_blob_view(int col) const;
  // The text where the engine holds it, valid as long as column_blob_view's
  // bytes; nullopt for SQL NULL.
  std::optional<std::string_view> column_text_view(int col) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void note_bind(int rc);
  std::string error_text() const;

  sqlite3_stmt* stmt_;
  std::optional<std::string> bind_error_;
  // The result's column names, read from the engine on the first look-up by
  // name: a listing looks up each of its columns on every row, and the
  // engine's own answer takes its connection's lock and a walk each time.
  mutable std::vector<std::string> names_;
};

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

  // Runs a batch of constant statements (no parameters), stopping at the first error.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds ?1.. and runs one statement.
  template <class... Args>
  Status execute(std::string_view sql, const Args&... args) {
    BRISEL_TRY(auto st, prepare(sql));
    st.bind_all(args...);
    return st.run();
  }
  // First column of the first row as an integer (nullopt without a row).
  template <class... Args>
  Result<std::optional<std::int64_t>> query_int(std::string_view sql, const Args&... args) {
    BRISEL_TRY(auto st, prepare(sql));
    st.bind_all(args...);
    BRISEL_TRY(bool row, st.step());
    if (!row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(st.column_int(0));
  }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Whether a transaction (or savepoint) is open.
  bool in_transaction() const;
  // The file of the main database ("" for an in-memory one).
  std::filesystem::path file_path() const;

 private:
  sqlite3* handle_ = nullptr;
};

// A named savepoint that is rolled back (and released) unless released by
// commit(). Names are program constants made of [A-Za-z0-9_].
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn, std::string name);
  Savepoint(Savepoint&& o) noexcept : conn_(o.conn_), name_(std::move(o.name_)), open_(o.open_) { o.open_ = false; }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();

  // RELEASE: commits when this is the outermost savepoint.
  Status commit();
  // ROLLBACK TO and RELEASE now; the first error is answered (both are tried).
  Status rollback();

 private:
  Savepoint(Connection& conn, std::string name) : conn_(&conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
  bool open_ = true;
};

// BEGIN … COMMIT, rolled back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_), open_(o.open_) { o.open_ = false; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
  bool open_ = true;
};

}  // namespace brisel::db
