/*
 * Turns result rows and input members into checked values, and seals, opens and orders what
 * records hold. A column read goes from name to index to type test to value, and the first step
 * that fails ends it with its own error text. The copying readers of text and blobs are built on
 * the view readers, so both accept and refuse the same columns. A sealed text that does not open
 * is answered as the plain column or as none, not as an error. No lock is taken here, so a caller
 * that passes a connection must already hold it.
 */
#include "commands/records/support.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/security/security_support.hpp"
#include "utf8.hpp"

namespace brisel::commands::record_support {

bool is_utf8(std::string_view text) { return is_valid_utf8(text); }

Result<int> ColumnReader::index(std::string_view name) const {
  const int i = st_.column_index(name);
  if (i < 0) return fail(fmt::format("Invalid column name: {}", name));
  return i;
}

// The copy outlives the row; the view that text_view answers does not.
Result<std::string> ColumnReader::text(std::string_view name) const {
  BRISEL_TRY(auto v, text_view(name));
  return std::string(v);
}

Result<std::string_view> ColumnReader::text_view(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  return text_at(i, name);
}

// The type is tested before the text is fetched, so a stored number is refused and not answered as
// its digits. `i` must come from index(), which has already turned a missing column into an error.
Result<std::string_view> ColumnReader::text_at(int i, std::string_view name) const {
  if (st_.column_type(i) != db::ColumnType::Text) return fail(invalid_column(st_, i));
  const std::string_view v = st_.column_text_view(i).value_or(std::string_view());
  if (!is_utf8(v)) return fail(fmt::format("Invalid UTF-8 at index: {}, name: {}", i, name));
  return v;
}

Result<Json> ColumnReader::opt_text(std::string_view name) const {
  BRISEL_TRY(auto v, opt_text_view(name));
  return v ? Json(std::string(*v)) : Json(nullptr);
}

Result<std::optional<std::string_view>> ColumnReader::opt_text_view(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  // NULL is answered before text_at runs, because text_at counts NULL as a wrong type.
  if (st_.column_type(i) == db::ColumnType::Null) return std::optional<std::string_view>();
  BRISEL_TRY(auto v, text_at(i, name));
  return std::optional<std::string_view>(v);
}

Result<Json> ColumnReader::opt_i32(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  const auto t = st_.column_type(i);
  if (t == db::ColumnType::Null) return Json(nullptr);
  if (t != db::ColumnType::Integer) return fail(invalid_column(st_, i));
  // Read at 64 bits and then compared, so a value such as 2147483648 is refused and not cut down
  // to a negative number.
  const std::int64_t v = st_.column_int(i);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(fmt::format("Integer {} out of range at index {}", v, i));
  return Json(v);
}

Result<Json> ColumnReader::opt_f64(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  const auto t = st_.column_type(i);
  if (t == db::ColumnType::Null) return Json(nullptr);
  if (t != db::ColumnType::Integer && t != db::ColumnType::Float) return fail(invalid_column(st_, i));
  return Json(st_.column_double(i));
}

Result<std::int64_t> ColumnReader::i64(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  if (st_.column_type(i) != db::ColumnType::Integer) return fail(invalid_column(st_, i));
  return st_.column_int(i);
}

Result<std::optional<std::vector<std::uint8_t>>> ColumnReader::opt_blob(std::string_view name) const {
  BRISEL_TRY(auto view, opt_blob_view(name));
  if (!view) return std::optional<std::vector<std::uint8_t>>();
  // Copies the bytes out of the engine's memory, so the vector stays valid after the statement
  // moves on.
  return std::optional<std::vector<std::uint8_t>>(std::in_place, view->begin(), view->end());
}

Result<std::optional<std::span<const std::uint8_t>>> ColumnReader::opt_blob_view(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  const auto t = st_.column_type(i);
  if (t == db::ColumnType::Null) return std::optional<std::span<const std::uint8_t>>();
  if (t != db::ColumnType::Blob) return fail(invalid_column(st_, i));
  return std::optional<std::span<const std::uint8_t>>(st_.column_blob_view(i));
}

Result<bool> ColumnReader::has_blob(std::string_view name) const {
  BRISEL_TRY(int i, index(name));
  const auto t = st_.column_type(i);
  if (t == db::ColumnType::Null) return false;
  if (t != db::ColumnType::Blob) return fail(invalid_column(st_, i));
  return true;
}

std::optional<std::string> opt_text(const Json& input, const char* member) {
  const auto it = input.find(member);
  // A missing member, a null and a member of another type all end as none; a caller that must tell
  // them apart has to look at `input` itself.
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> opt_int(const Json& input, const char* member) {
  const auto it = input.find(member);
  // A number written with a fraction part, such as 3.0, is no integer here and gives none, while
  // opt_number takes both 3 and 3.0.
  if (it == input.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<double> opt_number(const Json& input, const char* member) {
  const auto it = input.find(member);
  if (it == input.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

Result<Json> notes_or_legacy(const ColumnReader& row, core::Decryptor& key) {
  // The plain column is read even when the sealed notes will open, so a wrong type in either
  // column fails the row.
  BRISEL_TRY(Json plain, row.opt_text("notes"));
  BRISEL_TRY(auto sealed, row.opt_blob_view("notes_encrypted"));
  if (!sealed) return plain;
  auto text = open_text(*sealed, key);
  if (!text) return plain;
  return Json(std::move(*text));
}

Result<std::optional<std::string_view>> notes_view_or_legacy(const ColumnReader& row, core::Decryptor& key,
                                                             std::string& opened) {
  BRISEL_TRY(auto plain, row.opt_text_view("notes"));
  BRISEL_TRY(auto sealed, row.opt_blob_view("notes_encrypted"));
  // The tests run in this order because decrypt_into fills `opened` and the UTF-8 test then looks
  // at it. The view answered below points into that buffer, so it must be used before the next row
  // is opened into it.
  if (!sealed || !key.decrypt_into(*sealed, opened) || !is_utf8(opened)) return plain;
  return std::optional<std::string_view>(opened);
}

std::optional<std::string> open_text(std::span<const std::uint8_t> sealed, core::Decryptor& key) {
  std::string text;
  if (!key.decrypt_into(sealed, text)) return std::nullopt;
  if (!is_utf8(text)) {
    // The caller gets nothing back on this path and could not wipe the opened bytes itself, so
    // they are wiped before the string is freed.
    core::secure_zero(text.data(), text.size());
    return std::nullopt;
  }
  return text;
}

bool record_before(const std::string* a_first, const std::string& a_second, const std::string* b_first,
                   const std::string& b_second, FirstOrder order) {
  // With exactly one null, the record that has a text goes first in both orders: "a" against null
  // is true, null against "a" is false. Two nulls fall through to the second text. Equal keys
  // answer false both ways, which std::stable_sort requires of its comparison.
  if ((a_first == nullptr) != (b_first == nullptr)) return b_first == nullptr;
  if (a_first != nullptr && *a_first != *b_first) {
    return order == FirstOrder::Descending ? *b_first < *a_first : *a_first < *b_first;
  }
  return a_second < b_second;
}

void sort_records(Json& records, std::string_view first, std::string_view second, FirstOrder order) {
  struct Key {
    const std::string* first;  // null: the member is null (sorted last)
    const std::string* second;
    std::size_t index;
  };
  // Stands in for a second member that is missing or not a text, so the comparison can dereference
  // `second` without a null test.
  static const std::string kNone;
  auto text_of = [](const Json& record, std::string_view member) -> const std::string* {
    const auto it = record.find(member);
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto& list = records.get_ref<Json::array_t&>();
  // The keys point at strings inside the records, so no record may be moved or changed until the
  // sort is done. Sorting these small keys also moves each record just once, in the loop after it.
  std::vector<Key> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string* s = text_of(list[i], second);
    keys.push_back({text_of(list[i], first), s ? s : &kNone, i});
  }
  std::stable_sort(keys.begin(), keys.end(), [order](const Key& a, const Key& b) {
    return record_before(a.first, *a.second, b.first, *b.second, order);
  });
  Json::array_t sorted;
  sorted.reserve(list.size());
  for (const auto& k : keys) sorted.push_back(std::move(list[k.index]));
  list = std::move(sorted);
}

Result<std::optional<std::vector<std::uint8_t>>> seal(const std::optional<std::string>& plain,
                                                      const core::Key32& key) {
  // Only an absent text stays none; an empty one is sealed like any other and gives a blob.
  if (!plain) return std::optional<std::vector<std::uint8_t>>();
  auto sealed = core::encrypt_bytes(core::bytes_of(*plain), key);
  if (!sealed) return fail(sealed.error().text());
  return std::optional<std::vector<std::uint8_t>>(std::move(*sealed));
}

Result<std::optional<std::vector<std::uint8_t>>> encrypt_contact_field(const std::optional<std::string>& value,
                                                                       const core::Key32& field_key) {
  using Sealed = std::optional<std::vector<std::uint8_t>>;
  if (!value) return Sealed();
  // Unlike seal, this drops outer white space first, so "  030 12 " is sealed as "030 12" and a
  // value of blanks alone is stored as none.
  const std::string_view trimmed = core::trim_white_space(*value);
  if (trimmed.empty()) return Sealed();
  auto sealed = core::encrypt_bytes(core::bytes_of(trimmed), field_key);
  if (!sealed) return fail(std::string("E_CRYPTO: contact encryption failed"));
  return Sealed(std::move(*sealed));
}

Status check_field_lengths(const std::vector<std::pair<std::string_view, const std::optional<std::string>*>>& fields) {
  // The limit counts bytes, not characters: 1,000,000 bytes pass, while 500,001 letters "ä" at two
  // bytes each are refused. Each pointer must refer to a live optional; one without a value
  // passes.
  for (const auto& [label, value] : fields)
    if (*value && (*value)->size() > 1'000'000) return fail(fmt::format("Feld '{}' ist zu lang (max. 1 MB)", label));
  return {};
}

Result<Json> stored_classification(db::Connection& conn, std::string_view table, std::string_view id) {
  // A table name cannot be bound as a parameter, so it becomes part of the statement's text; the
  // id is bound.
  BRISEL_TRY(auto st, conn.prepare(fmt::format("SELECT classification FROM {} WHERE id = ?1", table)));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string(kNoRows));
  return ColumnReader(st).opt_text("classification");
}

Result<SecretUse> parse_secret_use(const std::optional<std::string>& purpose) {
  // Both words are compared exactly, so "Copy" or an empty text is an error and does not fall back
  // to the default.
  if (!purpose || *purpose == "copy") return SecretUse::Copy;
  if (*purpose == "reveal") return SecretUse::Reveal;
  return fail(std::string("E_VALIDATION: purpose must be \"reveal\" or \"copy\""));
}

std::string secret_use_action(SecretUse use) { return use == SecretUse::Reveal ? "revealed" : "copied"; }

}  // namespace brisel::commands::record_support
