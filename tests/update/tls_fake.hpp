#pragma once
// An HTTPS fake on 127.0.0.1 for the update tests: a test CA and a server
// certificate for 127.0.0.1 made once per program with openssl, a cpp-httplib
// server whose routes the test sets, started and stopped with the object.
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace brisel::test {

inline std::string run_command(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline std::filesystem::path update_test_dir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("brisel-update-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

struct TestPki {
  std::filesystem::path dir = update_test_dir() / "pki";
  std::filesystem::path ca = dir / "ca.pem";
  std::filesystem::path cert = dir / "server.pem";
  std::filesystem::path key = dir / "server.key";

  TestPki() {
    std::filesystem::create_directories(dir);
    run_command("cd '" + dir.string() +
                "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                " -subj '/CN=BRISEL Update Test CA' -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem"
                " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1'"
                " -keyout server.key -out server.csr"
                " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
                " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                " -extfile ext.cnf -out server.pem");
  }
};

inline const TestPki& test_pki() {
  static const TestPki p;
  return p;
}

class TlsFake {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TlsFake() : server_(test_pki().cert.c_str(), test_pki().key.c_str()) {
    server_.Get("(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        ++hits_[req.path];
        auto it = routes_.find(req.path);
        if (it != routes_.end()) h = it->second;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
        res.set_content("not found", "text/plain");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TlsFake() {
    server_.stop();
    thread_.join();
  }
  TlsFake(const TlsFake&) = delete;
  TlsFake& operator=(const TlsFake&) = delete;

  void route(const std::string& path, Handler h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  void serve(const std::string& path, std::string body, std::string type = "application/octet-stream") {
    route(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  // "127.0.0.1:<port>"
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
  int port_ = 0;
  std::thread thread_;
};

// A body of `size` bytes streamed without a Content-Length (chunked).
inline void stream_chunked(httplib::Response& res, std::uint64_t size, char fill = 'x') {
  res.set_chunked_content_provider("application/octet-stream", [size, fill](std::size_t offset, httplib::DataSink& sink) {
    static const std::string block(1 << 16, fill);
    if (offset >= size) {
      sink.done();
      return true;
    }
    const auto n = std::min<std::uint64_t>(block.size(), size - offset);
    return sink.write(block.data(), static_cast<std::size_t>(n));
  });
}

// A body of `size` bytes with its Content-Length.
inline void stream_sized(httplib::Response& res, std::uint64_t size, char fill = 'x') {
  res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                           [fill](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             static const std::string block(1 << 16, fill);
                             return sink.write(block.data(), std::min(length, block.size()));
                           });
}

}  // namespace brisel::test
