/*
 * Checks the life of customer portal tokens, from issue through validation and listing to
 * revocation, together with the settings array that stores them. A token is matched by its SHA-256
 * hash, or by its plain text in legacy entries, and lists show only a mask that revocation accepts
 * back. Further tests feed in mixed or damaged arrays, push the expiry to its limits and try the
 * portal commands on a locked vault. The last test backs the expiry comparison by showing that
 * time texts sort in time order.
 */
#include <algorithm>
#include <random>
#include <regex>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/portal/portal.hpp"
#include "dates/rfc3339.hpp"
#include "portal/fixture.hpp"

namespace brisel::test {
namespace {

using namespace std::chrono;

class PortalTokens : public PortalVault {};

// Computes the stored form independently of the commands: the hash of the token's text, hyphens
// included, in hex.
std::string sha_hex(const std::string& s) { return core::hex_encode(core::sha256(core::bytes_of(s))); }

TEST_F(PortalTokens, IssuedTokenIsStoredAsHashListedMaskedAndRevokedByItsMask) {
  // Without expires_hours the token lasts seven days, so 13 December becomes 20 December at the
  // same time of day.
  Json issued = ok("create_customer_portal_token",
                   args({{"input", {{"tenant_id", "t1"}, {"customer_email", "kunde@example.org"}}}}));
  const std::string token = issued["token"];
  // The form of a random UUID, version 4, in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(
      std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(issued.dump(), Json({{"token", token},
                                 {"tenant_id", "t1"},
                                 {"tenant_name", "Kunde"},
                                 {"customer_email", "kunde@example.org"},
                                 {"expires_at", "2026-12-20T23:30:00+00:00"}})
                               .dump());

  // Only the hash and the token's start are stored, members in the order of their names.
  Json entries = stored_json("customer_portal_tokens");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].dump(), Json({{"created_at", kNow},
                                     {"customer_email", "kunde@example.org"},
                                     {"expires_at", "2026-12-20T23:30:00+00:00"},
                                     {"tenant_id", "t1"},
                                     {"tenant_name", "Kunde"},
                                     {"token_hash", sha_hex(token)},
                                     {"token_start", token.substr(0, 8)}})
                                   .dump());
  // The stored token_start is only the first group of the UUID; the complete token must not appear
  // anywhere.
  EXPECT_EQ(entries.dump().find(token), std::string::npos);

  EXPECT_EQ(ok("validate_customer_token", args({{"token", token}})), issued);
  std::string upper = token;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Changing the case changes the hash, so the upper-case copy is unknown.
  EXPECT_EQ(err("validate_customer_token", args({{"token", upper}})), "E_AUTH: token invalid or expired");

  Json listed = ok("list_customer_portal_tokens");
  ASSERT_EQ(listed.size(), 1u);
  // The mask comes from the hash, not from the token. Revocation takes it as it is listed, dots
  // included.
  EXPECT_EQ(listed[0]["token"], sha_hex(token).substr(0, 8) + "...");
  EXPECT_EQ(listed[0]["token_start"], token.substr(0, 8)) << "what the person's link starts with";
  EXPECT_EQ(listed[0]["created_at"], kNow);
  EXPECT_EQ(ok("revoke_customer_portal_token", args({{"tokenPrefix", listed[0]["token"]}})), Json(nullptr));
  // The outer quotes come from SQL quote(). The row stays behind with an empty array.
  EXPECT_EQ(stored("customer_portal_tokens"), "'[]'");
  EXPECT_EQ(err("validate_customer_token", args({{"token", token}})), "E_AUTH: token invalid or expired");
}

