// The NetBox and Zabbix connectors against the loopback fake: the requests
// they send, how they map devices, and their failures.
#include "commands/integrations/integrations.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

namespace integ = commands::integrations;

// Puts a canned answer on the fake for one path, calls a connector with the fake's origin, then
// checks the devices or error text that come back and, where it matters, the requests the fake
// recorded. Mapped cuts a device down to the fields under comparison, so a whole list is checked
// with one ==. Tests that talk to the service share the Connectors fixture, which gives each a
// fresh fake. The mapping and URL tests call their functions directly and need no server.
struct Mapped {
  std::string id, name;
  std::optional<std::string> ip, type;
  bool operator==(const Mapped&) const = default;
};
// Keeps the order of the devices, so the expected lists below check the order as well as the
// content.
std::vector<Mapped> mapped(const std::vector<integ::RmmDevice>& devices) {
  std::vector<Mapped> out;
  for (const auto& d : devices) out.push_back({d.external_id, d.name, d.ip, d.type});
  return out;
}

class Connectors : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_proxy_environment();
    ensure_logging();
  }
  RmmFake fake_;
};

TEST_F(Connectors, NetboxAsksTheFirstPageOnlyWithItsTokenWhateverTheTrailingSlashes) {
  Json body = {{"count", 900}, {"next", fake_.origin() + "/api/dcim/devices/?limit=500&offset=500"},
               {"results", Json::array({netbox_device(17, "sw-01", "192.168.10.5/24", "Switch")})}};
  fake_.answer("/api/dcim/devices/", {200, body.dump()});
  for (const std::string suffix : {"", "/", "///"}) {
    auto devices = integ::fetch_netbox_devices(fake_.origin() + suffix, "k");
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(mapped(*devices), (std::vector<Mapped>{{"17", "sw-01", "192.168.10.5", "Switch"}}));
    // metadata holds the whole device object as it was received, not just the mapped fields.
    EXPECT_EQ((*devices)[0].metadata, nlohmann::json::parse(body["results"][0].dump()));
  }
  const auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 3u);  // "next" is never followed
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/dcim/devices/?limit=500");
    EXPECT_EQ(r.header("Authorization"), "Token k");
    EXPECT_EQ(r.header("Accept"), "application/json");
  }
}

TEST(ConnectorMapping, NetboxDevicesWithoutAUsableIdOrNameAreSkipped) {
  // An id must be a JSON integer that fits a signed 64-bit value. 9223372036854775807 is the
  // largest accepted, and one more is skipped, as are 2^64, the fraction 1.5 and the text "17".
  // Negative ids pass. A missing or wrongly typed address or role costs only that field: device 6
  // stays, without ip and type.
  const Json list = Json::array({
      netbox_device(17, "sw-01", "192.168.10.5/24", "Switch"),
      netbox_device("17", "id-as-text"),
      netbox_device(1.5, "fraction"),
      netbox_device(Json::parse("18446744073709551616"), "above-64-bits"),
      netbox_device(Json::parse("9223372036854775808"), "above-i64"),
      netbox_device(Json::parse("9223372036854775807"), "i64-max", "10.0.0.1"),
      netbox_device(-3, "negative", "fe80::1"),
      netbox_device(4, nullptr),
      netbox_device(5, "no-ip"),
      Json{{"id", 6}, {"name", "odd"}, {"primary_ip", {{"address", 7}}}, {"device_role", "x"}},
      Json("not an object"),
  });
  std::vector<Mapped> got;
  // The trip through text makes the numbers arrive as the parser delivers them from a real answer.
  for (const auto& e : nlohmann::json::parse(list.dump())) {
    if (auto d = integ::map_netbox_device(e)) got.push_back({d->external_id, d->name, d->ip, d->type});
  }
  EXPECT_EQ(got, (std::vector<Mapped>{{"17", "sw-01", "192.168.10.5", "Switch"},
                                      {"9223372036854775807", "i64-max", "10.0.0.1", std::nullopt},
                                      {"-3", "negative", "fe80::1", std::nullopt},
                                      {"5", "no-ip", std::nullopt, std::nullopt},
                                      {"6", "odd", std::nullopt, std::nullopt}}));
}

