// The two RMM connectors: NetBox's REST API and Zabbix's JSON-RPC API. A
// connector only talks HTTP (under the outbound URL rule) and maps JSON; it
// touches neither the vault nor AppState, and keeps nothing between calls.
#include <limits>

#include <fmt/format.h>

#include "commands/integrations/integrations.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "json/depth.hpp"
#include "text.hpp"

namespace brisel::commands::integrations {
namespace {

// Error bodies are read only as far as the error text shows them.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// Asks for just the members map_zabbix_host reads, so the metadata stored for a Zabbix host holds
// no more than these.
constexpr std::string_view kZabbixRequest =
    R"({"id":1,"jsonrpc":"2.0","method":"host.get","params":{"output":["hostid","host","name"],"selectInterfaces":["ip"]}})";

// A key goes into a request header: a line break or NUL in it could add
// headers of its own or cut the line.
Status check_key_text(std::string_view key) {
  for (char c : key) {
    if (c == '\r' || c == '\n' || c == '\0') return fail(std::string("E_VALIDATION: RMM api key contains control characters"));
  }
  return {};
}

// What differs between the services; fetch_devices does the rest. The views point at literals and
// constants, so they outlive the call.
struct ServiceCall {
  std::string_view service;      // "NetBox" / "Zabbix", as the error texts name it
  std::string_view path;
  std::string_view list_member;  // "results" / "result"
  std::string_view missing_list;  // the error when the list is not there
  std::optional<RmmDevice> (*map)(const nlohmann::json&);
};

// Sends the prepared request and maps the answer's list. The checks run from the outside in:
// transport, status, size, nesting depth, syntax, then the list itself. Elements the mapper skips
// are dropped without an error, so the result can be shorter than the service's list.
Result<std::vector<RmmDevice>> fetch_devices(const ServiceCall& call, std::string_view api_url, net::HttpRequest req) {
  BRISEL_TRY(req.url, rmm_request_url(api_url, call.path));
  req.timeout = kRmmTimeout;
  req.max_body = kMaxRmmBody;
  req.max_error_body = kMaxErrorBody;

  // For answers that arrived but cannot be used; refused requests and failed connections get their
  // text from rmm_error_text.
  const auto invalid = [&](std::string_view why) {
    return fail(fmt::format("E_NETWORK: invalid {} response: {}", call.service, why));
  };
  const auto sent = net::http_send(req);
  // The Authorization header holds the plain API key. All headers are wiped right after sending,
  // before any return below, so that failed calls clear it too.
  for (auto& header : req.headers) core::secure_zero(header.second.data(), header.second.size());
  if (!sent) {
    const auto& failure = sent.error();
    // A body that broke off after a status below 400 is a bad answer, not a failed request. With
    // 400 or more, rmm_error_text still reports the status.
    if (failure.kind == net::HttpFailureKind::Read && failure.status < 400) return invalid(failure.message);
    return fail(rmm_error_text(failure));
  }
  // Comes before the size check, so that an oversized error page is reported by its HTTP status
  // and not as a response that is too large.
  if (sent->status >= 400) return fail(rmm_error_text(*sent));
  // The shift turns bytes into MB: 67108864 >> 20 is 64.
  if (sent->body_too_large) return invalid(fmt::format("response too large (max {} MB)", kMaxRmmBody >> 20));
  // Only the part after the first ": " is used, because invalid() puts its own error code in
  // front.
  if (json_text_too_deep(sent->body)) return invalid(kJsonTooDeep.substr(kJsonTooDeep.find(": ") + 2));

  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(sent->body);
  } catch (const nlohmann::json::exception& e) {
    return invalid(e.what());
  }
  // A JSON-RPC error answer carries "error" instead of "result", so a call Zabbix refuses with a
  // status below 400 ends here with the missing-list text.
  const auto list = answer.is_object() ? answer.find(call.list_member) : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_array()) return fail(std::string(call.missing_list));

  std::vector<RmmDevice> devices;
  devices.reserve(list->size());
  for (const auto& element : *list) {
    if (auto device = call.map(element)) devices.push_back(std::move(*device));
  }
  return devices;
}

// The keys are also part of stored data: the credential row is "rmm:netbox" and a device's sync id
// "rmm:netbox:17". Renaming a key would cut the connector off from its credentials and make the
// next run create known devices again.
const RmmConnector kConnectors[] = {
    {"netbox", &fetch_netbox_devices},
    {"zabbix", &fetch_zabbix_hosts},
};

}  // namespace

