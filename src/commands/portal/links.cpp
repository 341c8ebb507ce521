// Portal links: a tenant's link with a PIN, answered once in plain text and
// stored only as its Argon2id hash. No server of the system answers the
// link's address; these commands make, keep and remove the records.
#include <fmt/format.h>

#include <mutex>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/portal/portal.hpp"
#include "dates/rfc3339.hpp"
#include "net/local_ip.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kPinMask = "******";
constexpr std::uint32_t kPinLow = 100000;
constexpr std::uint32_t kPinCount = 999998 - kPinLow + 1;

#ifdef BRISEL_AUTOMATION
std::mutex g_fault_mutex;
std::function<std::optional<std::string>()> g_pin_hash_fault;
#endif

std::optional<std::string> pin_hash_fault() {
#ifdef BRISEL_AUTOMATION
  std::lock_guard<std::mutex> g(g_fault_mutex);
  if (g_pin_hash_fault) return g_pin_hash_fault();
#endif
  return std::nullopt;
}

// A hash that could not be made is no link: an empty hash could be taken for
// "no PIN" by whatever reads the entry.
Result<std::string> hash_pin(const std::string& pin) {
  if (auto fault = pin_hash_fault()) return fail(*fault);
  auto hash = core::hash_password(core::bytes_of(pin));
  if (!hash) return fail(hash.error().text());
  return std::move(*hash);
}

bool flag(const Json& element, const char* name) {
  const auto it = element.find(name);
  return it != element.end() && it->is_boolean() && it->get<bool>();
}

bool all_text(const Json& element, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const auto it = element.find(n);
    if (it == element.end() || !it->is_string()) return false;
  }
  return true;
}

Json link_json(const std::string& id, const std::string& tenant_id, const std::string& tenant_name,
               std::string_view pin, const std::string& url, const Json& expires_at, const std::string& created_at,
               bool credentials, bool licenses, bool infrastructure, bool documents) {
  Json j = Json::object();
  j["id"] = id;
  j["tenant_id"] = tenant_id;
  j["tenant_name"] = tenant_name;
  j["pin"] = pin;
  j["url"] = url;
  j["expires_at"] = expires_at;
  j["created_at"] = created_at;
  j["include_credentials"] = credentials;
  j["include_licenses"] = licenses;
  j["include_infrastructure"] = infrastructure;
  j["include_documents"] = documents;
  return j;
}

// The list a create or revoke rewrites: a failed read stops it (the stored
// list is never replaced from a failed read); a value that is not an array
// is replaced.
Result<Json> links_for_rewrite(db::Connection& conn) {
  BRISEL_TRY(auto stored, read_stored_list(conn, kPortalLinksKey));
  return std::move(stored.items);
}

}  // namespace

#ifdef BRISEL_AUTOMATION
void set_pin_hash_fault_for_tests(std::function<std::optional<std::string>()> fault) {
  std::lock_guard<std::mutex> g(g_fault_mutex);
  g_pin_hash_fault = std::move(fault);
}
#endif

std::string generate_portal_pin() {
  // Rejection sampling: the largest multiple of the range below 2^32 keeps
  // every PIN equally likely.
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 32) / kPinCount * kPinCount;
  for (;;) {
    std::uint32_t v = 0;
    core::random_bytes({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
    if (v < kLimit) return std::to_string(kPinLow + v % kPinCount);
  }
}

Result<Json> create_portal_link(AppState& state, const PortalLinkInput& in) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto tenant_name, portal_tenant_name(db.conn, in.tenant_id));
  const std::string id = core::uuid_v4();
  const std::string pin = in.pin ? *in.pin : generate_portal_pin();
  Json expires_at(nullptr);
  if (in.expires_hours) {
    BRISEL_TRY(auto at, expiry_after_hours(*in.expires_hours));
    expires_at = std::move(at);
  }
  const std::string host = net::detect_local_ip().value_or("localhost");
  const std::string url = fmt::format("http://{}:{}/?id={}", host, kPortalLinkPort, id);
  BRISEL_TRY(auto items, links_for_rewrite(db.conn));
  BRISEL_TRY(auto pin_hash, hash_pin(pin));
  const std::string created_at = dates::rfc3339_utc_now();
  // Members in the order of their names, as every stored map is written.
  Json entry = Json::object();
  entry["created_at"] = created_at;
  entry["expires_at"] = expires_at;
  entry["id"] = id;
  entry["include_credentials"] = in.include_credentials;
  entry["include_documents"] = in.include_documents;
  entry["include_infrastructure"] = in.include_infrastructure;
  entry["include_licenses"] = in.include_licenses;
  entry["pin_hash"] = pin_hash;
  entry["tenant_id"] = in.tenant_id;
  entry["tenant_name"] = tenant_name;
  items.push_back(std::move(entry));
  BRISEL_CHECK(write_stored_list(db.conn, kPortalLinksKey, items));
  return link_json(id, in.tenant_id, tenant_name, pin, url, expires_at, created_at, in.include_credentials,
                   in.include_licenses, in.include_infrastructure, in.include_documents);
}

Result<Json> list_portal_links(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  auto stored = read_stored_list(db.conn, kPortalLinksKey);
  const Json items = stored ? std::move(stored->items) : Json::array();
  const std::string url = fmt::format("http://localhost:{}", kPortalLinkPort);
  Json out = Json::array();
  for (const auto& e : items) {
    if (!e.is_object() || !all_text(e, {"id", "tenant_id", "tenant_name", "created_at"})) continue;
    const auto exp = e.find("expires_at");
    out.push_back(
        link_json(e["id"].get<std::string>(), e["tenant_id"].get<std::string>(), e["tenant_name"].get<std::string>(),
                  kPinMask, url, exp != e.end() && exp->is_string() ? *exp : Json(nullptr),
                  e["created_at"].get<std::string>(), flag(e, "include_credentials"), flag(e, "include_licenses"),
                  flag(e, "include_infrastructure"), flag(e, "include_documents")));
  }
  return out;
}

Result<Json> revoke_portal_link(AppState& state, const std::string& link_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto items, links_for_rewrite(db.conn));
  Json kept = Json::array();
  for (auto& e : items) {
    const bool match =
        e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == link_id;
    if (!match) kept.push_back(std::move(e));
  }
  BRISEL_CHECK(write_stored_list(db.conn, kPortalLinksKey, kept));
  return Json(nullptr);
}

}  // namespace brisel::commands
