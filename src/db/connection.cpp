/*
 * Wraps SQLite's C calls in owning types: a Connection closes its handle, a Statement finalizes
 * its own, and a move empties the source so that one owner is left. A query goes from prepare()
 * through bind() and step() to the column readers. Bind errors wait in the statement until the
 * next step, which lets binds be chained without checks. Error texts live in the connection and
 * are copied out before another call on it can replace them.
 */
#include "db/connection.hpp"

#include <sqlite3.h>

#include "db/vault_reader.hpp"

namespace brisel::db {

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
  // A self-move would otherwise finalize the very statement that is kept.
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    bind_error_ = std::move(o.bind_error_);
    names_ = std::move(o.names_);
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

std::string Statement::error_text() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_)); }

void Statement::note_bind(int rc) {
  // The first failure stays: a later one does not overwrite it, and reset() does not clear it.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_text();
}

Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the caller's text may be gone
  // by the time of step().
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // A zero-length blob is still a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  // An empty span may carry a null pointer, which SQLite would bind as NULL; any valid address
  // with length 0 keeps it a blob.
  const void* data = blob.empty() ? &kEmpty : blob.data();
  note_bind(sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_) return fail(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_text());
}

Status Statement::run() {
  for (;;) {
    // A statement that returns rows is complete only at SQLITE_DONE, so the rows are stepped over
    // rather than stopping at the first.
    BRISEL_TRY(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

int Statement::column_index(std::string_view name) const {
  // A statement prepared again after a schema change may answer other
  // columns; their number tells.
  const int n = column_count();
  if (names_.size() != static_cast<std::size_t>(n)) {
    names_.clear();
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names_.push_back(column_name(i));
  }
  // With two columns of the same name the leftmost is answered.
  for (int i = 0; i < n; ++i)
    if (names_[static_cast<std::size_t>(i)] == name) return i;
  return -1;
}

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::optional<std::string> Statement::column_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  // The text is fetched before its length: the fetch may convert the value, and
  // sqlite3_column_bytes then counts the converted UTF-8 bytes.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

std::int64_t Statement::column_int(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::vector<std::uint8_t> Statement::column_blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  // SQLite answers a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty; column_type() tells them apart.
  if (!p || n <= 0) return {};
  return std::vector<std::uint8_t>(p, p + n);
}

std::span<const std::uint8_t> Statement::column_blob_view(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return {p, static_cast<std::size_t>(n)};
}

std::optional<std::string_view> Statement::column_text_view(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return std::string_view();
  return std::string_view(p, static_cast<std::size_t>(n));
}

// ---- Connection ----

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // As in the destructor, the reader belonging to the old handle is closed first, while handle_
    // still names it.
    close_vault_reader(handle_);
    // The v2 close defers the real closing until the last statement is finalized, so a Statement
    // that outlives its Connection can still be destroyed.
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  // The read-only sibling goes first: nothing reads the vault once it is
  // closed, and the vault connection stays the last one, which folds the
  // write-ahead log back into the file as before.
  close_vault_reader(handle_);
  if (handle_) sqlite3_close_v2(handle_);
}

std::string Connection::last_error() const { return handle_ ? sqlite3_errmsg(handle_) : "no connection"; }

Status Connection::exec(std::string_view sql) {
  const std::string text(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  // The message is copied before sqlite3_free releases it; SQLite may leave it null, and then the
  // connection's own text stands in.
  std::string err = msg ? msg : last_error();
  sqlite3_free(msg);
  return fail(std::move(err));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // No tail pointer is asked for, so only the first statement of sql is compiled; batches go
  // through exec().
  const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(last_error());
  }
  // Blank or comment-only SQL compiles without an error to a null statement; it is refused here so
  // that a prepared Statement has something to step.
  if (!stmt) return fail("empty statement");
  return Statement(stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(handle_); }

// SQLite turns autocommit off from BEGIN, or an outermost SAVEPOINT, until the matching end.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

std::filesystem::path Connection::file_path() const {
  const char* f = sqlite3_db_filename(handle_, "main");
  return f ? std::filesystem::path(f) : std::filesystem::path();
}

}  // namespace brisel::db
