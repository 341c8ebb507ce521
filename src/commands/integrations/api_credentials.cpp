// The stored endpoints and keys of external services, and the three reads
// the integrations make of them.
#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/integrations/integrations.hpp"
#include "logging.hpp"
#include "utf8.hpp"

namespace brisel::commands::integrations {
namespace {

// The row of the language-model settings: its key is changed only there,
// after the master password was given again.
constexpr std::string_view kManagedProvider = "llm";

// Exact, case-sensitive match, made before any key or lock is taken, so a refused call touches
// nothing. Only the two writing commands ask it; get_api_credential still answers for the managed
// row.
Status refuse_managed(std::string_view provider) {
  if (provider == kManagedProvider)
    return fail(fmt::format("E_FORBIDDEN: provider '{}' is managed by the language-model settings", provider));
  return {};
}

// An absent key keeps the stored one; a given one (sealed, or NULL for "")
// replaces it. url and config are written as they come, absent as NULL.
constexpr std::string_view kUpsertKeepingKey =
    "INSERT INTO external_api_credentials (provider, api_url, config_json, is_enabled, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, datetime('now')) ON CONFLICT(provider) DO UPDATE SET "
    "api_url = excluded.api_url, config_json = excluded.config_json, is_enabled = excluded.is_enabled, "
    "updated_at = datetime('now')";
// excluded.* is the row the INSERT tried to add, so a conflict overwrites the listed columns with
// the new values, NULL included. Neither upsert lists last_tested, which keeps its old stamp.
constexpr std::string_view kUpsertWithKey =
    "INSERT INTO external_api_credentials (provider, api_url, config_json, is_enabled, api_key_encrypted, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, datetime('now')) ON CONFLICT(provider) DO UPDATE SET "
    "api_url = excluded.api_url, config_json = excluded.config_json, is_enabled = excluded.is_enabled, "
    "api_key_encrypted = excluded.api_key_encrypted, updated_at = datetime('now')";

}  // namespace

Result<Json> set_api_credential(AppState& state, const ApiCredentialInput& input) {
  BRISEL_CHECK(refuse_managed(input.provider));
  // The field key is fetched before the database lock, so the vault could be switched or re-keyed
  // in between. The check under the lock catches that; without it the row could receive a key
  // sealed for another vault, which load_api_key would then fail to decrypt.
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  const std::int64_t enabled = input.is_enabled ? 1 : 0;
  // Tests presence, not emptiness: "" has to go on to the second statement, which clears the key.
  if (!input.api_key) {
    BRISEL_CHECK(db.conn.execute(kUpsertKeepingKey, input.provider, input.api_url, input.config_json, enabled));
    return Json(nullptr);
  }
  // Stays empty for "" and is then bound as NULL, after which get_api_credential reports has_key
  // as false.
  std::optional<std::vector<std::uint8_t>> sealed;
  if (!input.api_key->empty()) {
    auto enc = core::encrypt_bytes(core::bytes_of(*input.api_key), key);
    if (!enc) return fail(enc.error().text());
    sealed = std::move(*enc);
  }
  BRISEL_CHECK(db.conn.execute(kUpsertWithKey, input.provider, input.api_url, input.config_json, enabled, sealed));
  return Json(nullptr);
}

Result<Json> get_api_credential(AppState& state, const std::string& provider) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  // IS NOT NULL is evaluated inside SQLite, so column 2 is 0 or 1 and the sealed bytes are not
  // even read here. The column numbers below follow this select list and shift with it.
  BRISEL_TRY(auto st, db.conn.prepare("SELECT provider, api_url, api_key_encrypted IS NOT NULL, config_json, "
                                      "is_enabled, last_tested FROM external_api_credentials WHERE provider = ?1"));
  st.bind(1, provider);
  BRISEL_TRY(bool row, st.step());
  if (!row) return Json(nullptr);
  Json info = Json::object();
  info["provider"] = st.column_text(0).value_or("");
  info["api_url"] = text_or_null(st.column_text(1));
  info["has_key"] = st.column_int(2) != 0;
  info["config_json"] = text_or_null(st.column_text(3));
  info["is_enabled"] = st.column_int(4) != 0;
  info["last_tested"] = text_or_null(st.column_text(5));
  return info;
}

Result<Json> delete_api_credential(AppState& state, const std::string& provider) {
  BRISEL_CHECK(refuse_managed(provider));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(db.conn.execute("DELETE FROM external_api_credentials WHERE provider = ?1", provider));
  return Json(nullptr);
}

Result<std::optional<ApiConfig>> load_api_config(db::Connection& conn, std::string_view provider) {
  BRISEL_TRY(auto st, conn.prepare("SELECT api_url, config_json, is_enabled FROM external_api_credentials "
                                   "WHERE provider = ?1"));
  st.bind(1, provider);
  BRISEL_TRY(bool row, st.step());
  if (!row) return std::optional<ApiConfig>();
  return std::optional<ApiConfig>(ApiConfig{st.column_text(0), st.column_text(1), st.column_int(2) != 0});
}

// A failed read counts as no key, which run_rmm_connector_sync then reports as a missing key; a
// key that is there but cannot be opened is an error of its own.
Result<std::optional<std::string>> load_api_key(db::Connection& conn, const core::Key32& field_key,
                                                std::string_view provider) {
  auto st = conn.prepare("SELECT api_key_encrypted FROM external_api_credentials WHERE provider = ?1");
  if (!st) return std::optional<std::string>();
  st->bind(1, provider);
  auto row = st->step();
  // Evaluated left to right: the step must have succeeded and given a row before its column may be
  // looked at.
  if (!row || !*row || st->column_type(0) == db::ColumnType::Null) return std::optional<std::string>();
  const auto sealed = st->column_blob(0);
  auto plain = core::decrypt_bytes(sealed, field_key);
  if (!plain) return fail(std::string("E_CRYPTO: api key decryption failed"));
  std::string text(plain->vec().begin(), plain->vec().end());
  if (!is_valid_utf8(text)) {
    // Wiped by hand because the string's destructor frees the memory without clearing it. On
    // success the plain key passes to the caller, who has to wipe it, as run_rmm_connector_sync
    // does after the fetch.
    core::secure_zero(text.data(), text.size());
    return fail(std::string("E_CRYPTO: api key not valid UTF-8"));
  }
  return std::optional<std::string>(std::move(text));
}

// Returns nothing, so a failed stamp cannot turn a run whose devices are already committed into an
// error.
void mark_api_credential_tested(db::Connection& conn, std::string_view provider) {
  if (auto st = conn.execute("UPDATE external_api_credentials SET last_tested = datetime('now') WHERE provider = ?1",
                             provider);
      !st) {
    logging::warn(kCredentialsLog, "last_tested update fehlgeschlagen ({}): {}", provider, st.error());
  }
}

}  // namespace brisel::commands::integrations