TEST_F(PortalTokens, ZeroAndNegativeHoursIssueTokensThatAreNeitherListedNorValid) {
  for (int hours : {0, -5}) {
    const std::string token = token_for("t1", "a@example.org", hours);
    EXPECT_FALSE(token.empty());
    // A moment later: with the clock fixed, 0 hours would still be "now".
    set_now(std::chrono::sys_days(std::chrono::year(2026) / 12 / 13) + std::chrono::hours(23) +
            std::chrono::minutes(30) + std::chrono::milliseconds(1));
    EXPECT_EQ(err("validate_customer_token", args({{"token", token}})), "E_AUTH: token invalid or expired");
  }
  EXPECT_EQ(ok("list_customer_portal_tokens"), Json::array());
  // Expired entries are hidden from the list but not removed from the stored array.
  EXPECT_EQ(stored_json("customer_portal_tokens").size(), 2u);
}

// Stored arrays as older versions or damage leave them.
TEST_F(PortalTokens, StoredArraysAreReadAsTheyStand) {
  const Json future = "2027-01-01T00:00:00+00:00";
  const Json past = "2026-12-01T00:00:00+00:00";
  // Builds an entry from valid defaults; a given field replaces its default, and null removes the
  // member altogether.
  auto entry = [&](Json fields) {
    Json e = {
        {"customer_email", "c@example.org"}, {"expires_at", future}, {"tenant_id", "t1"}, {"tenant_name", "Kunde"}};
    for (auto& [k, v] : fields.items()) {
      if (v.is_null()) {
        e.erase(k);
      } else {
        e[k] = v;
      }
    }
    return e;
  };
  // Six elements: a plain-text token, an expired and a current entry with the same hash, one
  // without tenant name, a number, and one without any token value.
  store("customer_portal_tokens",
        Json::array({entry({{"token", "legacy-token-1"}}),
                     entry({{"token_hash", sha_hex("dup")}, {"expires_at", past}, {"tenant_name", "first"}}),
                     entry({{"token_hash", sha_hex("dup")}, {"tenant_name", "second"}}),
                     entry({{"token_hash", sha_hex("nameless")}, {"tenant_name", nullptr}}), 7,
                     entry({{"customer_email", "noid@example.org"}})}));

  EXPECT_EQ(ok("validate_customer_token", args({{"token", "legacy-token-1"}}))["tenant_name"], "Kunde");
  // The expired first entry must not end the search, which goes on to the second one with the same
  // hash.
  EXPECT_EQ(ok("validate_customer_token", args({{"token", "dup"}}))["tenant_name"], "second");
  EXPECT_EQ(ok("validate_customer_token", args({{"token", "nameless"}}))["tenant_name"], "");
  // Validation needs the complete token; a prefix is useful only for revoking.
  EXPECT_EQ(err("validate_customer_token", args({{"token", "legacy-token"}})), "E_AUTH: token invalid or expired");

  Json listed = ok("list_customer_portal_tokens");
  std::vector<std::string> tokens;
  for (const auto& t : listed) tokens.push_back(t["token"]);
  // Two of the six can be listed. The first "dup" has expired, the nameless one is left out
  // although it validates, and the last two carry no token.
  EXPECT_EQ(tokens, (std::vector<std::string>{"legacy-t...", sha_hex("dup").substr(0, 8) + "..."}));
  // Entries of older versions: no creation time, and a start only where the plain token is kept.
  EXPECT_EQ(listed[0]["token_start"], "legacy-t");
  EXPECT_EQ(listed[1]["token_start"], nullptr);
  EXPECT_EQ(listed[1]["created_at"], nullptr);

  // A prefix that matches nothing rewrites the same list.
  const std::string before = stored("customer_portal_tokens");
  ok("revoke_customer_portal_token", args({{"tokenPrefix", "zzz"}}));
  EXPECT_EQ(stored("customer_portal_tokens"), before);

  // "" and "......" remove every element with an identifying value.
  for (const char* prefix : {"", "......"}) {
    ok("revoke_customer_portal_token", args({{"tokenPrefix", prefix}}));
    // Revocation ignores expiry and missing names, so entries the list hides go too. The number
    // and the entry without a token value have nothing to match and stay.
    EXPECT_EQ(stored_json("customer_portal_tokens"), Json::array({7, entry({{"customer_email", "noid@example.org"}})}))
        << prefix;
  }
}