TEST_F(Connectors, ZabbixPostsHostGetWithItsBearerKey) {
  // Five hosts go in and three come out. 10086 is dropped because its hostid is a number, 10087
  // because it has neither name nor host. 10085 has no name and falls back to its host,
  // "host-10085". 10088 ends up without an ip because only its first interface counts, and that
  // one has just a dns entry.
  fake_.zabbix(Json::array({zabbix_host("10084", "Web", "10.1.1.1"), zabbix_host("10085", nullptr),
                            Json{{"hostid", 10086}, {"name", "numeric id"}},
                            Json{{"hostid", "10087"}, {"interfaces", Json::array({{{"ip", "10.2.2.2"}}})}},
                            Json{{"hostid", "10088"}, {"host", "two"},
                                 {"interfaces", Json::array({{{"dns", "x"}}, {{"ip", "10.3.3.3"}}})}}}));
  auto hosts = integ::fetch_zabbix_hosts(fake_.origin() + "/", "k");
  ASSERT_TRUE(hosts) << hosts.error();
  EXPECT_EQ(mapped(*hosts), (std::vector<Mapped>{{"10084", "Web", "10.1.1.1", std::nullopt},
                                                 {"10085", "host-10085", std::nullopt, std::nullopt},
                                                 {"10088", "two", std::nullopt, std::nullopt}}));
  const auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api_jsonrpc.php");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json-rpc");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer k");
  // Compared as text, so the order of the members matters too. The key travels only in the header
  // and does not appear in the body.
  EXPECT_EQ(seen[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"host.get","params":{"output":["hostid","host","name"],"selectInterfaces":["ip"]}})");
}

