// The language-model settings: the save behind the master password, the read
// for the settings view, and the configuration handed to the analysis.
#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/auth/helpers.hpp"
#include "commands/auth/session.hpp"
#include "commands/import/faults.hpp"
#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/integrations/integrations.hpp"
#include "errors.hpp"
#include "json/depth.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::imports::llm {

// The strings are taken by value and moved on, so a caller that passes a temporary hands its key
// over instead of leaving a second copy in memory.
LlmConfig::LlmConfig(std::string provider_, std::string api_url_, std::string api_key_, std::string model_,
                     bool send_full_data_)
    : provider(std::move(provider_)),
      api_url(std::move(api_url_)),
      api_key(std::move(api_key_)),
      model(std::move(model_)),
      send_full_data(send_full_data_) {}

LlmConfig::LlmConfig(LlmConfig&& other) noexcept
    : provider(std::move(other.provider)),
      api_url(std::move(other.api_url)),
      api_key(std::move(other.api_key)),
      model(std::move(other.model)),
      send_full_data(other.send_full_data) {
  // Moving a string does not promise to clear its source. A short key sits inside the string
  // object itself and is copied rather than handed over, so the source is wiped explicitly.
  core::wipe_string(other.api_key);
}

LlmConfig& LlmConfig::operator=(const LlmConfig& other) {
  // Without this test a self-assignment would wipe the key in the next step and then copy the
  // wiped value back.
  if (this == &other) return *this;
  // The old key goes first: the assignment below may release or reuse its buffer, and after that
  // the old characters could no longer be reached to wipe them.
  core::wipe_string(api_key);
  provider = other.provider;
  api_url = other.api_url;
  api_key = other.api_key;
  model = other.model;
  send_full_data = other.send_full_data;
  return *this;
}

// Works like the copy assignment, with one more duty: after the move the source's key is wiped
// too, so just one object holds it.
LlmConfig& LlmConfig::operator=(LlmConfig&& other) noexcept {
  if (this == &other) return *this;
  core::wipe_string(api_key);
  provider = std::move(other.provider);
  api_url = std::move(other.api_url);
  api_key = std::move(other.api_key);
  model = std::move(other.model);
  send_full_data = other.send_full_data;
  core::wipe_string(other.api_key);
  return *this;
}

LlmConfig::~LlmConfig() { core::wipe_string(api_key); }

LlmSettingsInput::~LlmSettingsInput() {
  core::wipe_string(api_key);
  core::wipe_string(master_password);
}

bool llm_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  for (std::string_view local : {std::string_view("http://localhost"), std::string_view("http://127.0.0.1")}) {
    if (!url.starts_with(local)) continue;
    const std::string_view rest = url.substr(local.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

namespace {

constexpr std::string_view kLegacyKeyRow = "llm_api_key";

// One settings value; a missing row and a failed read are both none.
std::optional<std::string> setting_value(db::Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return std::nullopt;
  st->bind(1, key);
  auto row = st->step();
  // Two levels: the outer test is a failed step, the inner one a query that ended without a row.
  if (!row || !*row) return std::nullopt;
  return st->column_text(0);
}

// The sealed key of the "llm" row; else the legacy plain row; else "".
// A sealed key that does not open is dropped without a word about it.
std::string stored_api_key(db::Connection& conn, const core::Key32& field_key) {
  auto sealed = commands::integrations::load_api_key(conn, field_key, kLlmProviderRow);
  // Three outcomes: a key that opened is returned here, while a row without a key and a key that
  // failed to open both go on to the legacy row. Only the failure is logged.
  if (sealed && *sealed) return std::move(**sealed);
  if (!sealed) logging::debug(kLlmLog, "LLM API-Key nicht lesbar, Fallback auf Legacy-Eintrag");
  return setting_value(conn, kLegacyKeyRow).value_or("");
}

// Nothing but the exact text "true" counts. A missing row, "1" or "TRUE" all read as false, which
// keeps the remote prompt masked.
bool reads_true(const std::optional<std::string>& v) { return v && *v == "true"; }

// A step of the save that a test build may fail.
Status fault_point(std::string_view step) {
  if (auto injected = import_fault(step)) return fail(std::move(*injected));
  return {};
}

// The master password against the open vault's own vault.json (a switched
// vault has its own password), through the lock-out gate.
Status check_open_vault_password(const std::filesystem::path& vault_dir, std::string_view password) {
  auto text = paths::read_text_file(vault_dir / "vault.json");
  if (!text) return fail("E_NOT_FOUND: no vault found");
  // Nesting is checked on the raw text before the parser builds anything from it, and is reported
  // like any other damaged file.
  if (json_text_too_deep(*text)) return fail("E_VALIDATION: vault metadata corrupted");
  // The last argument turns parser exceptions off; malformed text comes back as a discarded value,
  // tested next.
  const auto meta = nlohmann::json::parse(*text, nullptr, false);
  if (meta.is_discarded()) return fail("E_VALIDATION: vault metadata corrupted");
  const std::string* hash = commands::auth::member_text(meta, "master_password_hash");
  if (!hash) return fail("E_NOT_FOUND: password hash not found");
  return commands::auth::check_password_gated(password, *hash, commands::auth::kWrongMasterPassword);
}

constexpr std::string_view kUpsertSetting =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// A new row is enabled; an existing one keeps is_enabled and config_json.
constexpr std::string_view kUpsertCredentials =
    "INSERT INTO external_api_credentials (provider, api_url, api_key_encrypted, is_enabled, updated_at) "
    "VALUES (?1, ?2, ?3, 1, datetime('now')) ON CONFLICT(provider) DO UPDATE SET api_url = excluded.api_url, "
    "api_key_encrypted = excluded.api_key_encrypted, updated_at = datetime('now')";

Status write_settings(db::Connection& conn, const LlmSettingsInput& in,
                      const std::optional<std::vector<std::uint8_t>>& sealed) {
  // The settings rows, the credentials row and the removal of the legacy key share this
  // transaction. Each BRISEL_CHECK that fails leaves before the commit at the end, so new settings
  // are not committed without their credentials.
  BRISEL_TRY(auto tx, db::Transaction::begin(conn));
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"llm_provider", in.provider},
      {"llm_api_url", in.api_url},
      {"llm_model", in.model},
      {"llm_send_full_data", in.send_full_data ? "true" : "false"},
  };
  for (const auto& [key, value] : rows) BRISEL_CHECK(conn.execute(kUpsertSetting, key, value));
  BRISEL_CHECK(fault_point("llm_settings_credentials"));
  // The URL is written here as well as to llm_api_url; both readers in this file take it from the
  // settings row. When `sealed` is none the upsert still overwrites the key column, so the earlier
  // key is not kept.
  BRISEL_CHECK(conn.execute(kUpsertCredentials, kLlmProviderRow, in.api_url, sealed));
  // A failed delete is only logged and does not undo the save. stored_api_key asks for the sealed
  // key first, so a legacy row left behind stays unread as long as a sealed key opens.
  if (auto r = conn.execute("DELETE FROM settings WHERE key = ?1", kLegacyKeyRow); !r) {
    logging::warn(kLlmLog, "Legacy-Eintrag llm_api_key nicht geloescht: {}", r.error());
  }
  BRISEL_CHECK(fault_point("llm_settings_commit"));
  return tx.commit();
}

}  // namespace