TEST_F(PortalTokens, ANonArrayValueRefusesEveryTokenAndIsNeverOverwritten) {
  store("customer_portal_tokens", std::string("{\"token\":\"abc\"}"));
  EXPECT_EQ(ok("list_customer_portal_tokens"), Json::array());
  EXPECT_EQ(err("validate_customer_token", args({{"token", "abc"}})), "E_AUTH: token invalid or expired");
  const std::string not_array = "E_VALIDATION: stored customer_portal_tokens is not a JSON array";
  // Unlike portal links, where creating replaces a value that is not an array, tokens refuse to
  // write. The input is given by position: tenant, address, hours.
  EXPECT_EQ(err("create_customer_portal_token", args({{"input", {"t1", "a@example.org", nullptr}}})), not_array);
  EXPECT_EQ(err("revoke_customer_portal_token", args({{"tokenPrefix", ""}})), not_array);
  EXPECT_EQ(stored("customer_portal_tokens"), "'{\"token\":\"abc\"}'");

  // A value that cannot be read as text: the read's error, the value kept.
  sql("UPDATE settings SET value = X'5B5D' WHERE key = 'customer_portal_tokens'");
  // Only the presence of an error is checked, not its wording.
  EXPECT_NE(err("create_customer_portal_token", args({{"input", {"t1", "a@example.org", nullptr}}})), "");
  EXPECT_NE(err("revoke_customer_portal_token", args({{"tokenPrefix", ""}})), "");
  EXPECT_EQ(stored("customer_portal_tokens"), "X'5B5D'");
  EXPECT_EQ(ok("list_customer_portal_tokens"), Json::array());
}

TEST_F(PortalTokens, RefusalsStoreNothing) {
  EXPECT_EQ(err("create_customer_portal_token", args({{"input", {{"tenant_id", "nope"}, {"customer_email", "a@b"}}}})),
            "E_NOT_FOUND: tenant not found");
  // The expiry stays inside the years 0000 to 9999, and hours × 3600 never overflows.
  const auto now = sys_days(year(2026) / 12 / 13) + hours(23) + minutes(30);
  // From 23:30 to midnight a half hour is left over, so rounding up gives 00:30 in the year 10000,
  // the first value out of range. One hour less is 9999-12-31T23:30.
  const std::int64_t to_last = ceil<hours>(sys_days(year(10000) / 1 / 1) - now).count();
  // duration_cast rounds toward zero, which lands on 00:30 of the first day of year 0, the
  // earliest accepted value. One hour further back leaves the range.
  const std::int64_t to_first = duration_cast<hours>(sys_days(year(0) / 1 / 1) - now).count();
  // 2562047788015215 × 3600 is 9223372036854774000, which still fits in 64 bits with 1807 to
  // spare. Adding the current time would overflow, so checking the product alone is not enough.
  for (std::int64_t h : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                         std::int64_t{2562047788015215}, to_last, to_first - 1}) {
    EXPECT_EQ(err("create_customer_portal_token", args({{"input", {"t1", "a@b", h}}})),
              "E_VALIDATION: expires_hours out of range")
        << h;
  }
  // Checked before the two successful calls below, which do create the row.
  EXPECT_EQ(stored("customer_portal_tokens"), "<none>");
  EXPECT_EQ(ok("create_customer_portal_token", args({{"input", {"t1", "a@b", to_last - 1}}}))["expires_at"],
            "9999-12-31T23:30:00+00:00");
  EXPECT_EQ(ok("create_customer_portal_token", args({{"input", {"t1", "a@b", to_first}}}))["expires_at"],
            "0000-01-01T00:30:00+00:00");

  // Only these commands write the two arrays.
  for (const char* key : {"customer_portal_tokens", "portal_links"}) {
    const std::string refused = std::string("E_FORBIDDEN: setting '") + key + "' is managed by the system";
    EXPECT_EQ(err("set_setting", args({{"key", key}, {"value", "[]"}})), refused);
    // The bulk command needs the same refusal, otherwise it would be a way round the single one.
    EXPECT_EQ(err("set_settings_bulk", args({{"entries", {{key, "[]"}}}})), refused);
  }
}

