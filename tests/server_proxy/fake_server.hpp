/*
 * Plays the remote end for tests: a catch-all handler for each registered method passes the
 * request to answer(), which records it and then picks a canned reply by path, some of them built
 * to exceed a size limit or to strain a decoder. Requests are handled on the server's own threads
 * while the test reads from its own, so the list of seen requests is shared under a mutex and
 * handed out as a copy. The constructor returns only once the server is running, and the
 * destructor joins the listening thread before the members go away.
 */
#pragma once
// A fake team server (and, in another role, a recording HTTP proxy) on
// 127.0.0.1 and an ephemeral port: it records every request it sees and
// answers by path. Started by the constructor, stopped by the destructor.
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisel::test {

struct SeenRequest {
  std::string method;
  std::string target;  // the request line's target as sent
  httplib::Headers headers;
  std::string body;

  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  // Gives one value when a name is repeated, and an empty string when it is missing; has() tells a
  // missing header from an empty one.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline constexpr std::size_t kTextLimit = 10'485'760;
inline constexpr std::size_t kFileLimit = 104'857'600;

class FakeServer {
 public:
  explicit FakeServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    const std::string any = "(.*)";
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, req.body); };
    // A handler given a ContentReader has to pull the body itself, as req.body is not filled for
    // it.
    auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      std::string body;
      read([&body](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
      });
      answer(req, res, std::move(body));
    };
    server_->Get(any, plain);
    server_->Options(any, plain);
    server_->Post(any, with_body);
    server_->Put(any, with_body);
    server_->Patch(any, with_body);
    server_->Delete(any, with_body);
    // The extra 4096 bytes leave room for the multipart framing around a file of exactly the
    // limit.
    server_->set_payload_max_length(kFileLimit + 4096);
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The wait after this keeps a test's first request, or an immediate stop(), from coming before
    // the server runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~FakeServer() {
    // stop() makes the listening call return; without it join() would wait forever.
    server_->stop();
    thread_.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string origin(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string url(const std::string& path, const std::string& scheme = "http") const { return origin(scheme) + path; }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 public:
  // Bytes that differ from their neighbours: a piece put at the wrong place shows.
  static std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    // The factor alone would repeat every 256 bytes; i / 251 breaks that. Byte 0 is 0, while byte
    // 256 is 33,536 + 1, or 1 after masking.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
  }

 private:
  static void big(httplib::Response& res, std::size_t size, const char* type) {
    res.set_content_provider(size, type, [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      static const std::string chunk(65536, 'a');
      // The whole body never sits in memory as one string. 10,485,761 bytes are 160 full chunks
      // and a last call with length 1, which min() respects.
      sink.write(chunk.data(), std::min(length, chunk.size()));
      return true;
    });
  }

  void answer(const httplib::Request& req, httplib::Response& res, std::string body) {
    {
      // Recorded before the reply is made, so a client that has its answer is sure to find its
      // request in seen().
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.headers, body});
    }
    const auto& p = req.path;
    if (p == "/api/health") {
      res.set_content(R"({"status":"ok"})", "application/json");
    } else if (p == "/api/auth/login" || p == "/api/auth/register") {
      // A sign-in whose body names "wrong" fails, one naming "no-token" answers without a token.
      if (body.find("wrong") != std::string::npos && p == "/api/auth/login") {
        res.status = 401;
        res.set_content("invalid credentials", "text/plain");
      } else if (body.find("no-token") != std::string::npos) {
        res.set_content(R"({"access_token":""})", "application/json");
      } else {
        res.set_content(R"({"access_token":"at-1","refresh_token":"rt-1"})", "application/json");
      }
    } else if (p == "/status/204") {
      res.status = 204;
    } else if (p == "/status/404") {
      res.status = 404;
      res.set_content("missing", "text/plain");
    } else if (p == "/redirect") {
      res.status = 302;
      res.set_header("Location", "/target");
      res.set_content("moved", "text/plain");
    } else if (p == "/target") {
      res.set_content("target", "text/plain");
    } else if (p == "/binary/none") {
      res.status = 200;
      res.body = std::string("\x00\x01\xfe\xff", 4);
    } else if (p == "/binary/pieces") {
      // No length declared; pieces of 1, 2, 3 … bytes, 300 KiB and a few in all.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        static const std::string all = pattern(307'203);
        if (offset >= all.size()) {
          sink.done();
          return true;
        }
        // The piece size follows the offset: 1 byte at 0, 2 at 1, 4 at 3, 8 at 7, with 4099 as the
        // ceiling, and min() stops at the end.
        const std::size_t n = std::min<std::size_t>(all.size() - offset, 1 + offset % 4099);
        return sink.write(all.data() + offset, n);
      });
    } else if (p == "/binary/declared") {
      res.set_content(pattern(1'048'577), "application/octet-stream");
    } else if (p == "/binary/pdf") {
      res.set_content("%PDF-1.7", "application/pdf; x=y");
    } else if (p == "/utf8/invalid") {
      res.set_content("a\xff" "b", "text/plain");
    } else if (p == "/big/text") {
      big(res, kTextLimit + 1, "text/plain");
    } else if (p == "/big/error") {
      res.status = 500;
      big(res, kTextLimit + 1, "text/plain");
    } else if (p == "/big/binary") {
      big(res, kFileLimit + 1, "application/octet-stream");
    } else {
      res.set_content("ok", "text/plain");
    }
  }

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace brisel::test
