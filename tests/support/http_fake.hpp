#pragma once
// The one loopback HTTP fake of the tests (and benchmarks) for the remote
// services the product talks to: invoicing services, RMM services (NetBox,
// Zabbix), language-model services, the model hub and the update endpoint.
// A cpp-httplib server on 127.0.0.1 and a port the system picks, plain HTTP
// or HTTPS with the certificate files given, started by the constructor and
// stopped by the destructor. Each path answers what the test set (a canned
// answer or a handler of its own; 404 otherwise); every request is recorded
// with method, path, target, headers and body, and counted per path.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisel::test {

struct FakeAnswer {
  int status = 200;
  std::string body{};
  std::chrono::milliseconds delay{0};
  std::size_t filler_bytes = 0;  // when set: a body of that many blanks, streamed
  std::string location{};        // sent as Location when set
  std::string content_type = "application/json";
};

struct FakeRequest {
  std::string method;
  std::string path;
  std::string target;  // the request line's target as sent (with the query)
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The certificate chain and key of an HTTPS fake.
struct FakeTls {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class HttpFake {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpFake() : HttpFake(std::make_unique<httplib::Server>(), "http") {}
  explicit HttpFake(const FakeTls& tls)
      : HttpFake(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()), "https") {}
  virtual ~HttpFake() {
    server_->stop();
    thread_.join();
  }
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return scheme_ + "://" + host(); }
  std::string url(const std::string& path) const { return origin() + path; }

  void answer(const std::string& path, FakeAnswer a) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
    answers_[path] = std::move(a);
  }
  void answer(const std::string& path, int status, std::string body, std::string location = {}) {
    FakeAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.location = std::move(location);
    answer(path, std::move(a));
  }
  void serve(const std::string& path, std::string body, std::string type = "application/octet-stream") {
    FakeAnswer a;
    a.body = std::move(body);
    a.content_type = std::move(type);
    answer(path, std::move(a));
  }
  // The path answered by `h` itself.
  void route(const std::string& path, Handler h) {
    std::lock_guard lock(mutex_);
    answers_.erase(path);
    routes_[path] = std::move(h);
  }
  // Runs inside the handler of every request, while the client waits.
  void while_answering(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    during_ = std::move(f);
  }

  std::vector<FakeRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(seen_.begin(), seen_.end(), [&](const FakeRequest& r) { return r.path == path; }));
  }

 private:
  HttpFake(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) { respond(req, res); };
    server_->Get("(.*)", handle);
    server_->Post("(.*)", handle);
    server_->Put("(.*)", handle);
    server_->Patch("(.*)", handle);
    server_->Delete("(.*)", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }

  void respond(const httplib::Request& req, httplib::Response& res) {
    FakeAnswer a{404, "no scenario"};
    Handler handler;
    std::function<void()> during;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.target, req.headers, req.body});
      if (const auto it = routes_.find(req.path); it != routes_.end()) handler = it->second;
      else if (const auto at = answers_.find(req.path); at != answers_.end()) a = at->second;
      during = during_;
    }
    if (during) during();
    if (handler) return handler(req, res);
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (a.filler_bytes > 0) {
      res.set_content_provider(a.filler_bytes, a.content_type,
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string chunk(65536, ' ');
                                 return sink.write(chunk.data(), std::min(length, chunk.size()));
                               });
    } else {
      res.set_content(a.body, a.content_type);
    }
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer> answers_;
  std::map<std::string, Handler> routes_;
  std::function<void()> during_;
  std::vector<FakeRequest> seen_;
};

}  // namespace brisel::test
