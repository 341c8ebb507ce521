/*
 * Checks portal links through the commands and against the raw settings row they write. A link's
 * PIN appears in the reply to its creation, while the row holds an Argon2id hash and the list a
 * mask. The tests also cover expiry arithmetic, stored elements of the wrong shape, and failures
 * that must leave the row as it was. The fixture pins the host address by an environment variable
 * and can make the hashing step fail on demand.
 */
#include <cstdlib>
#include <regex>

#include "brisel/core/crypto.hpp"
#include "commands/portal/portal.hpp"
#include "net/local_ip.hpp"
#include "portal/fixture.hpp"

namespace brisel::test {
namespace {

class PortalLinks : public PortalVault {
 protected:
  // The address set here is the host that the created link's URL must show.
  void SetUp() override {
    PortalVault::SetUp();
    ::setenv(net::kSyncProbeVariable, "127.0.0.1", 1);
  }
  void TearDown() override {
    ::unsetenv(net::kSyncProbeVariable);
    // Clears the fault here as well, because TearDown still runs after a failed ASSERT and a
    // leftover fault would break later tests.
    commands::set_pin_hash_fault_for_tests({});
    PortalVault::TearDown();
  }
  static Json input(Json pin, Json hours, bool credentials = true) {
    return {{"tenant_id", "t1"},
            {"pin", std::move(pin)},
            {"expires_hours", std::move(hours)},
            {"include_credentials", credentials},
            {"include_licenses", false},
            {"include_infrastructure", true},
            {"include_documents", false}};
  }
  // Goes through ok(), so it is for inputs that should succeed; refusals use err() with input()
  // directly.
  Json create(Json pin, Json hours) { return ok("create_portal_link", args({{"input", input(pin, hours)}})); }
};

TEST_F(PortalLinks, ALinkAnswersItsPinOnceAndStoresOnlyItsHash) {
  Json link = create(nullptr, nullptr);
  const std::string id = link["id"], pin = link["pin"];
  // An ASSERT, since std::stoi below would throw on a PIN that is not numeric.
  ASSERT_TRUE(std::regex_match(pin, std::regex("[0-9]{6}")));
  EXPECT_GE(std::stoi(pin), 100000);
  EXPECT_LE(std::stoi(pin), 999998);
  EXPECT_EQ(link.dump(), Json({{"id", id},
                               {"tenant_id", "t1"},
                               {"tenant_name", "Kunde"},
                               {"pin", pin},
                               {"url", "http://127.0.0.1:9848/?id=" + id},
                               {"expires_at", nullptr},
                               {"created_at", kNow},
                               {"include_credentials", true},
                               {"include_licenses", false},
                               {"include_infrastructure", true},
                               {"include_documents", false}})
                             .dump());

  Json stored = stored_json("portal_links");
  ASSERT_EQ(stored.size(), 1u);
  std::vector<std::string> members;
  for (auto& [k, v] : stored[0].items()) members.push_back(k);
  // The full member list is compared, so a stored plain PIN would show up as an extra name.
  EXPECT_EQ(members, (std::vector<std::string>{"created_at", "expires_at", "id", "include_credentials",
                                               "include_documents", "include_infrastructure", "include_licenses",
                                               "pin_hash", "tenant_id", "tenant_name"}));
  const std::string hash = stored[0]["pin_hash"];
  // rfind with position 0 is a prefix test. The prefix fixes the cost at 65536 KiB of memory, 3
  // passes and 4 lanes.
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=3,p=4$", 0), 0u) << hash;
  EXPECT_TRUE(core::verify_password(core::bytes_of(pin), hash));

  Json listed = ok("list_portal_links");
  ASSERT_EQ(listed.size(), 1u);
  // The list cannot give the PIN back, and its URL carries neither the probed address nor the id.
  EXPECT_EQ(listed[0]["pin"], "******");
  EXPECT_EQ(listed[0]["url"], "http://localhost:9848");
  EXPECT_EQ(listed.dump().find("pin_hash"), std::string::npos);
  EXPECT_EQ(listed.dump().find(pin), std::string::npos);
}

TEST_F(PortalLinks, GivenPinsAndExpiries) {
  // An empty string counts as a given PIN and is hashed as such; null, as in the test above, asks
  // for a generated one. 24 hours after 23:30 on 13 December is 23:30 on the 14th.
  Json empty = create("", 24);
  EXPECT_EQ(empty["pin"], "");
  EXPECT_EQ(empty["expires_at"], "2026-12-14T23:30:00+00:00");
  EXPECT_TRUE(core::verify_password(core::bytes_of(""), stored_json("portal_links")[0]["pin_hash"].get<std::string>()));
  // Negative hours are accepted and give a link that has already expired: 23:30 minus one hour is
  // 22:30.
  EXPECT_EQ(create("12", -1)["expires_at"], "2026-12-13T22:30:00+00:00");
  EXPECT_EQ(ok("list_portal_links").size(), 2u);  // expired links stay listed
  // This many hours cannot be turned into seconds within 64 bits, so it has to be refused before
  // the arithmetic.
  EXPECT_EQ(err("create_portal_link", args({{"input", input("1", std::numeric_limits<std::int64_t>::max())}})),
            "E_VALIDATION: expires_hours out of range");
  // The braces make a JSON array, not an object, so the input is also accepted by position, tenant
  // first.
  EXPECT_EQ(err("create_portal_link", args({{"input", {"nope", nullptr, nullptr, false, false, false, false}}})),
            "E_NOT_FOUND: tenant not found");
  EXPECT_EQ(stored_json("portal_links").size(), 2u);
}

TEST_F(PortalLinks, StoredElementsTheListCannotShowAreKept) {
  const Json partial = {{"id", "p1"}, {"tenant_id", "t1"}, {"tenant_name", "Kunde"}};  // no created_at
  const Json flagless = {{"created_at", kNow}, {"id", "f1"}, {"tenant_id", "t1"}, {"tenant_name", "Kunde"}};
  // Five elements, of which only flagless can be listed: the others lack members or are not
  // objects. Its missing flags read as false and its missing expiry as null.
  store("portal_links", Json::array({partial, 5, flagless, {{"id", "dup"}}, {{"id", "dup"}}}));
  Json listed = ok("list_portal_links");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "f1");
  EXPECT_EQ(listed[0]["expires_at"], nullptr);
  for (const char* f : {"include_credentials", "include_licenses", "include_infrastructure", "include_documents"})
    EXPECT_EQ(listed[0][f], false) << f;

