// The outbound URL rule and the preparation of requests: pure functions, no
// connection is made to any address judged here.
#include <gtest/gtest.h>

#include <regex>

#include "commands/server_proxy/server_proxy.hpp"
#include "net/http_client.hpp"
#include "proxy_fixture.hpp"

namespace brisel::test {
namespace {

namespace sp = commands::server_proxy;

// Checks which outbound URLs the proxy accepts, how an accepted URL becomes a request, and how an
// upload body is framed. The tests follow the path of the data: the checked URL is the input for
// building the request, and its serialised form is what libcurl is asked to read again. Warnings
// are verified through the shared log file, so the environment registered here has to set up
// logging before the first test runs. Registration happens during static initialisation, and
// GoogleTest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ProxyEnvironment);

constexpr const char* kPlainBlocked = "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS";
// The host follows this prefix directly and ends the log line, which lets a test match the whole
// host rather than its beginning.
constexpr const char* kWarning = "server_proxy: unverschluesseltes HTTP zu privatem Host erlaubt: ";

class RuleTest : public ProxyTest {};

// Each row is either refused without a warning, allowed over plain HTTP with one, or allowed over
// HTTPS in silence. Rows just outside a private range, such as 172.15 and 172.32 around 172.16 to
// 172.31, hold the borders in place.
TEST_F(RuleTest, CheckProxyUrl) {
  struct Case {
    const char* url;
    const char* error;         // nullptr: allowed
    const char* warning_host;  // allowed plain HTTP: the host in the warning
  } const cases[] = {
      {"http://printer.local/x", nullptr, "printer.local"},
      {"http://LOCALHOST:8080/", nullptr, "localhost"},
      {"http://dev.localhost/", nullptr, "dev.localhost"},
      {"http://10.0.0.5/", nullptr, "10.0.0.5"},
      {"http://172.31.255.1/", nullptr, "172.31.255.1"},
      {"http://192.168.1.2/", nullptr, "192.168.1.2"},
      {"http://[::1]:3000/", nullptr, "[::1]"},
      {"http://[::ffff:192.168.0.7]/", nullptr, "[::ffff:c0a8:7]"},
      {"http://127.1/", nullptr, "127.0.0.1"},
      {"http://0x7f.1/", nullptr, "127.0.0.1"},
      {"http://2130706433/", nullptr, "127.0.0.1"},
      {"http://172.32.0.1/", kPlainBlocked, nullptr},
      {"http://172.15.0.1/", kPlainBlocked, nullptr},
      {"http://169.254.1.1/", kPlainBlocked, nullptr},
      {"http://100.64.0.1/", kPlainBlocked, nullptr},
      {"http://0.0.0.0/", kPlainBlocked, nullptr},
      {"http://[fd00::1]/", kPlainBlocked, nullptr},
      {"http://[fe80::1]/", kPlainBlocked, nullptr},
      {"http://[::ffff:8.8.8.8]/", kPlainBlocked, nullptr},
      {"http://example.com/", kPlainBlocked, nullptr},
      {"http://local/", kPlainBlocked, nullptr},
      {"http://notlocalhost/", kPlainBlocked, nullptr},
      {"http://evil.local.example.com/", kPlainBlocked, nullptr},
      {"ftp://x/", "E_VALIDATION: scheme 'ftp' not allowed", nullptr},
      {"FILE:///etc/passwd", "E_VALIDATION: scheme 'file' not allowed", nullptr},
      {"not a url", "E_VALIDATION: invalid URL: relative URL without a base", nullptr},
      {"http://a:99999/", "E_VALIDATION: invalid URL: invalid port number", nullptr},
      {"https://example.com/", nullptr, nullptr},
      {"https://8.8.8.8:8443/api", nullptr, nullptr},
      {"https://[2001:db8::1]/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The log file is shared by the whole program, so its length before the call marks where this
    // case's records begin.
    const auto mark = log_text().size();
    const auto r = sp::check_proxy_url(c.url);
    const auto logged = log_text().substr(mark);
    if (c.error) {
      EXPECT_EQ(r ? std::string("allowed") : r.error(), c.error);
      EXPECT_EQ(logged.find(kWarning), std::string::npos);
    } else {
      EXPECT_TRUE(r) << r.error();
      if (c.warning_host) {
        // The newline after the host makes the match exact; without it a longer host with the same
        // beginning would pass as well.
        EXPECT_NE(logged.find(std::string(kWarning) + c.warning_host + "\n"), std::string::npos) << logged;
        EXPECT_NE(logged.find("WARN  brisel_lib::commands::server_proxy]"), std::string::npos) << logged;
      } else {
        // The environment logs at trace level, so an empty string here means that an HTTPS URL
        // writes no record of any level.
        EXPECT_EQ(logged, "");
      }
    }
  }
}

TEST_F(RuleTest, IsPrivateIpv4) {
  const auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; };
  EXPECT_TRUE(sp::is_private_ipv4(ip(10, 255, 0, 1)));
  EXPECT_TRUE(sp::is_private_ipv4(ip(127, 0, 0, 1)));
  EXPECT_TRUE(sp::is_private_ipv4(ip(172, 16, 0, 0)));
  EXPECT_TRUE(sp::is_private_ipv4(ip(172, 31, 255, 255)));
  EXPECT_TRUE(sp::is_private_ipv4(ip(192, 168, 0, 1)));
  EXPECT_FALSE(sp::is_private_ipv4(ip(172, 32, 0, 1)));
  EXPECT_FALSE(sp::is_private_ipv4(ip(192, 169, 0, 1)));
  EXPECT_FALSE(sp::is_private_ipv4(ip(169, 254, 1, 1)));
  EXPECT_FALSE(sp::is_private_ipv4(ip(100, 64, 0, 1)));
  EXPECT_FALSE(sp::is_private_ipv4(0));
  EXPECT_FALSE(sp::is_private_ipv4(ip(11, 0, 0, 1)));
}

// The standard reads "http://10.0.0.1\@example.com/" as host 10.0.0.1; the
// client is handed the serialisation of that parse, which libcurl reads alike.
TEST_F(RuleTest, TheRequestGoesWhereTheCheckLooked) {
  // The C++ escape stands for one backslash. For http the URL standard treats it like a slash, so
  // the host ends there and "@example.com/" becomes part of the path.
  const auto checked = sp::check_proxy_url("http://10.0.0.1\\@example.com/");
  ASSERT_TRUE(checked) << checked.error();
  const auto req = sp::build_proxy_request(*checked, "GET", std::string("t"));
  ASSERT_TRUE(req) << req.error();
  EXPECT_EQ(req->url.href(), "http://10.0.0.1/@example.com/");
  const auto target = net::curl_target(req->url.href());
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->host, "10.0.0.1");
  // The URL names no port; 80 is the default for http, filled in when the target is read.
  EXPECT_EQ(target->port, 80);
  EXPECT_TRUE(net::check_curl_agrees(req->url));

