/*
 * Makes a second key for the default vault and opens the vault with it. Generation proves the
 * master password by unwrapping the database key, wraps that key and, where its salt is found, the
 * field key under a key derived from fresh random text, and stores the wraps in vault.json. The
 * unlock goes the other way: it brings the typed text into the same dashed form, derives the same
 * key, unwraps, opens the database and only then fills the session slots in AppState. Both must
 * agree on the exact characters fed to the derivation.
 */
#include "commands/auth/recovery.hpp"

#include <locale.h>
#include <wctype.h>

#include <mutex>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "commands/search/search_index.hpp"
#include "db/field_key.hpp"
#include "db/vault_db.hpp"
#include "dispatch/dispatcher.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "utf8.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "brisel_lib::commands::recovery";
constexpr std::string_view kFormatError = "E_VALIDATION: invalid format. Expected: XXXX-XXXX-XXXX-XXXX-XXXX-XXXX";
constexpr std::size_t kGroups = 6;
constexpr std::size_t kGroupLen = 4;

// UTF-8 code points; the input comes from a JSON text and is valid UTF-8.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and its payload bits, and each continuation byte adds six
    // more: 0xC3 0xA4 gives 3, then 3 * 64 + 0x24 = 0xE4. The bound in the loop below keeps a
    // sequence cut off at the end from reading past the text.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}


// White space in the Unicode sense (the White_Space property).
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Upper case by the C library's Unicode tables (simple one-to-one mappings).
char32_t to_upper(char32_t c) {
  // ASCII is mapped without the locale, so a key from the alphabet is upper-cased even when the
  // locale cannot be created; other characters then stay as they are.
  if (c < 0x80) return (c >= U'a' && c <= U'z') ? c - 0x20 : c;
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8));
}

const auth::UnwrapTexts kGenerateTexts{
    "E_NOT_FOUND: hash not found", auth::kWrongMasterPassword,     "E_NOT_FOUND: salt not found",
    "E_VALIDATION: invalid salt",  "E_VALIDATION: invalid salt length", "E_NOT_FOUND: db key not found",
    "E_VALIDATION: invalid db key", "E_CRYPTO: db key decryption failed"};

struct Unwrapped {
  core::Key32 db_key;
  std::optional<core::Key32> field_key;
};

}  // namespace

std::string generate_recovery_key_text() {
  std::array<std::uint8_t, 64> pool{};
  // Starting at the full size makes the first call fill the pool; later calls refill it once all
  // 64 bytes are used.
  std::size_t used = pool.size();
  auto next_byte = [&] {
    if (used == pool.size()) {
      core::random_bytes(pool);
      used = 0;
    }
    return pool[used++];
  };
  std::string key;
  for (std::size_t g = 0; g < kGroups; ++g) {
    if (g) key += '-';
    for (std::size_t i = 0; i < kGroupLen; ++i) {
      std::uint8_t v = 0;
      // Five bits give 0 to 31, but the alphabet has 31 characters, so 31 is drawn again. Folding
      // it back with a modulo would make 'A' twice as likely as the others, and using it would
      // index past the last character.
      do {
        v = next_byte() & 0x1F;
      } while (v == 31);
      key += kRecoveryAlphabet[v];
    }
  }
  core::secure_zero(pool.data(), pool.size());
  return key;
}

std::optional<std::string> canonical_recovery_key(std::string_view typed) {
  auto cps = decode_utf8(typed);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && is_unicode_space(cps[begin])) ++begin;
  while (end > begin && is_unicode_space(cps[end - 1])) --end;
  std::string compact;
  // Dashes are dropped wherever they stand, while white space inside the text is kept and counts:
  // "abcd-efgh-jkmn" becomes "ABCD-EFGH-JKMN", but "abcd efgh jkmn" has 14 bytes and is refused.
  // Characters outside the alphabet are not rejected here; such a key fails later, at the unwrap.
  for (std::size_t i = begin; i < end; ++i) {
    if (cps[i] != U'-') append_utf8(compact, to_upper(cps[i]));
  }
  if (compact.size() != kGroups * kGroupLen && compact.size() != kGroups / 2 * kGroupLen) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < compact.size(); at += kGroupLen) {
    // A continuation byte at the start of a group means the cut would split a character.
    if ((static_cast<unsigned char>(compact[at]) & 0xC0) == 0x80) return std::nullopt;
    if (at) out += '-';
    out.append(compact, at, kGroupLen);
  }
  return out;
}