Result<net::Url> rmm_request_url(std::string_view api_url, std::string_view path) {
  std::string url(api_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Both service paths begin with "/", so removing every trailing slash first keeps "//" out of
  // the joined URL.
  url += path;
  return server_proxy::check_proxy_url(url);
}

// The body is made valid UTF-8 before it is cut, and the cut counts code points, so no character
// is split.
std::string rmm_error_text(const net::HttpResponse& failed_response) {
  return fmt::format("E_HTTP_{}: RMM rejected request: {}", failed_response.status,
                     first_code_points(utf8_lossy(failed_response.body), kRmmErrorChars));
}

std::string rmm_error_text(const net::HttpFailure& failure) {
  // The status arrived but the body did not, so the text ends after the colon.
  if (failure.kind == net::HttpFailureKind::Read && failure.status >= 400)
    return fmt::format("E_HTTP_{}: RMM rejected request: ", failure.status);
  return "E_NETWORK: RMM request failed: " + failure.message;
}

std::optional<RmmDevice> map_netbox_device(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto id = element.find("id");
  if (id == element.end()) return std::nullopt;
  std::string external_id;
  // The parser stores non-negative integers as unsigned, so this branch takes the negative ids.
  // The next one takes 0 to 9223372036854775807, the largest signed 64-bit value.
  if (id->is_number_integer() && !id->is_number_unsigned()) {
    external_id = std::to_string(id->get<std::int64_t>());
  } else if (id->is_number_unsigned() &&
             id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    external_id = std::to_string(id->get<std::uint64_t>());
  } else {
    return std::nullopt;  // a string, a fraction, a number beyond 64 bits
  }
  const auto name = element.find("name");
  if (name == element.end() || !name->is_string()) return std::nullopt;

  RmmDevice device{std::move(external_id), name->get<std::string>(), std::nullopt, std::nullopt, element};
  if (const auto ip = element.find("primary_ip"); ip != element.end() && ip->is_object()) {
    if (const auto address = ip->find("address"); address != ip->end() && address->is_string()) {
      const auto& text = address->get_ref<const std::string&>();
      device.ip = text.substr(0, text.find('/'));
    }
  }
  if (const auto role = element.find("device_role"); role != element.end() && role->is_object()) {
    if (const auto role_name = role->find("name"); role_name != role->end() && role_name->is_string())
      device.type = role_name->get<std::string>();
  }
  return device;
}

std::optional<RmmDevice> map_zabbix_host(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto id = element.find("hostid");
  // Only a text id is taken; a host with a numeric hostid is skipped.
  if (id == element.end() || !id->is_string()) return std::nullopt;
  std::optional<std::string> name;
  // "host" steps in only when "name" is missing or not text; an empty "name" is still used.
  if (const auto n = element.find("name"); n != element.end() && n->is_string()) {
    name = n->get<std::string>();
  } else if (const auto h = element.find("host"); h != element.end() && h->is_string()) {
    name = h->get<std::string>();
  }
  if (!name) return std::nullopt;

  RmmDevice device{id->get<std::string>(), std::move(*name), std::nullopt, std::nullopt, element};
  if (const auto interfaces = element.find("interfaces");
      interfaces != element.end() && interfaces->is_array() && !interfaces->empty()) {
    // Only the first interface counts, even if a later one has an address and this one does not.
    // An empty address is passed on, and merge_details_json ignores it.
    const auto& first = interfaces->front();
    if (first.is_object()) {
      if (const auto ip = first.find("ip"); ip != first.end() && ip->is_string()) device.ip = ip->get<std::string>();
    }
  }
  return device;
}

Result<std::vector<RmmDevice>> fetch_netbox_devices(std::string_view api_url, std::string_view api_key) {
  // Has to come before the key is put into the header below.
  BRISEL_CHECK(check_key_text(api_key));
  net::HttpRequest req;
  req.method = "GET";
  req.headers = {{"Authorization", "Token " + std::string(api_key)}, {"Accept", "application/json"}};
  const ServiceCall call{"NetBox", kNetboxPath, "results", "E_VALIDATION: NetBox response has no results",
                         &map_netbox_device};
  return fetch_devices(call, api_url, std::move(req));
}

Result<std::vector<RmmDevice>> fetch_zabbix_hosts(std::string_view api_url, std::string_view api_key) {
  BRISEL_CHECK(check_key_text(api_key));
  net::HttpRequest req;
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json-rpc"}, {"Authorization", "Bearer " + std::string(api_key)}};
  req.body = kZabbixRequest;
  const ServiceCall call{"Zabbix", kZabbixPath, "result", "E_VALIDATION: Zabbix response has no result",
                         &map_zabbix_host};
  return fetch_devices(call, api_url, std::move(req));
}

const RmmConnector* find_rmm_connector(std::string_view key) {
  for (const auto& c : kConnectors) {
    // Returns a pointer into the static table, which stays valid for the whole program run.
    if (c.key == key) return &c;
  }
  return nullptr;
}

}  // namespace brisel::commands::integrations
