#pragma once
// A real vault with two tenants, commands through the product dispatcher, and
// a fake RMM service (NetBox and Zabbix alike) on 127.0.0.1 and an ephemeral
// port, started and stopped by each test. The fake records every request and
// answers each path with what the test set. The proxy variables are cleared
// and no_proxy names the loopback, so a proxy of the machine never sees a
// request of these tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "infrastructure/fixture.hpp"
#include "support/http_fake.hpp"

namespace brisel::test {

// The RMM services' answers in their own forms.
class RmmFake : public HttpFake {
 public:
  void netbox(const Json& devices) { answer("/api/dcim/devices/", {200, Json{{"results", devices}}.dump()}); }
  void zabbix(const Json& hosts) {
    answer("/api_jsonrpc.php", {200, Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", hosts}}.dump()});
  }
};

inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

// The whole log file so far.
inline std::string log_text() { return read_file(log_dir()->path() / "logs" / "brisel.log"); }

// The infrastructure tests' vault (tenants t1 and t2) with the fake beside it.
class IntegrationsVault : public InfraVault {
 protected:
  void SetUp() override {
    clear_proxy_environment();
    InfraVault::SetUp();
    log_mark_ = log_text().size();
  }

  std::string new_log() const { return log_text().substr(log_mark_); }

  // Stores the credential of an RMM connector pointing at the fake.
  void configure(const std::string& connector, const std::string& key = "k") {
    ok("set_api_credential", args({{"input", Json{{"provider", "rmm:" + connector},
                                                  {"api_url", fake_.origin()},
                                                  {"api_key", key},
                                                  {"is_enabled", true}}}}));
  }
  Result<Json> discover(const std::string& connector, const std::string& tenant = "t1") {
    return call("rmm_discover", args({{"tenantId", tenant}, {"connectorKey", connector}}));
  }

  RmmFake fake_;
  std::size_t log_mark_ = 0;
};

// A NetBox device and a Zabbix host as the services send them.
inline Json netbox_device(Json id, Json name, const char* address = nullptr, const char* role = nullptr) {
  Json d = {{"id", std::move(id)}, {"name", std::move(name)}, {"primary_ip", nullptr}};
  if (address) d["primary_ip"] = {{"address", address}, {"family", 4}};
  if (role) d["device_role"] = {{"name", role}, {"slug", "x"}};
  return d;
}
inline Json zabbix_host(const std::string& id, const char* name, const char* ip = nullptr) {
  Json h = {{"hostid", id}, {"host", "host-" + id}, {"interfaces", Json::array()}};
  if (name) h["name"] = name;
  if (ip) h["interfaces"].push_back({{"ip", ip}});
  return h;
}

}  // namespace brisel::test