std::string wrong_recovery_key_error(core::Key32& kek) {
  kek.wipe();
  return "Recovery Key ist falsch.";
}

// A wrap that does not open is not an error here: the unlock goes on without a field key, while a
// database key that fails to unwrap ends it.
std::optional<core::Key32> unwrap_recovery_field_key(std::vector<std::uint8_t> wrapped, const core::Key32& kek) {
  auto key = core::unwrap_key(wrapped, kek);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// A database that does not open, a missing row and a value that is not text all give none.
// generate_recovery_key then still makes a key, but wraps only the database key under it.
std::optional<std::string> recovery_field_key_salt(const std::optional<std::string>& from_vault_json,
                                                   const fs::path& dir, const core::Key32& db_key) {
  if (from_vault_json) return from_vault_json;
  auto conn = db::open_vault_db(dir / "brisel.db", db_key);
  if (!conn) return std::nullopt;
  auto st = conn->prepare("SELECT value FROM settings WHERE key = 'field_key_salt'");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != db::ColumnType::Text) return std::nullopt;
  return st->column_text(0);
}

Result<Json> generate_recovery_key(AppState& state, const std::string& master_password) {
  // Held from the read to the write of vault.json, so another holder of this lock cannot change
  // the file in between and have its change overwritten.
  std::lock_guard<std::mutex> hold(auth::VAULT_JSON_LOCK);
  // The recovery unlock always opens the default vault: a key made while
  // another vault is open would wrap a key it can never be used with.
  BRISEL_CHECK(require_default_vault_if_open(state));

  const fs::path dir = paths::resolve_data_dir();
  auto text = paths::read_text_file(dir / "vault.json");
  if (!text) return fail("E_NOT_FOUND: no vault found");
  auto meta = nlohmann::json::parse(*text, nullptr, false);
  if (meta.is_discarded()) return fail("E_VALIDATION: metadata corrupted");
  BRISEL_TRY(auto db_key, auth::unwrap_db_key_with_password(meta, master_password, kGenerateTexts));

  std::string key_text = generate_recovery_key_text();
  std::array<std::uint8_t, core::kSaltLen> recovery_salt{};
  core::random_bytes(recovery_salt);
  // The dashed text itself is the input, so canonical_recovery_key must rebuild it byte for byte
  // for the unlock to reach the same key.
  auto recovery_kek = core::derive_key(core::bytes_of(key_text), recovery_salt);
  if (!recovery_kek) return fail(recovery_kek.error().text());
  auto db_wrap = core::wrap_key(db_key, *recovery_kek);
  if (!db_wrap) return fail(db_wrap.error().text());

  const auto* stored_field_salt = auth::member_text(meta, "field_key_salt");
  const auto field_salt_hex = recovery_field_key_salt(
      stored_field_salt ? std::optional<std::string>(*stored_field_salt) : std::nullopt, dir, db_key);
  if (field_salt_hex) {
    BRISEL_TRY(auto field_salt, auth::decode_salt(*field_salt_hex, "E_VALIDATION: invalid field key salt",
                                                  "E_VALIDATION: invalid field key salt length"));
    auto field_key = db::derive_field_key(master_password, field_salt);
    if (!field_key) return fail(field_key.error().text());
    auto field_wrap = core::wrap_key(*field_key, *recovery_kek);
    if (!field_wrap) return fail(field_wrap.error().text());
    meta["recovery_encrypted_field_key"] = core::base64_encode(*field_wrap);
  }
  // Until the write below the changes exist only in memory, so an error further up leaves the file
  // as it was. With the new salt and wrap in place, an earlier recovery key no longer opens the
  // database key.
  meta["recovery_encrypted_db_key"] = core::base64_encode(*db_wrap);
  meta["recovery_salt"] = core::hex_encode(recovery_salt);
  meta["onboarding_complete"] = true;
  BRISEL_CHECK(auth::write_vault_json(dir, meta));

  Json answer = Json::object();
  answer["key"] = std::move(key_text);
  return answer;
}

