// TLS verification and HTTP proxies, against loopback servers: an HTTPS fake
// with a certificate made for 127.0.0.1 by a test CA, and a recording proxy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/server_proxy/server_proxy.hpp"
#include "fake_server.hpp"
#include "net/http_client.hpp"
#include "proxy_fixture.hpp"
#include "support/build_paths.hpp"

namespace brisel::test {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A test CA and a server certificate for IP 127.0.0.1 signed by it, made once
// per program with the openssl command.
struct TestPki {
  fs::path dir = proxy_test_dir() / "pki";
  fs::path ca = dir / "ca.pem";
  fs::path cert = dir / "server.pem";
  fs::path key = dir / "server.key";

  TestPki() {
    fs::create_directories(dir);
    const std::string d = dir.string();
    run("cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=BRISEL Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1'"
        " -keyout server.key -out server.csr"
        " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
        " -extfile ext.cnf -out server.pem");
  }
};

const TestPki& pki() {
  static const TestPki p;
  return p;
}

class NetworkTest : public ProxyTest {
 protected:
  void TearDown() override { clear_proxy_environment(); }
};

TEST_F(NetworkTest, TlsIsVerifiedAgainstTheStoreOrTheTestCa) {
  ASSERT_TRUE(fs::exists(pki().cert)) << "openssl made no certificate";
  FakeServer https(std::make_unique<httplib::SSLServer>(pki().cert.c_str(), pki().key.c_str()));
  const auto url = https.url("/target", "https");
  pin(https.origin("https"));

  // The system store knows no such CA.
  const auto untrusted = err("server_fetch", args({{"url", url}, {"method", "GET"}}));
  EXPECT_EQ(untrusted.rfind("E_NETWORK: ", 0), 0u) << untrusted;

  ::setenv("BRISEL_TEST_CA_FILE", pki().ca.c_str(), 1);
  ASSERT_TRUE(net::reads_test_network_variables());  // this program is a test build
  auto r = call("server_fetch", args({{"url", url}, {"method", "GET"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "target");

  // The host name must match the certificate too: "localhost" is not 127.0.0.1.
  pin("https://localhost:" + std::to_string(https.port()));
  const auto wrong_name =
      err("server_fetch", args({{"url", "https://localhost:" + std::to_string(https.port()) + "/target"},
                                {"method", "GET"}}));
  EXPECT_EQ(wrong_name.rfind("E_NETWORK: ", 0), 0u) << wrong_name;

  // The shipped build's client, compiled without the test switch, ignores the
  // variable and refuses the certificate.
  const auto shipped = run("'" + build_path("shipped_http_probe") + "' '" + url + "'");
  EXPECT_NE(shipped.find("reads_test_network_variables=0\n"), std::string::npos) << shipped;
  EXPECT_NE(shipped.find("failure="), std::string::npos) << shipped;
  EXPECT_EQ(shipped.find("status="), std::string::npos) << shipped;
  const auto plain = run("'" + build_path("shipped_http_probe") + "' '" + https.url("/target", "http") + "'");
  EXPECT_EQ(plain.find("status=200"), std::string::npos) << plain;  // plain HTTP to a TLS port fails too
}

TEST_F(NetworkTest, ProxyEnvironmentIsHonoured) {
  FakeServer proxy;  // answers every request itself, so nothing goes further
  ::setenv("http_proxy", proxy.origin().c_str(), 1);
  const std::string target = "http://127.0.0.1:9/through?x=1";
  pin("http://127.0.0.1:9");
  auto r = call("server_fetch", args({{"url", target}, {"method", "GET"}, {"token", "t"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "ok");
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, target);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");

  // The rule still judges the target, not the proxy.
  proxy.clear();
  EXPECT_EQ(err("server_fetch", args({{"url", "ftp://127.0.0.1/x"}, {"method", "GET"}})),
            "E_VALIDATION: scheme 'ftp' not allowed");
  EXPECT_EQ(err("server_fetch", args({{"url", "http://example.com/x"}, {"method", "GET"}})),
            "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS");
  EXPECT_TRUE(proxy.seen().empty());

  // no_proxy covers a host: the request goes straight to it.
  FakeServer direct;
  pin(direct.origin());
  ::setenv("no_proxy", "127.0.0.1", 1);
  r = call("server_fetch", args({{"url", direct.url("/target")}, {"method", "GET"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "target");
  EXPECT_TRUE(proxy.seen().empty());
  ::unsetenv("no_proxy");

  // The per-call switch ignores the environment altogether.
  net::HttpRequest req;
  req.url = *net::parse_url(direct.url("/target"));
  req.use_proxy_environment = false;
  const auto sent = net::http_send(req);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->body, "target");
  EXPECT_TRUE(proxy.seen().empty());
}

}  // namespace
}  // namespace brisel::test
