#pragma once
// External services: their stored endpoints and keys, and the RMM inventory
// sync that pulls a remote-monitoring service's devices into a tenant's
// infrastructure register.
//
// Table `external_api_credentials`: one row per provider key ("rmm:netbox",
// "rmm:zabbix", "lexoffice", "sevdesk", "llm", or any other text). The key is
// stored only sealed with the field key (`api_key_encrypted`); no command
// answers it or its sealed form, and no log record names it. The "llm" row
// belongs to the language-model settings, whose change asks for the master
// password: the credential commands refuse to write it.
//
// Table `rmm_sync_jobs`: one job per (tenant, connector), made by the first
// successful `rmm_discover`, due again `interval_minutes` after `last_run`.
// No timer of the back end runs a job: the page calls `rmm_run_due_syncs`.
//
// One run: the endpoint and the decrypted key are read under the db lock, the
// lock is released while the connector talks to the service, and every device
// is then written under the savepoint "rmm_sync", which rolls back the whole
// run on any error. A device seen before (same tenant and sync id
// "rmm:{connector}:{external id}") only gets its details merged, so the
// user's names, types and own members of `details_json` survive.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "result.hpp"

namespace brisel::commands::integrations {

inline constexpr std::string_view kCredentialsLog = "brisel_lib::commands::api_credentials";
inline constexpr std::string_view kRmmLog = "brisel_lib::commands::rmm";

// --- stored credentials ----------------------------------------------------

struct ApiCredentialInput {
  std::string provider;
  std::optional<std::string> api_url;
  std::optional<std::string> api_key;  // absent: the stored key stays; "": it is removed
  std::optional<std::string> config_json;
  bool is_enabled = true;
};

struct ApiConfig {
  std::optional<std::string> api_url;
  std::optional<std::string> config_json;
  bool is_enabled = true;
};

// Answers null. Refuses the "llm" row; writes nothing on any failure.
Result<Json> set_api_credential(AppState& state, const ApiCredentialInput& input);
// ApiCredentialInfo {provider, api_url, has_key, config_json, is_enabled,
// last_tested}, or null without a row.
Result<Json> get_api_credential(AppState& state, const std::string& provider);
// Answers null, also for a provider without a row. Refuses the "llm" row.
Result<Json> delete_api_credential(AppState& state, const std::string& provider);

// For the integrations, on the connection their caller holds under db.
// None without a row; a database failure is its own text.
Result<std::optional<ApiConfig>> load_api_config(db::Connection& conn, std::string_view provider);
// None without a row, without a key or when the read fails; a key that does
// not decrypt under `field_key` or is no UTF-8 is an E_CRYPTO text.
Result<std::optional<std::string>> load_api_key(db::Connection& conn, const core::Key32& field_key,
                                                std::string_view provider);
// Stamps last_tested; a failure is only logged.
void mark_api_credential_tested(db::Connection& conn, std::string_view provider);

// --- connectors --------------------------------------------------------------

// The neutral record of one device of a remote-monitoring service.
struct RmmDevice {
  std::string external_id;
  std::string name;
  std::optional<std::string> ip;
  std::optional<std::string> type;
  nlohmann::json metadata;  // the device as the service returned it (members sorted)
};

inline constexpr std::string_view kNetboxPath = "/api/dcim/devices/?limit=500";
inline constexpr std::string_view kZabbixPath = "/api_jsonrpc.php";
inline constexpr std::chrono::seconds kRmmTimeout{30};
inline constexpr std::size_t kRmmErrorChars = 200;
inline constexpr std::size_t kMaxRmmBody = 64u * 1024u * 1024u;

// The URL a connector asks: api_url without its trailing "/", then `path`,
// judged by the outbound URL rule (plain HTTP only to local hosts).
Result<net::Url> rmm_request_url(std::string_view api_url, std::string_view path);
// The first page of NetBox's devices (GET, "Authorization: Token {key}").
Result<std::vector<RmmDevice>> fetch_netbox_devices(std::string_view api_url, std::string_view api_key);
// Zabbix's hosts (JSON-RPC host.get, "Authorization: Bearer {key}").
Result<std::vector<RmmDevice>> fetch_zabbix_hosts(std::string_view api_url, std::string_view api_key);
// One element of the answer's list, or none when it is skipped.
std::optional<RmmDevice> map_netbox_device(const nlohmann::json& element);
std::optional<RmmDevice> map_zabbix_host(const nlohmann::json& element);
// "E_HTTP_{status}: RMM rejected request: {first 200 characters of the body}"
// for an answer of 400 or more; "E_NETWORK: RMM request failed: {…}" for an
// exchange that got no answer.
std::string rmm_error_text(const net::HttpResponse& failed_response);
std::string rmm_error_text(const net::HttpFailure& failure);

struct RmmConnector {
  std::string_view key;  // "netbox" or "zabbix"
  Result<std::vector<RmmDevice>> (*fetch)(std::string_view api_url, std::string_view api_key);
};
// The connector whose key is exactly `key`, or none.
const RmmConnector* find_rmm_connector(std::string_view key);

// --- runs ------------------------------------------------------------------

struct RmmSyncResult {
  std::string provider;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::int64_t total = 0;
  std::int64_t errors = 0;
  Json to_json() const;  // {provider, created, updated, total, errors}
};

struct RmmCounters {
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::int64_t errors = 0;
};

// One run of a connector for a tenant with a copy of the field key (used
// only to decrypt the API key).
Result<RmmSyncResult> run_rmm_connector_sync(const std::string& tenant_id, const std::string& connector_key,
                                             AppState& state, const core::Key32& field_key);
// Writes all devices of a run on a connection inside the caller's savepoint;
// the first database error ends it (the caller rolls back).
Status upsert_synced_device(db::Connection& conn, std::string_view connector_key, std::string_view tenant_id,
                            const std::vector<RmmDevice>& devices, RmmCounters& counters);
// The item's new details_json text: the stored object (none: {}) with
// ip_address, rmm_provider and rmm_metadata set and the old "ip" folded in;
// refuses stored text that is not a JSON object.
Result<std::string> merge_details_json(const std::optional<std::string>& stored, const RmmDevice& device,
                                       std::string_view connector_key);

struct RmmJob {
  std::string tenant_id;
  std::string connector;
};
// The enabled jobs never run or whose last_run + interval_minutes lies
// strictly before `now` (an SQLite datetime text; none: datetime('now')).
Result<std::vector<RmmJob>> due_rmm_jobs(db::Connection& conn, const std::optional<std::string>& now = std::nullopt);

Result<Json> rmm_discover(AppState& state, const std::string& tenant_id, const std::string& connector_key);
Result<Json> rmm_run_due_syncs(AppState& state);

}  // namespace brisel::commands::integrations