// The tokens and ids are made up, so this answer also shows that the open database is checked
// before the token, tenant or link.
TEST_F(PortalTokens, LockedVaultAnswersDatabaseNotOpen) {
  lock_vault();
  const Json token = args({{"token", "x"}});
  const std::vector<std::pair<std::string, Json>> calls = {
      {"create_customer_portal_token", args({{"input", {"t1", "a@b", nullptr}}})},
      {"list_customer_portal_tokens", Json::object()},
      {"revoke_customer_portal_token", args({{"tokenPrefix", "x"}})},
      {"validate_customer_token", token},
      {"get_customer_tickets", token},
      {"get_customer_ticket_messages", args({{"token", "x"}, {"ticketId", "k"}})},
      {"create_customer_ticket", args({{"token", "x"}, {"subject", "s"}, {"body", "b"}})},
      {"add_customer_message", args({{"token", "x"}, {"ticketId", "k"}, {"body", "b"}})},
      {"create_portal_link", args({{"input", {"t1", nullptr, nullptr, false, false, false, false}}})},
      {"list_portal_links", Json::object()},
      {"revoke_portal_link", args({{"linkId", "x"}})}};
  for (const auto& [cmd, payload] : calls) EXPECT_EQ(err(cmd, payload), "E_AUTH: database not open") << cmd;
}

// Tokens compare expiry texts byte-wise: the writer's byte order must be time
// order over every instant of the years 0000 to 9999.
TEST(PortalTimeTexts, ByteOrderIsTimeOrder) {
  // The fixed seed repeats the same samples on each run of a build, so a failure can be
  // reproduced.
  std::mt19937_64 rng(20261213);
  const std::int64_t first = sys_seconds(sys_days(year(0) / 1 / 1)).time_since_epoch().count();
  const std::int64_t end = sys_seconds(sys_days(year(10000) / 1 / 1)).time_since_epoch().count();
  // The distribution includes both ends, so end - 1 keeps the year 10000 out.
  std::uniform_int_distribution<std::int64_t> secs(first, end - 1);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::int64_t> nanos(0, 999'999'999);
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> samples;
  for (int i = 0; i < 20000; ++i) {
    std::int64_t s = secs(rng);
    // For every fourth sample the seconds are equal to the previous ones, so the fraction alone
    // decides the order; random seconds would hardly ever coincide.
    if (i % 4 == 0 && !samples.empty()) s = samples.back().first.first;  // same second, other fraction
    std::int64_t n = nanos(rng);
    // Varies the precision of the fraction. For 123456789 the cases give 0, 123000000, 123456000
    // and the unchanged value.
    switch (kind(rng)) {
      case 0: n = 0; break;
      case 1: n -= n % 1'000'000; break;
      case 2: n -= n % 1000; break;
      default: break;
    }
    auto text = dates::rfc3339_utc(sys_seconds(seconds(s)), n);
    ASSERT_TRUE(text);
    samples.push_back({{s, n}, *text});
  }
  auto by_time = samples;
  // Pairs compare seconds first and nanoseconds second, which is the true time order to hold the
  // texts against.
  std::sort(by_time.begin(), by_time.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < by_time.size(); ++i) {
    // Equal instants have equal texts and would fail the strict comparison. Comparing neighbours
    // is enough, since the order carries over from pair to pair.
    if (by_time[i - 1].first == by_time[i].first) continue;
    EXPECT_LT(by_time[i - 1].second, by_time[i].second);
  }
}

}  // namespace
}  // namespace brisel::test