  // A parse whose host libcurl would read otherwise is never sent.
  auto forged = *checked;
  forged.host->type = net::HostType::Domain;
  // Written out in a URL, everything before the "@" would be read as user information. The parsed
  // structure names one host while libcurl would connect to another, which is the disagreement the
  // check has to find.
  forged.host->name = "evil.example@10.0.0.1";
  const auto agrees = net::check_curl_agrees(forged);
  ASSERT_FALSE(agrees);
  EXPECT_EQ(agrees.error(), "libcurl reads host '10.0.0.1' where the URL names 'evil.example@10.0.0.1'");
  // Sending runs the agreement check by itself, so a request put together without
  // build_proxy_request is still refused. The error text then gains the validation prefix on its
  // way through proxy_error_text.
  net::HttpRequest sent;
  sent.url = forged;
  const auto r = net::http_send(sent);
  ASSERT_FALSE(r);
  EXPECT_EQ(sp::proxy_error_text(r.error()),
            "E_VALIDATION: invalid URL: libcurl reads host '10.0.0.1' where the URL names 'evil.example@10.0.0.1'");
}

TEST_F(RuleTest, BuildProxyRequest) {
  // Dereferences the result unchecked, so it may be used only with URLs that the rule allows. The
  // ones below are all HTTPS.
  const auto url = [](const char* text) { return *sp::check_proxy_url(text); };
  struct Method {
    const char* given;
    // Four names pass through when spelled exactly in capitals, and everything else is sent as
    // GET. That includes "Delete", "HEAD" and the empty string, so a misspelt method turns into a
    // read.
    const char* sent;
  } const methods[] = {{"PUT", "PUT"},   {"POST", "POST"}, {"PATCH", "PATCH"},   {"DELETE", "DELETE"},
                       {"GET", "GET"},   {"get", "GET"},   {"HEAD", "GET"},     {"OPTIONS", "GET"},
                       {"Delete", "GET"}, {"", "GET"},     {"BREW", "GET"}};
  for (const auto& m : methods) {
    EXPECT_EQ(sp::build_proxy_request(url("https://h/api"), m.given, std::nullopt)->method, m.sent) << m.given;
  }
  struct Limit {
    const char* url;
    // The longer limit depends on a case-sensitive text match: "/api/Upload" stays at 30 seconds.
    // The query counts as well, since "/api/tickets?next=/download" gets 300.
    int seconds;
  } const limits[] = {{"https://h/api/imports/1", 300}, {"https://h/api/exports", 300},
                      {"https://h/api/tickets", 30},    {"https://h/x/reencrypt-batch", 300},
                      {"https://h/api/Upload", 30},     {"https://h/api/tickets?next=/download", 300},
                      {"https://h/attachments", 300},   {"https://h/backups", 300}};
  for (const auto& l : limits) {
    EXPECT_EQ(sp::build_proxy_request(url(l.url), "GET", std::nullopt)->timeout, std::chrono::seconds(l.seconds))
        << l.url;
  }
  EXPECT_TRUE(sp::build_proxy_request(url("https://h/"), "GET", std::nullopt)->headers.empty());
  const auto with_token = sp::build_proxy_request(url("https://h/"), "GET", std::string("abc"));
  ASSERT_EQ(with_token->headers.size(), 1u);
  EXPECT_EQ(with_token->headers[0], std::make_pair(std::string("Authorization"), std::string("Bearer abc")));
  // An empty token is still a token and gives a header ending in a blank; only a missing one
  // leaves the header out.
  EXPECT_EQ(sp::build_proxy_request(url("https://h/"), "GET", std::string(""))->headers.at(0).second, "Bearer ");

  // The pin to a connected server: another origin is refused before sending.
  EXPECT_TRUE(sp::build_proxy_request(url("https://h:8443/a"), "GET", std::nullopt, "https://h:8443"));
  // The ports differ here as well as the hosts: the refused origin has no explicit port, and the
  // message prints it without one.
  EXPECT_EQ(sp::build_proxy_request(url("https://other/a"), "GET", std::nullopt, "https://h:8443").error(),
            "E_VALIDATION: origin https://other is not the connected server https://h:8443");
}

// The body is compared as one string because the length, the CRLF pairs and the closing dashes are
// all part of the format. The random boundary is checked by its pattern only; a fixed one of the
// same shape is used for the comparisons.
TEST_F(RuleTest, MultipartBodyIsByteExact) {
  EXPECT_TRUE(std::regex_match(sp::multipart_boundary(), std::regex("^----brisel-boundary-[0-9a-f]{32}$")));
  const std::string boundary = "----brisel-boundary-0000000000000000000000000000abcd";
  sp::MultipartPart part;
  // Quotes would end the quoted header parameter early, so they are removed from the field and
  // file names: this one becomes "file". The MIME type stands outside quotes and keeps its own.
  part.field_name = "fi\"le\"";
  part.file_name = "\"a\" b.pdf";
  part.mime_type = "application/pdf; q=\"1\"";
  const auto body = sp::build_multipart(part, "QUJD", boundary);  // "ABC"
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->boundary, boundary);
  EXPECT_EQ(body->bytes, "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.pdf\"\r\n"
                             "Content-Type: application/pdf; q=\"1\"\r\n\r\nABC\r\n--" +
                             boundary + "--\r\n");
  // An empty part falls back to a default field name, file name and type. Empty data is valid
  // Base64 and leaves just the line break before the closing boundary.
  const auto empty = sp::build_multipart(sp::MultipartPart{}, "", boundary);
  EXPECT_EQ(empty->bytes, "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                              boundary + "--\r\n");
  EXPECT_NE(sp::build_multipart(part, "QQ==", boundary)->bytes.find("\r\n\r\nA\r\n--"), std::string::npos);
  // Each entry breaks one rule of canonical Base64. "QR==" would decode to the same byte as "QQ=="
  // but leaves unused bits set; the others have wrong padding, data after the padding, white
  // space, or a character of the URL alphabet.
  for (const char* bad : {"QR==", "QQ=", "Q===", "QQ==QQ==", "QUJD\n", "QU JD", "QUJ-"}) {
    EXPECT_EQ(sp::build_multipart(part, bad, boundary).error(),
              "E_VALIDATION: invalid base64 file_data: not canonical padded Base64")
        << bad;
  }
}

}  // namespace
}  // namespace brisel::test
