#pragma once
// An HTTPS fake on 127.0.0.1 for the update and model-download tests: a test
// CA and a server certificate for 127.0.0.1 made once per program with
// openssl, and the loopback HTTP fake (tests/support/http_fake.hpp) serving
// with them.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/http_fake.hpp"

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

// The loopback HTTP fake of the tests, in HTTPS with this PKI's server
// certificate.
class TlsFake : public HttpFake {
 public:
  TlsFake() : HttpFake(FakeTls{test_pki().cert, test_pki().key}) {}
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
