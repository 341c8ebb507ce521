#pragma once
// Strictly typed reading of one result row, for list answers that leave out a
// row they cannot read instead of failing as a whole. A column read as text
// must hold text (an integer is not taken as its digits), an integer column an
// integer in range, a real column a number; the optional forms also take
// NULL. The first column that does not fit marks the row bad; later reads
// answer empty values, and the caller checks ok() once at the end.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"

namespace brisel::db {

class TypedRow {
 public:
  explicit TypedRow(const Statement& st) : st_(st) {}

  bool ok() const { return ok_; }

  std::string text(int col) {
    if (!ok_ || st_.column_type(col) != ColumnType::Text) return bad(std::string());
    return *st_.column_text(col);
  }
  std::optional<std::string> opt_text(int col) {
    if (ok_ && st_.column_type(col) == ColumnType::Null) return std::nullopt;
    return text(col);
  }
  // The same texts where the engine holds them, without a copy: valid until
  // the statement steps or resets (the column is never read in another form).
  std::string_view text_view(int col) {
    if (!ok_ || st_.column_type(col) != ColumnType::Text) return bad(std::string_view());
    return st_.column_text_view(col).value_or(std::string_view());
  }
  std::optional<std::string_view> opt_text_view(int col) {
    if (ok_ && st_.column_type(col) == ColumnType::Null) return std::nullopt;
    return text_view(col);
  }
  std::optional<std::int32_t> opt_i32(int col) {
    if (!ok_) return std::nullopt;
    const auto type = st_.column_type(col);
    if (type == ColumnType::Null) return std::nullopt;
    if (type != ColumnType::Integer) return bad(std::optional<std::int32_t>());
    const std::int64_t v = st_.column_int(col);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      return bad(std::optional<std::int32_t>());
    return static_cast<std::int32_t>(v);
  }
  std::int32_t i32(int col) {
    auto v = opt_i32(col);
    if (!v) return bad(0);
    return *v;
  }
  // A wide integer: any stored INTEGER, NULL marks the row bad.
  std::int64_t i64(int col) {
    if (!ok_ || st_.column_type(col) != ColumnType::Integer) return bad(std::int64_t{0});
    return st_.column_int(col);
  }
  // Raw bytes of a BLOB column (a sealed value); NULL is none, any other
  // stored kind marks the row bad.
  std::optional<std::vector<std::uint8_t>> opt_blob(int col) {
    if (!ok_) return std::nullopt;
    const auto type = st_.column_type(col);
    if (type == ColumnType::Null) return std::nullopt;
    if (type != ColumnType::Blob) return bad(std::optional<std::vector<std::uint8_t>>());
    return st_.column_blob(col);
  }
  std::optional<double> opt_f64(int col) {
    if (!ok_) return std::nullopt;
    const auto type = st_.column_type(col);
    if (type == ColumnType::Null) return std::nullopt;
    if (type != ColumnType::Integer && type != ColumnType::Float) return bad(std::optional<double>());
    return st_.column_double(col);
  }

 private:
  template <class T>
  T bad(T v) {
    ok_ = false;
    return v;
  }

  const Statement& st_;
  bool ok_ = true;
};

// Steps a prepared statement whose parameters the caller bound and hands each
// row to `each` (as the statement, positioned on the row). A step that fails
// ends the rows silently with those read so far: list answers show what can be
// read rather than nothing.
template <class F>
void for_each_row(Statement& st, F&& each) {
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    each(static_cast<const Statement&>(st));
  }
}

// The same, each row handed to `each` as a TypedRow.
template <class F>
void for_each_typed_row(Statement& st, F&& each) {
  for_each_row(st, [&](const Statement& row) {
    TypedRow r(row);
    each(r);
  });
}

// Prepares `sql` (no parameters) and steps it as above. A statement that
// cannot be prepared is the error (the engine's text).
template <class F>
Status for_each_typed_row(Connection& conn, std::string_view sql, F&& each) {
  BRISEL_TRY(auto st, conn.prepare(sql));
  for_each_typed_row(st, std::forward<F>(each));
  return {};
}
}  // namespace brisel::db
