#pragma once
// A real vault with two tenants, commands through the product dispatcher, and
// a fake RMM service (NetBox and Zabbix alike) on 127.0.0.1 and an ephemeral
// port, started and stopped by each test. The fake records every request and
// answers each path with what the test set. The proxy variables are cleared
// and no_proxy names the loopback, so a proxy of the machine never sees a
// request of these tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/fixture.hpp"

namespace brisel::test {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::size_t filler_bytes = 0;  // when set: a body of that many blanks, streamed
};

struct SeenRequest {
  std::string method;
  std::string target;
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RmmFake {
 public:
  RmmFake() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      FakeAnswer a;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.target, req.headers, req.body});
        const auto it = answers_.find(req.path);
        if (it != answers_.end()) a = it->second;
        else a.status = 404;
      }
      if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
      res.status = a.status;
      if (a.filler_bytes > 0) {
        res.set_content_provider(a.filler_bytes, "application/json",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                   static const std::string chunk(65536, ' ');
                                   return sink.write(chunk.data(), std::min(length, chunk.size()));
                                 });
      } else {
        res.set_content(a.body, "application/json");
      }
    };
    server_.Get("(.*)", handle);
    server_.Post("(.*)", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~RmmFake() {
    server_.stop();
    thread_.join();
  }
  RmmFake(const RmmFake&) = delete;
  RmmFake& operator=(const RmmFake&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(const std::string& path, FakeAnswer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  void netbox(const Json& devices) { answer("/api/dcim/devices/", {200, Json{{"results", devices}}.dump()}); }
  void zabbix(const Json& hosts) {
    answer("/api_jsonrpc.php", {200, Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", hosts}}.dump()});
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer> answers_;
  std::vector<SeenRequest> seen_;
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
