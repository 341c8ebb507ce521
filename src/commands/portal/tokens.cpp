// Customer-portal tokens: issued for one tenant and one customer address,
// stored as the SHA-256 of the token beside the token's first 8 characters,
// listed masked, revoked by prefix.
#include <chrono>
#include <limits>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/portal/portal.hpp"
#include "commands/records/support.hpp"
#include "dates/clock.hpp"
#include "dates/rfc3339.hpp"
#include "json/depth.hpp"

namespace brisel::commands {
namespace {

// The listing adds this tail through masked() and the revoke strips it again, so a masked value
// copied from the listing works as a prefix. Both sides must use the same text.
constexpr std::string_view kMaskTail = "...";
constexpr std::size_t kTokenStartLength = 8;
constexpr std::string_view kNotAnArray = "E_VALIDATION: stored customer_portal_tokens is not a JSON array";

// Gives an empty string for a missing member as well as for one that is not text; callers that
// must tell these from a stored empty text ask is_text_member first.
std::string text_member(const Json& element, const char* name) {
  const auto it = element.find(name);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_text_member(const Json& element, const char* name) {
  const auto it = element.find(name);
  return it != element.end() && it->is_string();
}

// The value that identifies a stored entry: its hash, or the plain token of
// an entry written before tokens were stored hashed.
std::optional<std::string> identifying_value(const Json& element) {
  // The element is const, and nlohmann's const operator[] requires the key to exist, hence the
  // test before each access. When an entry holds both members the hash wins.
  if (!element.is_object()) return std::nullopt;
  if (is_text_member(element, "token_hash")) return element["token_hash"].get<std::string>();
  if (is_text_member(element, "token")) return element["token"].get<std::string>();
  return std::nullopt;
}

// The first `count` characters (code points, so the text stays UTF-8).
std::string first_chars(const std::string& value, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < value.size() && chars < count; ++chars) {
    // Each pass takes one byte and then the continuation bytes (10xxxxxx) after it, so a
    // multi-byte character stays whole: "é1" with a count of 1 takes C3 A9 and ends at 2. A
    // shorter text comes back unchanged.
    ++end;
    while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
  }
  return value.substr(0, end);
}

// The first 8 characters and "...".
std::string masked(const std::string& value) { return first_chars(value, 8) + std::string(kMaskTail); }

// What a person can match against the link they hold: the start of the token
// itself, kept beside the hash (eight of a UUID's 32 hex digits; the other
// 90 random bits stay unknown). An entry of an older version has none, unless
// it still holds its plain token.
Json token_start(const Json& element) {
  if (is_text_member(element, "token_start")) return element["token_start"];
  if (!is_text_member(element, "token_hash") && is_text_member(element, "token"))
    return first_chars(element["token"].get<std::string>(), kTokenStartLength);
  return Json(nullptr);
}

// Goes through constant_time_equal rather than ==, which may stop at the first difference and so
// let the time taken tell how much of a secret agrees.
bool same_secret(std::string_view a, std::string_view b) {
  return core::constant_time_equal(core::bytes_of(a), core::bytes_of(b));
}

// A SHA-256 is 32 bytes, so this is 64 hex digits. Creation stores this form and validation
// compares with it; changing it would stop the stored tokens from matching.
std::string token_hash(const std::string& token) { return core::hex_encode(core::sha256(core::bytes_of(token))); }

// The stored array for a rewrite: the read must have worked and, for tokens,
// the value must be an array (entries are never dropped by a rewrite).
Result<Json> tokens_for_rewrite(db::Connection& conn) {
  BRISEL_TRY(auto stored, read_stored_list(conn, kPortalTokensKey));
  // A missing row passes, as before the first token is issued. A row holding anything but an array
  // fails here, because the write that follows replaces the whole value.
  if (stored.found && !stored.is_array) return fail(std::string(kNotAnArray));
  return std::move(stored.items);
}

// The stored array for reading: anything unreadable counts as empty.
Json tokens_for_reading(db::Connection& conn) {
  auto stored = read_stored_list(conn, kPortalTokensKey);
  // Not to be used ahead of a write: storing this empty fallback would replace entries that merely
  // failed to read.
  return stored ? std::move(stored->items) : Json::array();
}

}  // namespace

// Three outcomes besides an error: no row leaves `found` false; a value that is not an array sets
// `found` but leaves `is_array` false; an array sets both and fills `items`. Callers decide
// whether the middle case is an error or an empty list.
Result<StoredList> read_stored_list(db::Connection& conn, std::string_view key) {
  BRISEL_TRY(auto st, conn.prepare("SELECT value FROM settings WHERE key = ?1"));
  st.bind(1, key);
  BRISEL_TRY(bool row, st.step());
  StoredList out;
  if (!row) return out;
  out.found = true;
  BRISEL_TRY(auto text, record_support::ColumnReader(st).text("value"));
  Json parsed = parse_json_bounded<Json>(text);
  if (parsed.is_array()) {
    out.items = std::move(parsed);
    out.is_array = true;
  }
  return out;
}

Status write_stored_list(db::Connection& conn, std::string_view key, const Json& items) {
  // Dumped compact and with non-ASCII text unescaped. The `replace` handler puts U+FFFD in place
  // of invalid UTF-8, where nlohmann's default would throw.
  return conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key,
                      items.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<std::string> expiry_after_hours(std::int64_t hours) {
  using namespace std::chrono;
  const auto now = dates::now();
  // Rounding down keeps the fraction between 0 and 999,999,999 ns, even for a clock before 1970:
  // 10.75 s splits into 10 and 750,000,000. The hours are added to the whole seconds and the
  // fraction is put back when the text is made.
  const auto whole = floor<seconds>(now);
  std::int64_t offset = 0;
  std::int64_t at = 0;
  // 24 hours become an offset of 86400 seconds. The checked arithmetic matters because `hours`
  // comes from the caller, and signed overflow would be undefined behaviour. A negative count is
  // not refused as such; it gives a time in the past.
  if (__builtin_mul_overflow(hours, std::int64_t{3600}, &offset) ||
      __builtin_add_overflow(whole.time_since_epoch().count(), offset, &at)) {
    return fail(std::string(kExpiryOutOfRange));
  }
  static const std::int64_t kFirst = sys_seconds(sys_days(year(0) / 1 / 1)).time_since_epoch().count();
  // Exclusive bound: the last whole second allowed is 9999-12-31T23:59:59. Years stay within four
  // digits, which the comparisons of expiry texts depend on, since "10000" would sort before
  // "9999".
  static const std::int64_t kEnd = sys_seconds(sys_days(year(10000) / 1 / 1)).time_since_epoch().count();
  if (at < kFirst || at >= kEnd) return fail(std::string(kExpiryOutOfRange));
  // The result is dereferenced without a test, relying on the range check just above.
  return *dates::rfc3339_utc(sys_seconds(seconds(at)), duration_cast<nanoseconds>(now - whole).count());
}

// A failed statement, a missing row and an unreadable name all give the same "not found" answer,
// so the database's own error text is not passed on.
Result<std::string> portal_tenant_name(db::Connection& conn, const std::string& tenant_id) {
  auto st = conn.prepare("SELECT name FROM tenants WHERE id = ?1");
  if (!st) return fail(std::string(kTenantNotFound));
  st->bind(1, tenant_id);
  auto row = st->step();
  if (!row || !*row) return fail(std::string(kTenantNotFound));
  auto name = record_support::ColumnReader(*st).text("name");
  if (!name) return fail(std::string(kTenantNotFound));
  return *name;
}

Json portal_token_json(const PortalToken& t) {
  Json j = Json::object();
  j["token"] = t.token;
  j["tenant_id"] = t.tenant_id;
  j["tenant_name"] = t.tenant_name;
  j["customer_email"] = t.customer_email;
  j["expires_at"] = t.expires_at;
  return j;
}

Result<Json> create_customer_portal_token(AppState& state, const std::string& tenant_id,
                                          const std::string& customer_email,
                                          std::optional<std::int64_t> expires_hours) {
  // The lock is held from here to the end, so the list read below is still current when it is
  // written back. Tenant, expiry and stored list are all settled before the write; a failure in
  // any of them leaves the setting untouched.
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto tenant_name, portal_tenant_name(db.conn, tenant_id));
  const std::string token = core::uuid_v4();
  BRISEL_TRY(auto expires_at, expiry_after_hours(expires_hours.value_or(kDefaultTokenHours)));
  BRISEL_TRY(auto items, tokens_for_rewrite(db.conn));
  // Members in the order of their names, as every stored map is written.
  Json entry = Json::object();
  entry["created_at"] = dates::rfc3339_utc_now();
  entry["customer_email"] = customer_email;
  entry["expires_at"] = expires_at;
  entry["tenant_id"] = tenant_id;
  entry["tenant_name"] = tenant_name;
  entry["token_hash"] = token_hash(token);
  entry["token_start"] = first_chars(token, kTokenStartLength);
  items.push_back(std::move(entry));
  BRISEL_CHECK(write_stored_list(db.conn, kPortalTokensKey, items));
  // The one place the full new token is handed out: the entry keeps just its hash and first
  // characters, so it cannot be shown again later.
  return portal_token_json({token, tenant_id, tenant_name, customer_email, expires_at});
}

Result<Json> list_customer_portal_tokens(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  const Json items = tokens_for_reading(db.conn);
  const std::string now = dates::rfc3339_utc_now();
  Json out = Json::array();
  for (const auto& element : items) {
    auto id = identifying_value(element);
    // An element that is not an object has no id and is skipped before its members are looked at.
    // Expiry is compared as text, which orders correctly as long as both sides are UTC times in
    // the same format; an expiry equal to now still counts as valid.
    if (!id || !is_text_member(element, "expires_at") || element["expires_at"].get<std::string>() < now) continue;
    if (!is_text_member(element, "tenant_id") || !is_text_member(element, "tenant_name") ||
        !is_text_member(element, "customer_email")) {
      continue;
    }
    // For a hashed entry the masked value is the start of the hash, not of the token. It is what
    // the revoke matches, while `token_start` below is what a person can recognise.
    Json listed =
        portal_token_json({masked(*id), text_member(element, "tenant_id"), text_member(element, "tenant_name"),
                           text_member(element, "customer_email"), text_member(element, "expires_at")});
    listed["created_at"] = is_text_member(element, "created_at") ? element["created_at"] : Json(nullptr);
    listed["token_start"] = token_start(element);
    out.push_back(std::move(listed));
  }
  return out;
}

Result<Json> revoke_customer_portal_token(AppState& state, const std::string& token_prefix) {
  std::string_view prefix = token_prefix;
  // Repeated tails go too: "1a2b3c4d......" becomes "1a2b3c4d".
  while (prefix.size() >= kMaskTail.size() && prefix.substr(prefix.size() - kMaskTail.size()) == kMaskTail)
    prefix.remove_suffix(kMaskTail.size());
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto items, tokens_for_rewrite(db.conn));
  Json kept = Json::array();
  for (auto& element : items) {
    auto id = identifying_value(element);
    // Compared with the identifying value, so a hashed entry is matched by its hash. substr stops
    // at the end of a shorter value, which then simply differs. Every entry sharing the prefix is
    // removed, and entries without an identifying value are kept.
    if (id && std::string_view(*id).substr(0, prefix.size()) == prefix) continue;
    kept.push_back(std::move(element));
  }
  BRISEL_CHECK(write_stored_list(db.conn, kPortalTokensKey, kept));
  return Json(nullptr);
}

