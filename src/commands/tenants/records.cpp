// The tenant record: the shared reader, the two read commands and the
// helpers every tenant write uses.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "brisel/core/crypto.hpp"
#include "brisel/core/decryptor.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/tenant_select.hpp"
#include "commands/tenants/tenants.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

// The type's number indexes kNames, so the array must keep the order of the db::ColumnType values.
// For a text value in the favourite column the message reads "Invalid column type Text at index:
// 8, name: is_favorite (expected Integer)".
std::string column_error(const db::Statement& row, int col, std::string_view wanted) {
  static constexpr std::string_view kNames[] = {"Integer", "Real", "Text", "Blob", "Null"};
  return fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                     kNames[static_cast<int>(row.column_type(col))], col, row.column_name(col), wanted);
}

// The strict readers fail the whole row on a wrong type, and here NULL counts as wrong too. The
// type is checked before the value is dereferenced, because column_text gives an optional.
Result<std::string> strict_text(const db::Statement& row, int col) {
  if (row.column_type(col) != db::ColumnType::Text) return fail(column_error(row, col, "Text"));
  return *row.column_text(col);
}

// NULL becomes JSON null, while a number or blob is an error rather than a silent null.
Result<Json> opt_text(const db::Statement& row, int col) {
  const auto t = row.column_type(col);
  if (t == db::ColumnType::Null) return Json(nullptr);
  if (t != db::ColumnType::Text) return fail(column_error(row, col, "Text or Null"));
  return Json(*row.column_text(col));
}

// The tolerant readers turn a value of the wrong type into null, so one odd value in such a column
// does not cost the caller the tenant.
Json tolerant_text(const db::Statement& row, int col) {
  if (row.column_type(col) != db::ColumnType::Text) return nullptr;
  return *row.column_text(col);
}

// The value is read as 64 bits and checked before the cast: 2147483648 gives null instead of
// wrapping to a negative number.
Json tolerant_i32(const db::Statement& row, int col) {
  if (row.column_type(col) != db::ColumnType::Integer) return nullptr;
  const auto v = row.column_int(col);
  if (v < INT32_MIN || v > INT32_MAX) return nullptr;
  return static_cast<std::int32_t>(v);
}

// SQLite types values rather than columns, so a rate of 19 may be stored as Integer; it is
// accepted and read as 19.0.
Json tolerant_f64(const db::Statement& row, int col) {
  const auto t = row.column_type(col);
  if (t != db::ColumnType::Float && t != db::ColumnType::Integer) return nullptr;
  return row.column_double(col);
}

// The decrypted UTF-8 text of an encrypted column, or none.
std::optional<std::string> decrypt_column(const db::Statement& row, int col, core::Decryptor& key) {
  if (row.column_type(col) != db::ColumnType::Blob) return std::nullopt;
  return record_support::open_text(row.column_blob_view(col), key);
}

// The sealed value wins. The plain column is used when the sealed one holds no blob or its blob
// does not open, so a failed decryption shows up as the old value or null, not as an error.
Json contact_value(const db::Statement& row, int enc_col, int plain_col, core::Decryptor& key) {
  if (auto text = decrypt_column(row, enc_col, key)) return std::move(*text);
  return tolerant_text(row, plain_col);
}

// The code point starting at s[i] and its length (1 for an invalid byte).
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<std::uint8_t>(s[i]);
  // The high bits of the lead byte give the length: 0xC3 matches 110xxxxx and gives 2. A stray
  // continuation byte such as 0x84 matches no pattern and gives 1.
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // A sequence cut off by the end of the text is handed back as a single byte, which keeps the
  // loop below inside the view.
  if (i + len > s.size()) return {c, 1};
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds six bits: C3 84 gives 0x03, then (0x03 << 6) | 0x04 = 0xC4, the letter
  // Ä.
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  return {cp, len};
}


}  // namespace