std::optional<LlmConfig> load_llm_config(db::Connection& conn, const core::Key32& field_key) {
  auto provider = setting_value(conn, "llm_provider");
  // A missing or disabled provider ends the load here, before the API key is decrypted.
  if (!provider || !LlmConfig::llm_provider_enabled(*provider)) return std::nullopt;
  LlmConfig config;
  config.provider = std::move(*provider);
  config.api_url = setting_value(conn, "llm_api_url").value_or("");
  config.model = setting_value(conn, "llm_model").value_or("");
  config.api_key = stored_api_key(conn, field_key);
  config.send_full_data = reads_true(setting_value(conn, "llm_send_full_data"));
  return config;
}

Result<Json> save_llm_settings(AppState& state, LlmSettingsInput& input) {
  // A locked application has no open vault whose password could be checked.
  BRISEL_TRY(auto field_key, require_field_key(state));
  BRISEL_TRY(auto vault_dir, commands::open_vault_dir(state));
  if (!vault_dir) return fail(std::string(kVaultLocked));
  // Done before the database lock is taken and before anything is written, so a wrong password
  // changes nothing in the settings.
  BRISEL_CHECK(check_open_vault_password(*vault_dir, input.master_password));
  // The password has served its purpose; wiping it now keeps it out of memory during the database
  // work instead of waiting for the destructor.
  core::wipe_string(input.master_password);

  BRISEL_TRY(auto db, lock_vault_db(state));
  // The field key was fetched before the password check and before the lock, so the vault may have
  // changed in between. Checking again under the lock keeps the new key from being sealed with a
  // key that no longer belongs to the open vault.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, field_key));
  if (!llm_url_allowed(input.api_url)) return fail(std::string(kLlmUrlRefused));

  std::optional<std::vector<std::uint8_t>> sealed;
  if (!input.api_key.empty()) {
    auto enc = core::encrypt_bytes(core::bytes_of(input.api_key), field_key);
    // Wiped before the result is looked at, so the plain key is gone on the failure path as well.
    core::wipe_string(input.api_key);
    if (!enc) return fail(enc.error().text());
    sealed = std::move(*enc);
  }
  BRISEL_CHECK(write_settings(db.conn, input, sealed));
  return Json(nullptr);
}

// Unlike load_llm_config, this does not ask whether the provider is enabled: the view gets
// whatever is stored, with "" for missing texts and false for a missing flag.
Result<Json> get_llm_settings(AppState& state) {
  BRISEL_TRY(auto field_key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  Json out = Json::object();
  out["provider"] = setting_value(db.conn, "llm_provider").value_or("");
  out["api_url"] = setting_value(db.conn, "llm_api_url").value_or("");
  std::string key = stored_api_key(db.conn, field_key);
  out["api_key"] = key;
  // The JSON object holds its own copy, so wiping the local string does not change the answer.
  core::wipe_string(key);
  out["model"] = setting_value(db.conn, "llm_model").value_or("");
  out["send_full_data"] = reads_true(setting_value(db.conn, "llm_send_full_data"));
  return out;
}

}  // namespace brisel::imports::llm
