#pragma once
// Small pieces every record module shares: typed column reads by name with
// the database layer's texts, the input members, the listing order, and
// sealing of secrets.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisel/core/decryptor.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::record_support {

inline constexpr std::string_view kNoRows = "Query returned no rows";

bool is_utf8(std::string_view text);

// Reads the columns of one result row by name. Text must be stored as valid
// UTF-8 text, integers as 32-bit signed integers, blobs as blobs; anything
// else (also a column missing from the result) is the column's type text.
class ColumnReader {
 public:
  explicit ColumnReader(const db::Statement& st) : st_(st) {}
  Result<std::string> text(std::string_view name) const;
  Result<Json> opt_text(std::string_view name) const;  // string or null
  // The same texts where the engine holds them, valid until the row moves on
  // (none for null), for a record written as its text.
  Result<std::string_view> text_view(std::string_view name) const;
  Result<std::optional<std::string_view>> opt_text_view(std::string_view name) const;
  Result<Json> opt_i32(std::string_view name) const;   // number or null
  // A stored INTEGER or REAL as a floating-point number, or null.
  Result<Json> opt_f64(std::string_view name) const;
  // Any stored INTEGER (NULL and the other types are the type text).
  Result<std::int64_t> i64(std::string_view name) const;
  Result<std::optional<std::vector<std::uint8_t>>> opt_blob(std::string_view name) const;
  // The same bytes where the engine holds them (db::Statement::column_blob_view),
  // for a value that is only read before the row moves on.
  Result<std::optional<std::span<const std::uint8_t>>> opt_blob_view(std::string_view name) const;
  // Whether opt_blob would answer a value (with its errors), without the copy.
  Result<bool> has_blob(std::string_view name) const;

 private:
  Result<int> index(std::string_view name) const;
  Result<std::string_view> text_at(int i, std::string_view name) const;
  const db::Statement& st_;
};

// An answer object whose members are appended in answer order. The names are
// distinct constants, so the look-up by name of an insert is skipped (a share
// of a long listing's time).
class AnswerMembers {
 public:
  explicit AnswerMembers(std::size_t count) { members().reserve(count); }
  void put(const char* name, Json value) { members().emplace_back(name, std::move(value)); }
  void put(std::string_view name, Json value) { members().emplace_back(std::string(name), std::move(value)); }
  Json take() { return std::move(json_); }

 private:
  Json::object_t& members() { return json_.get_ref<Json::object_t&>(); }
  Json json_ = Json::object();
};

// A member of an argument-reader record: the text, integer or number (an
// integer taken as its value), none for null.
std::optional<std::string> opt_text(const Json& input, const char* member);
std::optional<std::int64_t> opt_int(const Json& input, const char* member);
std::optional<double> opt_number(const Json& input, const char* member);

// The notes of a record that still has the legacy plain `notes` column
// beside `notes_encrypted`: the sealed notes when they open with `key` and
// are UTF-8, else the plain column (null when NULL). Notes that no longer
// open are no error; a column of the wrong type is.
Result<Json> notes_or_legacy(const ColumnReader& row, core::Decryptor& key);
// The same notes for a record written as its text: opened into `opened` (a
// buffer kept from row to row, wiped by its owner) or the plain column's
// text where the engine holds it.
Result<std::optional<std::string_view>> notes_view_or_legacy(const ColumnReader& row, core::Decryptor& key,
                                                             std::string& opened);

// The UTF-8 text `sealed` opens to, or none (does not open, not UTF-8).
std::optional<std::string> open_text(std::span<const std::uint8_t> sealed, core::Decryptor& key);

// Orders records read in storage order as "ORDER BY <first> ASC NULLS LAST,
// <second> ASC" would, by the text members of those names (byte order, as
// SQLite's BINARY collation; equal keys keep their read order). Listings
// sort here rather than in SQLite, whose sorter would first copy every whole
// row, sealed blobs included, into its sort records. `Descending` orders the
// first member "DESC NULLS LAST" (the second stays ascending).
enum class FirstOrder { Ascending, Descending };
void sort_records(Json& records, std::string_view first, std::string_view second,
                  FirstOrder order = FirstOrder::Ascending);
// That order on two records' key texts (a null first: the member is null).
bool record_before(const std::string* a_first, const std::string& a_second, const std::string* b_first,
                   const std::string& b_second, FirstOrder order = FirstOrder::Ascending);

// What the page does with a secret it asks for: show it or copy it. The plain
// audit entry of the access names it ("revealed" or "copied"), so the trail
// tells the two apart; the chained security event is the same for both.
enum class SecretUse { Copy, Reveal };
// The optional `purpose` argument: absent is a copy, else "copy" or "reveal".
Result<SecretUse> parse_secret_use(const std::optional<std::string>& purpose);
std::string secret_use_action(SecretUse use);

// The text sealed with the field key; none for none. The crypto error's own text.
Result<std::optional<std::vector<std::uint8_t>>> seal(const std::optional<std::string>& plain, const core::Key32& key);
// The value without its White_Space sealed with the field key; none for no or
// a blank value ("E_CRYPTO: contact encryption failed").
Result<std::optional<std::vector<std::uint8_t>>> encrypt_contact_field(const std::optional<std::string>& value,
                                                                       const core::Key32& field_key);

// The stored `classification` of the row with that id in one of the four
// classified tables (credentials, licenses, documents, infrastructure; a
// program constant, never input): its text, null for NULL; no row is
// kNoRows. An answer built from a record's input takes its column's default
// from here, so it carries what the listing will.
Result<Json> stored_classification(db::Connection& conn, std::string_view table, std::string_view id);

// "Feld '{label}' ist zu lang (max. 1 MB)" for the first text over 1,000,000 bytes.
Status check_field_lengths(const std::vector<std::pair<std::string_view, const std::optional<std::string>*>>& fields);

}  // namespace brisel::commands::record_support