std::string lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = decode_at(s, i);
    // A real one-byte character is below 0x80, so length 1 with a higher value can only be
    // decode_at's mark for an invalid byte. Encoding it as a code point would turn one byte into
    // two.
    if (len == 1 && cp >= 0x80) {  // not UTF-8: keep the byte
      out += s[i];
      i += 1;
      continue;
    }
    i += len;
    // In Latin-1, Greek and the main Cyrillic block the small letter lies 0x20 above the capital
    // (0xC4 to 0xE4), and for U+0400 to U+040F it lies 0x50 above. The multiplication sign 0xD7
    // and the unassigned 0x3A2 sit inside these ranges and must stay as they are.
    if (cp >= 'A' && cp <= 'Z') cp += 0x20;
    else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
             (cp >= 0x410 && cp <= 0x42F))
      cp += (cp >= 0x410 ? 0x20 : 0x20);
    else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;
    else if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x138 && cp != 0x149 && cp != 0x178) {
      // Latin Extended-A alternates upper/lower in pairs (with a shift after U+0138).
      const bool odd_pairs = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
      // U+0100 is even and becomes U+0101, whereas U+0139 is odd and becomes U+013A. Small letters
      // have the other parity and pass unchanged.
      if (odd_pairs ? (cp % 2 == 1) : (cp % 2 == 0)) cp += 1;
    } else if (cp == 0x178) cp = 0xFF;
    append_utf8(out, cp);
  }
  return out;
}