Result<Json> unlock_with_recovery(AppState& state, const std::string& key) {
  std::lock_guard<std::mutex> files(auth::VAULT_FILES_LOCK);  // no restore meanwhile
  const fs::path dir = paths::resolve_data_dir();
  auto text = paths::read_text_file(dir / "vault.json");
  if (!text) return fail("E_NOT_FOUND: no vault found");
  const auto meta = nlohmann::json::parse(*text, nullptr, false);
  if (meta.is_discarded()) return fail("E_VALIDATION: metadata corrupted");
  auto member_text = [&](const char* name) { return auth::member_text(meta, name); };

  const auto* wrapped_text = member_text("recovery_encrypted_db_key");
  if (!wrapped_text) return fail("E_NOT_FOUND: no recovery key stored");
  const auto wrapped = core::base64_decode(*wrapped_text);
  if (!wrapped) return fail("E_VALIDATION: invalid recovery data");
  auto canonical = canonical_recovery_key(key);
  if (!canonical) return fail(std::string(kFormatError));

  std::array<std::uint8_t, core::kSaltLen> salt{};
  if (const auto* salt_hex = member_text("recovery_salt"); salt_hex && !salt_hex->empty()) {
    BRISEL_TRY(salt, auth::decode_salt(*salt_hex, "E_VALIDATION: invalid recovery salt",
                                       "E_VALIDATION: invalid recovery salt length"));
  }

  // The derived key lives only inside the lambda and is wiped both on the wrong-key path and after
  // the two unwraps. The outer parentheses are needed because the comma in the braced return would
  // otherwise split the macro's arguments.
  BRISEL_TRY(auto keys, ([&]() -> Result<Unwrapped> {
    auto kek = core::derive_key(core::bytes_of(*canonical), salt);
    if (!kek) return fail(kek.error().text());
    auto db_key = core::unwrap_key(*wrapped, *kek);
    if (!db_key) return fail(wrong_recovery_key_error(*kek));
    std::optional<core::Key32> field_key;
    if (const auto* field_text = member_text("recovery_encrypted_field_key")) {
      if (auto field_wrap = core::base64_decode(*field_text)) field_key = unwrap_recovery_field_key(std::move(*field_wrap), *kek);
    }
    kek->wipe();
    return Unwrapped{std::move(*db_key), std::move(field_key)};
  }()));

  // The checks come before the session slots are touched: a database that does not open or a field
  // key that is refused returns with the slots unchanged. The index build also has to start before
  // *conn is moved into state.db; its failure is only logged.
  auto conn = db::open_vault_db(dir / "brisel.db", keys.db_key);
  if (!conn) return fail(conn.error().text());
  if (keys.field_key) BRISEL_CHECK(db::require_field_key_canary(*conn, *keys.field_key));
  // This unlock runs on the command thread: the search index is built beside it.
  if (auto r = start_search_index_build(*conn, keys.db_key, keys.field_key); !r)
    logging::warn(kLogTarget, "search index not built: {}", r.error());

  {
    // Each slot is locked in its own block, so no two of these locks are held at once.
    BRISEL_TRY(auto slot, state.recovery_db_key.lock());
    *slot = keys.db_key;
  }
  {
    BRISEL_TRY(auto slot, state.db.lock());
    *slot = std::make_unique<db::Connection>(std::move(*conn));
  }
  {
    // Without a field-key wrap the session has no field key; a key left from
    // an earlier session would belong to another database.
    BRISEL_TRY(auto slot, state.field_key.lock());
    if (slot->has_value()) (*slot)->wipe();
    *slot = keys.field_key;
  }
  {
    BRISEL_TRY(auto slot, state.vault_dir.lock());
    *slot = dir;
  }
  logging::warn(kLogTarget, "Recovery-Unlock erfolgt. Key bleibt bis zum abgeschlossenen Passwort-Reset gueltig.");
  return Json(nullptr);
}

void register_recovery_commands(dispatch::Registry& r) {
  r.sync("generate_recovery_key", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto password, a.text("masterPassword"));
    return generate_recovery_key(ctx.app, password);
  });
  r.sync("unlock_with_recovery", [](dispatch::Context& ctx, const dispatch::ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto key, a.text("key"));
    return unlock_with_recovery(ctx.app, key);
  });
}

}  // namespace brisel::commands