  // Unknown id: the same list; a duplicated id: every copy goes.
  ok("revoke_portal_link", args({{"linkId", "none"}}));
  EXPECT_EQ(stored_json("portal_links").size(), 5u);
  ok("revoke_portal_link", args({{"linkId", "dup"}}));
  // 5 elements less the 2 copies of "dup" leave 3, still in their order; the new link is then
  // appended at index 3.
  EXPECT_EQ(stored_json("portal_links"), Json::array({partial, 5, flagless}));
  Json link = create("1", nullptr);
  Json after = stored_json("portal_links");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3]["id"], link["id"]);
}

TEST_F(PortalLinks, AFailedHashOrReadStoresNothing) {
  // The hook's text comes back unchanged as the command's error, and no settings row is created.
  commands::set_pin_hash_fault_for_tests([] { return std::optional<std::string>("Key derivation failed"); });
  EXPECT_EQ(err("create_portal_link", args({{"input", input("1", nullptr)}})), "Key derivation failed");
  EXPECT_EQ(stored("portal_links"), "<none>");
  commands::set_pin_hash_fault_for_tests({});

  // A value that is not an array is replaced by the next create.
  store("portal_links", std::string("{}"));
  EXPECT_EQ(ok("list_portal_links"), Json::array());
  create("1", nullptr);
  EXPECT_EQ(stored_json("portal_links").size(), 1u);

  // A value that cannot be read: create and revoke fail and keep it.
  sql("UPDATE settings SET value = X'5B5D' WHERE key = 'portal_links'");
  EXPECT_NE(err("create_portal_link", args({{"input", input("1", nullptr)}})), "");
  EXPECT_NE(err("revoke_portal_link", args({{"linkId", "x"}})), "");
  EXPECT_EQ(stored("portal_links"), "X'5B5D'");
  // Listing tolerates the unreadable value and answers with an empty array, unlike the two writing
  // commands.
  EXPECT_EQ(ok("list_portal_links"), Json::array());
}

// A sample of 20000 draws, not a proof. ASSERT stops at the first bad PIN instead of reporting
// thousands.
TEST(PortalPins, GeneratedPinsStayInRange) {
  for (int i = 0; i < 20000; ++i) {
    const std::string pin = commands::generate_portal_pin();
    ASSERT_EQ(pin.size(), 6u);
    const int v = std::stoi(pin);
    ASSERT_GE(v, 100000);
    ASSERT_LE(v, 999998);
  }
}

}  // namespace
}  // namespace brisel::test