namespace {

// The row's three sealed values (notes, e-mail, phone) are opened with the
// list's one decryptor.
Result<Json> read_tenant_row(const db::Statement& row, core::Decryptor& key) {
  using namespace tenant_select;
  Json notes;
  {
    // The plain notes are read with the strict reader even when a sealed value will replace them,
    // so a wrong type there fails the row. The contact columns below use the tolerant reader
    // instead.
    BRISEL_TRY(auto plain, opt_text(row, kNotes));
    const auto t = row.column_type(kNotesEncrypted);
    // Only NULL or a blob may stand here. A blob that does not open is no error; the plain notes
    // are shown in its place.
    if (t != db::ColumnType::Null && t != db::ColumnType::Blob) return fail(column_error(row, kNotesEncrypted, "Blob"));
    auto text = decrypt_column(row, kNotesEncrypted, key);
    notes = text ? Json(std::move(*text)) : std::move(plain);
  }
  Json email = contact_value(row, kContactEmailEncrypted, kContactEmail, key);
  Json phone = contact_value(row, kContactPhoneEncrypted, kContactPhone, key);

  BRISEL_TRY(auto id, strict_text(row, kId));
  BRISEL_TRY(auto name, strict_text(row, kName));
  BRISEL_TRY(auto color, opt_text(row, kColor));
  BRISEL_TRY(auto contact_name, opt_text(row, kContactName));
  Json rate;
  {
    const auto t = row.column_type(kDefaultHourlyRate);
    if (t == db::ColumnType::Float || t == db::ColumnType::Integer) rate = row.column_double(kDefaultHourlyRate);
    else if (t != db::ColumnType::Null) return fail(column_error(row, kDefaultHourlyRate, "Real"));
  }
  // The flag is needed as a number by the sort in get_tenants, so NULL is refused here along with
  // the other types.
  if (row.column_type(kIsFavorite) != db::ColumnType::Integer) return fail(column_error(row, kIsFavorite, "Integer"));
  const auto fav = row.column_int(kIsFavorite);
  if (fav < INT32_MIN || fav > INT32_MAX)
    return fail(fmt::format("Integral value out of range at index {}: {}", kIsFavorite, fav));
  BRISEL_TRY(auto created_at, strict_text(row, kCreatedAt));
  BRISEL_TRY(auto updated_at, strict_text(row, kUpdatedAt));
  // The values are addressed by position further down: plain[i] holds the column plain_cols[i], so
  // plain[6] is the deputy and plain[8] the custom fields. Reordering plain_cols means renumbering
  // the calls to add.
  Json plain[9];
  const int plain_cols[9] = {kCustomerNumber, kAddress, kCity,          kZip,         kCountry,
                             kWebsite,        kContactDeputy, kOpeningHours, kCustomFields};
  for (int i = 0; i < 9; ++i) {
    BRISEL_TRY(auto v, opt_text(row, plain_cols[i]));
    plain[i] = std::move(v);
  }
  // Members are appended in answer order (no look-up per member: the list is read in bulk).
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  // The 29 selected columns make 26 members, since the three sealed columns merge into notes,
  // contact_email and contact_phone. Appending does not look for an existing key, so the names
  // must stay distinct.
  members.reserve(26);
  auto add = [&members](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
  add("id", std::move(id));
  add("name", std::move(name));
  add("color", std::move(color));
  add("customer_number", std::move(plain[0]));
  add("address", std::move(plain[1]));
  add("city", std::move(plain[2]));
  add("zip", std::move(plain[3]));
  add("country", std::move(plain[4]));
  add("website", std::move(plain[5]));
  add("contact_name", std::move(contact_name));
  add("contact_deputy", std::move(plain[6]));
  add("contact_email", std::move(email));
  add("contact_phone", std::move(phone));
  add("opening_hours", std::move(plain[7]));
  add("sla_response_hours", tolerant_i32(row, kSlaResponseHours));
  add("sla_resolve_hours", tolerant_i32(row, kSlaResolveHours));
  add("default_hourly_rate", std::move(rate));
  add("vat_rate", tolerant_f64(row, kVatRate));
  add("vat_number", tolerant_text(row, kVatNumber));
  add("payment_terms", tolerant_text(row, kPaymentTerms));
  add("notes", std::move(notes));
  add("custom_fields", std::move(plain[8]));
  add("logo_path", tolerant_text(row, kLogoPath));
  add("is_favorite", fav != 0);
  add("created_at", std::move(created_at));
  add("updated_at", std::move(updated_at));
  return out;
}

}  // namespace

// For a single row: the decryptor is built here and dropped afterwards. A loop over many rows uses
// the overload above with one shared decryptor.
Result<Json> read_tenant_row(const db::Statement& row, const core::Key32& field_key) {
  core::Decryptor key(field_key);
  return read_tenant_row(row, key);
}

Result<Json> get_tenants(AppState& state) {
  auto key = require_field_key_typed(state);
  if (!key) return fail(key.error().text());
  BRISEL_TRY(auto db, lock_vault_db(state));
  // Sorted here rather than by SQLite: its sorter would copy every whole row
  // (blobs included) into sort records first, which costs more than the read.
  BRISEL_TRY(auto st, db.conn.prepare(tenant_select::kSql));
  // The sort keys are kept beside the finished object, so comparing two tenants needs no look-up
  // in their JSON.
  struct Entry {
    std::int64_t favorite;
    std::string name;
    Json tenant;
  };
  std::vector<Entry> entries;
  entries.reserve(256);
  // The statement and the decryptor are declared after the lock and so are destroyed before it is
  // released.
  core::Decryptor decryptor(*key);
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;  // a failing step ends the list
    // A row that cannot be read is left out and the others are still listed; load_tenant reports
    // the same failure as an error.
    if (auto t = read_tenant_row(st, decryptor)) {
      const std::int64_t fav = st.column_int(tenant_select::kIsFavorite);
      entries.push_back({fav, st.column_text(tenant_select::kName).value_or(""), std::move(*t)});
    }
  }
  // Favourites first, then names in byte order (SQLite's BINARY collation).
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The stored number is compared, not just its truth. Within one group "Zeta" comes before
    // "alpha" because 'Z' is 0x5A and 'a' is 0x61, and equal names keep the order they were read
    // in.
    if (a.favorite != b.favorite) return a.favorite > b.favorite;
    return a.name < b.name;
  });
  Json out = Json::array();
  auto& list = out.get_ref<Json::array_t&>();
  list.reserve(entries.size());
  for (auto& e : entries) list.push_back(std::move(e.tenant));
  return out;
}

Result<Json> load_tenant(const std::string& id, AppState& state) {
  auto key = require_field_key_typed(state);
  if (!key) return fail(key.error().text());
  BRISEL_TRY(auto db, lock_vault_db(state));
  // This works because kSql ends right after its FROM clause. The id is bound, not written into
  // the text.
  BRISEL_TRY(auto st, db.conn.prepare(fmt::format("{} WHERE id = ?1", tenant_select::kSql)));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  return read_tenant_row(st, *key);
}

}  // namespace brisel::commands
