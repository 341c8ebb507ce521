/*
 * Builds the field key from the master password and a stored salt, and decides whether a key
 * belongs to the open vault. Salt and canary are rows of the settings table, so the functions
 * share state only through the connection. Whoever unlocks a vault needs the salt first, then the
 * derived key, then verify_field_key. That check trusts an existing canary; without one it tests
 * the key on stored encrypted data and writes the canary only if nothing contradicts the key.
 */
#include "db/field_key.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "db/entities.hpp"
#include "logging.hpp"
#include "utf8.hpp"

namespace brisel::db {
namespace {

constexpr std::string_view kLogTarget = "brisel_lib::db";
// An encrypted empty value; anything shorter cannot be an encrypted value.
constexpr std::size_t kMinEncrypted = core::kEncryptedOverhead;

std::span<const std::uint8_t> marker_bytes() { return core::bytes_of(kCanaryMarker); }

// The first stored value of at least 28 bytes, or none; an error text names the column.
Result<std::optional<std::vector<std::uint8_t>>> probe_value(Connection& conn, const ProbeColumn& p) {
  // Table and column names come from the catalogue's constant rows, never from input.
  const std::string sql =
      fmt::format("SELECT {0} FROM {1} WHERE {0} IS NOT NULL AND length({0}) >= {2} LIMIT 1", p.column, p.table,
                  kMinEncrypted);
  auto fail_probe = [&](const std::string& why) {
    return fail(fmt::format("E_DB: field key probe on {}.{} failed: {}", p.table, p.column, why));
  };
  auto st = conn.prepare(sql);
  if (!st) return fail_probe(st.error());
  auto row = st->step();
  if (!row) return fail_probe(row.error());
  // Success without a value: the caller moves on to the next column, whereas an error ends the
  // whole verification.
  if (!*row) return std::optional<std::vector<std::uint8_t>>();
  // SQLite columns accept values of any type, and length() counts characters for text, so a long
  // text passes the query's filter. It is reported as an error, because treating it as absent
  // could let a canary be written for an untested key.
  if (st->column_type(0) != ColumnType::Blob) return fail_probe("stored value is not a BLOB");
  return std::optional<std::vector<std::uint8_t>>(st->column_blob(0));
}

}  // namespace

// The first thirteen keep the order vaults without a canary have always been
// probed in; every other sealed column of the catalogue follows in its order,
// so a vault whose only secrets sit there is probed as well.
std::vector<ProbeColumn> field_key_probe_columns() {
  // Pairs of the catalogue's probe number and the column; a number of 0 or below means unranked.
  std::vector<std::pair<int, ProbeColumn>> ranked;
  std::vector<ProbeColumn> rest;
  for (const auto& e : entities()) {
    for (const auto& c : e.encrypted) {
      if (c.probe > 0) ranked.push_back({c.probe, {e.table, c.column}});
      else rest.push_back({e.table, c.column});
    }
  }
  // Only the numbers are compared and the sort is not stable, so columns need distinct numbers for
  // a fixed order. Columns numbered 2, 0, 1 come out as third, first, second.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProbeColumn> out;
  for (const auto& [rank, p] : ranked) out.push_back(p);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The salt is taken as raw bytes, not as the hex text the settings table holds. An 8-byte password
// gives 17 + 8 = 25 bytes of input to the derivation.
core::CryptoResult<core::Key32> derive_field_key(std::string_view password,
                                                 std::span<const std::uint8_t, core::kSaltLen> salt) {
  // Label first, nothing between; the joined copy is wiped when released.
  core::SecretBytes joined(std::vector<std::uint8_t>(kFieldKeyLabel.size() + password.size()));
  // The buffer already has its full size, so copying never reallocates and leaves no outgrown
  // block with password bytes behind.
  std::copy(kFieldKeyLabel.begin(), kFieldKeyLabel.end(), joined.vec().begin());
  std::copy(password.begin(), password.end(), joined.vec().begin() + static_cast<std::ptrdiff_t>(kFieldKeyLabel.size()));
  return core::derive_key(joined.span(), salt);
}

Result<std::optional<std::string>> read_field_key_salt(Connection& conn) {
  auto read_error = [](const std::string& why) { return fail("E_DB: reading field_key_salt failed: " + why); };
  auto st = conn.prepare("SELECT value FROM settings WHERE key = 'field_key_salt'");
  if (!st) return read_error(st.error());
  auto row = st->step();
  if (!row) return read_error(row.error());
  if (!*row) return std::optional<std::string>();
  auto value = st->column_text(0);
  // Answering "none" here would tell get_or_create_field_key_salt to make a new salt, and a
  // different salt means a different key.
  if (!value) return read_error("stored value is NULL");
  return std::optional<std::string>(std::move(*value));
}

Result<std::string> get_or_create_field_key_salt(Connection& conn) {
  BRISEL_TRY(auto stored, read_field_key_salt(conn));
  if (stored) return std::move(*stored);
  const auto salt = core::random_vector(core::kSaltLen);
  std::string text = core::hex_encode(salt);
  // With key as the primary key, a salt stored since the read above makes this insert fail instead
  // of being overwritten; replacing it would cut off everything encrypted under the old one.
  if (auto r = conn.execute("INSERT INTO settings (key, value) VALUES ('field_key_salt', ?1)", text); !r)
    return fail("E_DB: storing field_key_salt failed: " + r.error());
  return text;
}

// Seals the marker under whatever key it is given, replacing any earlier canary. The key must be
// verified beforehand, since later checks take this row as proof.
Status write_field_key_canary(Connection& conn, const core::Key32& field_key) {
  auto sealed = core::encrypt_bytes(marker_bytes(), field_key);
  if (!sealed) return fail("E_CRYPTO: encrypting field key canary failed: " + sealed.error().text());
  const std::string text = core::base64_encode(*sealed);
  if (auto r = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('field_key_canary', ?1)", text); !r)
    return fail("E_DB: storing field_key_canary failed: " + r.error());
  return {};
}

// Only an absent row counts as Missing. That matters because Missing is the one status that lets
// verify_field_key write a canary; unreadable or malformed rows come back as errors.
Result<FieldKeyCanaryStatus> check_field_key_canary(Connection& conn, const core::Key32& field_key) {
  auto read_error = [](const std::string& why) { return fail("E_DB: reading field_key_canary failed: " + why); };
  auto st = conn.prepare("SELECT value FROM settings WHERE key = 'field_key_canary'");
  if (!st) return read_error(st.error());
  auto row = st->step();
  if (!row) return read_error(row.error());
  if (!*row) return FieldKeyCanaryStatus::Missing;
  // This also rules out NULL, so the optional text dereferenced below holds a value.
  if (st->column_type(0) != ColumnType::Text) return read_error("stored value is not text");
  const auto decoded = core::base64_decode(*st->column_text(0));
  if (!decoded) return fail("E_VALIDATION: field_key_canary is not valid base64");
  auto plain = core::decrypt_bytes(*decoded, field_key);
  // A failed decryption does not tell a wrong key from altered bytes; both end as Mismatch.
  if (!plain) return FieldKeyCanaryStatus::Mismatch;
  const auto m = marker_bytes();
  // The sizes are compared first so that std::equal cannot read past a shorter plaintext.
  const bool same = plain->vec().size() == m.size() && std::equal(m.begin(), m.end(), plain->vec().begin());
  return same ? FieldKeyCanaryStatus::Match : FieldKeyCanaryStatus::Mismatch;
}

// Neither probes nor writes, so success with a missing canary says nothing about the key.
Status require_field_key_canary(Connection& conn, const core::Key32& field_key) {
  BRISEL_TRY(auto status, check_field_key_canary(conn, field_key));
  if (status == FieldKeyCanaryStatus::Mismatch) return fail(std::string(kFieldKeyRefusal));
  return {};
}

Status verify_field_key(Connection& conn, const core::Key32& field_key) {
  BRISEL_TRY(auto status, check_field_key_canary(conn, field_key));
  if (status == FieldKeyCanaryStatus::Match) return {};
  if (status == FieldKeyCanaryStatus::Mismatch) return fail(std::string(kFieldKeyRefusal));

  // The first column that yields a value decides, as both branches below return. If the first two
  // columns are empty and the third holds a value, the later ones are not read.
  for (const auto& p : field_key_probe_columns()) {
    BRISEL_TRY(auto value, probe_value(conn, p));
    if (!value) continue;
    if (core::decrypt_bytes(*value, field_key)) {
      logging::info(kLogTarget,
                    "field_key_canary fehlt (Legacy-Vault) \u2014 Probe-Decrypt erfolgreich, Canary wird einmalig "
                    "nachgeschrieben (Self-Heal)");
      return write_field_key_canary(conn, field_key);
    }
    // Writing a canary now would record the wrong key as the right one, and the next unlock would
    // accept it.
    logging::error(kLogTarget,
                   "field_key_canary fehlt UND Probe-Decrypt eines Bestandsfelds schlaegt fehl \u2014 Self-Heal "
                   "verweigert (falscher Key wuerde zementiert)");
    return fail(std::string(kFieldKeyRefusal));
  }
  // Reached only when no probed column held a value long enough to be encrypted, so there is
  // nothing the key could contradict.
  logging::info(kLogTarget,
                "field_key_canary fehlt, keine verschluesselten Bestandsdaten (frischer Vault) \u2014 Canary wird "
                "nachgeschrieben (Self-Heal)");
  return write_field_key_canary(conn, field_key);
}

// A missing blob, a failed decryption and invalid UTF-8 all give the fallback, without telling the
// caller which it was. A blob that decrypts to nothing gives an empty string, not the fallback.
std::optional<std::string> decrypt_text_or_fallback(const std::optional<std::vector<std::uint8_t>>& blob,
                                                    std::optional<std::string> fallback,
                                                    const core::Key32& field_key) {
  if (!blob) return fallback;
  auto plain = core::decrypt_bytes(*blob, field_key);
  if (!plain) return fallback;
  // The view points into the decrypted buffer, which ends with this function; the result is
  // therefore a copy.
  std::string_view text(reinterpret_cast<const char*>(plain->vec().data()), plain->vec().size());
  if (!is_valid_utf8(text)) return fallback;
  return std::string(text);
}

}  // namespace brisel::db