TEST_F(Connectors, FailuresAreTextsAndDeliverNoDevices) {
  // 5 KB of non-ASCII text: the error keeps exactly its first 200 characters.
  std::string long_body;
  // The characters alternate between three and two bytes in UTF-8, so 200 of them take 500 bytes.
  // A cut after 200 bytes would keep only 80 characters and fail the comparison.
  for (int i = 0; i < 2000; ++i) long_body += (i % 2 ? "\u00e4" : "\u20ac");
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += (i % 2 ? "\u00e4" : "\u20ac");
  fake_.answer("/api/dcim/devices/", {401, long_body});
  EXPECT_EQ(integ::fetch_netbox_devices(fake_.origin(), "k").error(), "E_HTTP_401: RMM rejected request: " + first_200);

  struct Case {
    std::string body;
    bool zabbix;
    std::string error;  // the whole text, or its start when it ends in "…"
  };
  // Each body arrives with status 200, so the error comes from the content alone. "results" must
  // be an array, and a JSON-RPC error object counts as a missing result. The 600 nested arrays are
  // well-formed JSON and are refused purely for their depth.
  const std::vector<Case> cases = {
      {"[1,2]", false, "E_VALIDATION: NetBox response has no results"},
      {R"({"results":{}})", false, "E_VALIDATION: NetBox response has no results"},
      {"<html>", false, "E_NETWORK: invalid NetBox response: …"},
      {"[]", true, "E_VALIDATION: Zabbix response has no result"},
      {R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params."},"id":1})", true,
       "E_VALIDATION: Zabbix response has no result"},
      {"{", true, "E_NETWORK: invalid Zabbix response: …"},
      {std::string(600, '[') + std::string(600, ']'), true,
       "E_NETWORK: invalid Zabbix response: JSON nested too deeply (more than 512 levels)"},
  };
  for (const auto& c : cases) {
    fake_.answer(c.zabbix ? "/api_jsonrpc.php" : "/api/dcim/devices/", {200, c.body});
    auto r = c.zabbix ? integ::fetch_zabbix_hosts(fake_.origin(), "k") : integ::fetch_netbox_devices(fake_.origin(), "k");
    ASSERT_FALSE(r) << c.body;
    // The parser's own wording follows the fixed start. The test demands that some detail is there
    // without pinning its text. size() counts bytes, which is why the length of "…" is measured
    // and not taken as 1.
    if (c.error.ends_with("…")) {
      const auto start = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(r.error().starts_with(start) && r.error().size() > start.size()) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST_F(Connectors, AnswersAreCappedAt64MiB) {
  // One past the limit is already refused, and each connector names its own service in the error.
  fake_.answer("/api/dcim/devices/", {200, "", {}, integ::kMaxRmmBody + 1});
  EXPECT_EQ(integ::fetch_netbox_devices(fake_.origin(), "k").error(),
            "E_NETWORK: invalid NetBox response: response too large (max 64 MB)");
  fake_.answer("/api_jsonrpc.php", {200, "", {}, integ::kMaxRmmBody + 1});
  EXPECT_EQ(integ::fetch_zabbix_hosts(fake_.origin(), "k").error(),
            "E_NETWORK: invalid Zabbix response: response too large (max 64 MB)");
}

TEST_F(Connectors, NothingIsSentWithAKeyThatCouldBreakTheHeader) {
  // The explicit length 3 keeps the NUL and the "b" in the string; without it the key would end
  // after "a" and be acceptable.
  for (const std::string& key : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(integ::fetch_netbox_devices(fake_.origin(), key).error(),
              "E_VALIDATION: RMM api key contains control characters");
    EXPECT_EQ(integ::fetch_zabbix_hosts(fake_.origin(), key).error(),
              "E_VALIDATION: RMM api key contains control characters");
  }
  // Both connectors check the key before they connect, so the fake has recorded nothing after six
  // calls.
  EXPECT_TRUE(fake_.seen().empty());
}

TEST(ConnectorFailure, AServiceThatDoesNotAnswerIsANetworkError) {
  clear_proxy_environment();
  std::string origin;
  {
    // The inner scope ends the fake but keeps its origin, which leaves an address whose port was
    // valid a moment ago and no longer has this server behind it.
    RmmFake gone;
    origin = gone.origin();
  }
  // Only the start is compared, since the rest depends on the transport's own message.
  EXPECT_TRUE(integ::fetch_zabbix_hosts(origin, "k").error().starts_with("E_NETWORK: RMM request failed: "));
}

// The URL rule is judged on the text alone, before anything is sent: these
// addresses are never asked.
TEST(ConnectorUrl, PlainHttpGoesOnlyToLocalHosts) {
  struct Case {
    const char* api_url;
    const char* href_or_error;
  };
  // Trailing slashes are dropped but a path such as /nb stays in front of the API path. Loopback,
  // .local names and 192.168 addresses may use plain HTTP, while [fd00::1] is refused like a
  // public host. For ftp the scheme decides, even on the loopback.
  const Case cases[] = {
      {"https://netbox.example.com//", "https://netbox.example.com/api/dcim/devices/?limit=500"},
      {"http://127.0.0.1:8000/", "http://127.0.0.1:8000/api/dcim/devices/?limit=500"},
      {"http://netbox.local", "http://netbox.local/api/dcim/devices/?limit=500"},
      {"http://192.168.1.10/nb", "http://192.168.1.10/nb/api/dcim/devices/?limit=500"},
      {"http://netbox.example.com", "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS"},
      {"http://8.8.8.8/", "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS"},
      {"http://[fd00::1]/", "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS"},
      {"ftp://127.0.0.1/", "E_VALIDATION: scheme 'ftp' not allowed"},
  };
  for (const auto& c : cases) {
    auto url = integ::rmm_request_url(c.api_url, integ::kNetboxPath);
    // One column serves both outcomes: the finished address on success, the error text otherwise.
    EXPECT_EQ(url ? url->href() : url.error(), c.href_or_error) << c.api_url;
  }
}

}  // namespace
}  // namespace brisel::test