Result<PortalToken> validate_portal_token(AppState& state, const std::string& token) {
  Json items;
  {
    // The lock covers the read alone; hashing and comparing work on the list in memory after it is
    // released.
    BRISEL_TRY(auto db, lock_vault_db(state));
    items = tokens_for_reading(db.conn);
  }
  const std::string now = dates::rfc3339_utc_now();
  const std::string hash = token_hash(token);
  for (const auto& element : items) {
    if (!element.is_object()) continue;
    const bool matches =
        (is_text_member(element, "token_hash") &&
         same_secret(element["token_hash"].get_ref<const std::string&>(), hash)) ||
        (is_text_member(element, "token") && same_secret(element["token"].get_ref<const std::string&>(), token));
    if (!matches) continue;
    const std::string expires_at = text_member(element, "expires_at");
    // An entry without a text expiry yields an empty string, which sorts before any time and so
    // counts as expired. The search goes on after an expired match, and if nothing else fits, the
    // answer is the same as for an unknown token.
    if (expires_at < now) continue;
    return PortalToken{token, text_member(element, "tenant_id"), text_member(element, "tenant_name"),
                       text_member(element, "customer_email"), expires_at};
  }
  return fail(std::string(kTokenRefused));
}

Result<Json> validate_customer_token(AppState& state, const std::string& token) {
  BRISEL_TRY(auto t, validate_portal_token(state, token));
  return portal_token_json(t);
}

}  // namespace brisel::commands
