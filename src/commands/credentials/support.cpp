/*
 * Holds the conversions between database columns, JSON input and sealed bytes. ColumnReader finds
 * a column by name, checks its stored type and answers the value or an error text, with NULL
 * allowed only by the optional readers. The JSON readers are lenient instead: a member of the
 * wrong type counts as absent. The sealing functions pass a missing value through as none, so it
 * never reaches the encryption.
 */
#include "commands/credentials/support.hpp"

#include <limits>

#include <fmt/format.h>

#include "brisel/core/crypto.hpp"
#include "commands/credentials/credentials.hpp"
#include "commands/security/security_support.hpp"
#include "db/utf8.hpp"

namespace brisel::commands::credential_support {

bool is_utf8(std::string_view text) { return db::is_valid_utf8(text); }

Result<int> ColumnReader::index(std::string_view name) const {
  const int i = st_.column_index(name);
  if (i < 0) return fail(fmt::format("Invalid column name: {}", name));
  return i;
}

Result<std::string> ColumnReader::text(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  // NULL is refused here too, and the dereference below relies on this check having found text.
  if (st_.column_type(i) != db::ColumnType::Text) return fail(invalid_column(st_, i));
  std::string v = *st_.column_text(i);
  // SQLite does not verify the encoding of stored text, so a Text column can still hold other
  // bytes.
  if (!is_utf8(v)) return fail(fmt::format("Invalid UTF-8 at index: {}, name: {}", i, name));
  return v;
}

Result<Json> ColumnReader::opt_text(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  if (st_.column_type(i) == db::ColumnType::Null) return Json(nullptr);
  // NULL is already answered above, so what can still fail here is another type or invalid UTF-8.
  BRISEL_TRY(auto v, text(name));
  return Json(std::move(v));
}

Result<Json> ColumnReader::opt_i32(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  const auto t = st_.column_type(i);
  if (t == db::ColumnType::Null) return Json(nullptr);
  if (t != db::ColumnType::Integer) return fail(invalid_column(st_, i));
  const std::int64_t v = st_.column_int(i);
  // SQLite integers have 64 bits. A stored 2147483648 is one above the upper bound and is refused
  // with its value and index, not cut to 32 bits.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(fmt::format("Integer {} out of range at index {}", v, i));
  return Json(v);
}

Result<std::optional<std::vector<std::uint8_t>>> ColumnReader::opt_blob(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  const auto t = st_.column_type(i);
  if (t == db::ColumnType::Null) return std::optional<std::vector<std::uint8_t>>();
  if (t != db::ColumnType::Blob) return fail(invalid_column(st_, i));
  return std::optional<std::vector<std::uint8_t>>(st_.column_blob(i));
}

std::optional<std::string> opt_text(const Json& input, const char* member) {
  const auto it = input.find(member);
  // Absent, null and non-text members all give none, so a caller cannot tell them apart.
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> opt_int(const Json& input, const char* member) {
  const auto it = input.find(member);
  // A JSON number written as 5.0 is a float and therefore gives none, while 5 is taken.
  if (it == input.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

Result<std::optional<std::vector<std::uint8_t>>> seal(const std::optional<std::string>& plain,
                                                      const core::Key32& key) {
  // Only a missing value skips encryption; an empty text is present and goes on to be encrypted.
  if (!plain) return std::optional<std::vector<std::uint8_t>>();
  auto sealed = core::encrypt_bytes(core::bytes_of(*plain), key);
  if (!sealed) return fail(sealed.error().text());
  return std::optional<std::vector<std::uint8_t>>(std::move(*sealed));
}

Result<std::optional<std::vector<std::uint8_t>>> seal_otp_secret(const std::optional<std::string>& entered,
                                                                const core::Key32& key) {
  // Blank is sorted out before the normaliser, so clearing the field gives none and not an error.
  if (!entered || is_blank_otp_secret(*entered)) return std::optional<std::vector<std::uint8_t>>();
  BRISEL_TRY(auto normalized, normalize_otp_secret(*entered));
  return seal(normalized, key);
}

}  // namespace brisel::commands::credential_support
