#pragma once
// The language-model column mapper: its per-vault settings, the prompt that
// describes one sheet, the masking of sample values, and the reading of the
// model's answer. The transports (remote services and the local model
// server) build on these.
//
// Settings (table `settings`, text values, written only by
// save_llm_settings; set_setting refuses every "llm_" key):
//   llm_provider        "anthropic" (Anthropic messages API), any other text
//                       (OpenAI-compatible chat completions); "off" or ""
//                       switch the remote model off. Compared exactly.
//   llm_api_url         base URL; the request path is appended to it
//   llm_model           model name sent with every request
//   llm_send_full_data  "true" or "false"; anything but exactly "true" is false
//   llm_api_key         legacy plain key of earlier versions: read as a
//                       fallback, deleted by every save, never written
// The key itself lives sealed with the field key (nonce, ciphertext, tag) in
// external_api_credentials, row provider = "llm", api_key_encrypted (NULL
// without a key). A save writes the four rows, the credentials row and the
// deletion of the legacy row in one transaction: a URL is never stored beside
// a key meant for another host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "commands/import/model.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::imports::llm {

inline constexpr std::string_view kLlmLog = "brisel_lib::import::llm_mapper";
inline constexpr std::string_view kLlmProviderRow = "llm";
inline constexpr std::string_view kLlmUrlRefused =
    "E_VALIDATION: LLM API URL must use HTTPS (except localhost for local models)";

// Sent as the system message of every remote request (121 bytes of UTF-8).
inline constexpr std::string_view kLlmSystemText =
    "Du bist ein pr\u00e4ziser Daten-Klassifikator f\u00fcr die App BRISEL (IT-Tresor). Antworte immer nur mit dem "
    "geforderten Format.";

// --- settings ----------------------------------------------------------------

// What the mapper is handed. The key is a secret: it is wiped when the
// configuration is released and never logged.
struct LlmConfig {
  std::string provider;  // never "" nor "off" in a loaded configuration
  std::string api_url;
  std::string api_key;
  std::string model;
  bool send_full_data = false;

  LlmConfig() = default;
  LlmConfig(std::string provider, std::string api_url, std::string api_key, std::string model, bool send_full_data);
  LlmConfig(const LlmConfig& other) = default;
  LlmConfig(LlmConfig&& other) noexcept;
  LlmConfig& operator=(const LlmConfig& other);
  LlmConfig& operator=(LlmConfig&& other) noexcept;
  ~LlmConfig();

  // Whether this provider switches the remote model on: not "" and not
  // exactly "off" ("Off" is a provider).
  bool is_enabled() const { return llm_provider_enabled(provider); }
  static bool llm_provider_enabled(std::string_view provider) { return !provider.empty() && provider != "off"; }
};

// The URL rule of the settings, also applied before every remote call: an
// address that begins with "https://" (lower case), or is "http://localhost"
// or "http://127.0.0.1" followed by nothing, ":" or "/". Everything else is
// refused, the empty text included.
bool llm_url_allowed(std::string_view url);

// The configuration on the caller's connection (the caller holds db), or
// none when the provider is missing, unreadable, "" or "off". Never fails:
// unreadable rows count as missing; a sealed key that does not open falls
// back to the legacy row, then to "".
std::optional<LlmConfig> load_llm_config(db::Connection& conn, const core::Key32& field_key);

struct LlmSettingsInput {
  std::string provider;
  std::string api_url;
  std::string api_key;  // wiped by the command once sealed
  std::string model;
  bool send_full_data = false;
  std::string master_password;
  ~LlmSettingsInput();
};

// Null, or the first failing step's text: "E_AUTH: vault locked", the
// vault.json texts, "E_AUTH: wrong master password" or the lock-out's
// refusal, "E_AUTH: database not open", the key-changed conflict,
// kLlmUrlRefused, a database or crypto error (then nothing was written).
Result<Json> save_llm_settings(AppState& state, LlmSettingsInput& input);
// {provider, api_url, api_key, model, send_full_data}, in this order.
Result<Json> get_llm_settings(AppState& state);

// Steps a test build can fail through the import fault hook (faults.hpp):
// "llm_settings_credentials" (the credentials upsert) and
// "llm_settings_commit".

// --- prompt and masking ------------------------------------------------------

// Whether a header names a secret: its lower-cased text contains "password",
// "passwort", "passwd", "pwd", "kennwort", "secret", "geheim", "pin",
// "token", "api_key", "api-key", "apikey", "private_key" or "private-key".
// The values of such columns are shown as "********" in every prompt.
bool is_secret_header(std::string_view header);

// The placeholder that keeps only the kind of a sample value.
std::string anonymize_sample_value(std::string_view cell);

// The German prompt for one sheet: its name, headers and first three rows,
// values masked when `mask` is set. Nineteen lines joined by "\n", without a
// final one.
std::string build_llm_prompt(const PreparedSheet& sheet, bool mask);

// --- answer ------------------------------------------------------------------

// The mappings of a model answer (the JSON object between its first "{" and
// last "}"), each target checked against the field names, followed by
// (header, "Unknown", 0) for every header the answer left out. Llm errors:
// "LLM JSON ungültig: {parser} – Antwort: {answer}" and
// "Kein 'mappings'-Array in LLM-Antwort".
ReadResult<std::vector<ColumnMapping>> parse_llm_mappings(std::string_view answer,
                                                          const std::vector<std::string>& headers);

}  // namespace brisel::imports::llm
