#pragma once
// The customer portal: tokens that give a customer contact time-limited access
// to the tickets of one tenant (tokens.cpp), the customer's ticket commands
// (customer_tickets.cpp) and the PIN-protected portal links (links.cpp).
// Tokens and links live as JSON arrays in the vault's settings; both keys are
// managed by the system, so only these commands write them. None of the
// commands writes an audit entry.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/records/record_write.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

inline constexpr std::string_view kPortalTokensKey = "customer_portal_tokens";
inline constexpr std::string_view kPortalLinksKey = "portal_links";
inline constexpr std::string_view kTokenRefused = "E_AUTH: token invalid or expired";
inline constexpr std::string_view kNoTicketAccess = "E_FORBIDDEN: no access to this ticket";
inline constexpr std::string_view kTenantNotFound = "E_NOT_FOUND: tenant not found";
inline constexpr std::string_view kExpiryOutOfRange = "E_VALIDATION: expires_hours out of range";
inline constexpr std::int64_t kDefaultTokenHours = 168;
inline constexpr std::uint16_t kPortalLinkPort = 9848;

// --- the stored arrays (shared by tokens and links) -------------------------

// A settings value read as a JSON array. `found`: a row exists; `is_array`:
// its value parsed as a JSON array (`items`, else empty).
struct StoredList {
  Json items = Json::array();
  bool found = false;
  bool is_array = false;
};
// The row of `key`; a failed read (statement, or a value that is not text) is
// the database layer's text. Rewriting callers must stop there: going on with
// an empty list would overwrite what is stored.
Result<StoredList> read_stored_list(db::Connection& conn, std::string_view key);
// The whole array as compact JSON under `key` (INSERT OR REPLACE).
Status write_stored_list(db::Connection& conn, std::string_view key, const Json& items);

// The current time plus `hours` as RFC 3339 text, with overflow checks;
// kExpiryOutOfRange when the product overflows or the expiry falls outside the
// years 0000 to 9999, where the byte order of the texts stops being time order.
Result<std::string> expiry_after_hours(std::int64_t hours);

// "name" of the tenant, or kTenantNotFound (no row, or a failed read).
Result<std::string> portal_tenant_name(db::Connection& conn, const std::string& tenant_id);

// --- tokens -----------------------------------------------------------------

struct PortalToken {
  std::string token;
  std::string tenant_id;
  std::string tenant_name;
  std::string customer_email;
  std::string expires_at;
};
Json portal_token_json(const PortalToken& t);

Result<Json> create_customer_portal_token(AppState& state, const std::string& tenant_id,
                                          const std::string& customer_email, std::optional<std::int64_t> expires_hours);
Result<Json> list_customer_portal_tokens(AppState& state);
Result<Json> revoke_customer_portal_token(AppState& state, const std::string& token_prefix);
Result<Json> validate_customer_token(AppState& state, const std::string& token);
// The check every customer command starts with. It takes the db member and
// releases it before returning: the caller must not hold it.
Result<PortalToken> validate_portal_token(AppState& state, const std::string& token);

// --- the customer's tickets ------------------------------------------------

// Counts the tickets `ticket_id` that the token may see (see
// customer_tickets.cpp for the rule); called with the db member held.
Result<std::int32_t> customer_can_access_ticket(db::Connection& conn, const std::string& ticket_id,
                                                const std::string& tenant_id, const std::string& customer_email);

Result<Json> get_customer_tickets(AppState& state, const std::string& token);
Result<Json> get_customer_ticket_messages(AppState& state, const std::string& token, const std::string& ticket_id);
// Both writes run `after_key` right after fetching the field key (tests).
Result<Json> create_customer_ticket(AppState& state, const std::string& token, const std::string& subject,
                                    const std::string& body, const AfterKeyFetch& after_key = {});
Result<Json> add_customer_message(AppState& state, const std::string& token, const std::string& ticket_id,
                                  const std::string& body, const AfterKeyFetch& after_key = {});

// --- portal links ------------------------------------------------------------

struct PortalLinkInput {
  std::string tenant_id;
  std::optional<std::string> pin;
  std::optional<std::int64_t> expires_hours;
  bool include_credentials = false;
  bool include_licenses = false;
  bool include_infrastructure = false;
  bool include_documents = false;
};

Result<Json> create_portal_link(AppState& state, const PortalLinkInput& input);
Result<Json> list_portal_links(AppState& state);
Result<Json> revoke_portal_link(AppState& state, const std::string& link_id);

// A PIN drawn uniformly from 100000 to 999998 (the OS random source).
std::string generate_portal_pin();

#ifdef BRISEL_AUTOMATION
// Test builds: a hook that makes hashing a link's PIN fail with the text it
// answers (none: hash as usual); an empty function removes it.
void set_pin_hash_fault_for_tests(std::function<std::optional<std::string>()> fault);
#endif

}  // namespace brisel::commands
