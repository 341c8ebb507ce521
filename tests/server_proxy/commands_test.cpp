// The three commands through the real dispatcher against a fake team server
// on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "brisel/core/codec.hpp"
#include "commands/server_proxy/server_proxy.hpp"
#include "fake_server.hpp"
#include "proxy_fixture.hpp"
#include "wire_recorder.hpp"

namespace brisel::test {
namespace {

std::string origin_of(const std::string& url) { return net::parse_url(url)->origin(); }

// The length goes along with the pointer, so NUL bytes in a file survive into the Base64.
std::string b64(const std::string& bytes) {
  return core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A local port that refuses connections: bound for the test's lifetime, never
// listened on.
class ClosedPort {
 public:
  ClosedPort() : fd_(bind_loopback(port_)) {}
  // Holding the descriptor until here keeps other programs from being given the port, which would
  // turn the expected refusal into a connection.
  ~ClosedPort() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }

 private:
  // Members initialise in the order they are declared: with fd_ first, the = 0 here would run
  // after the bind and wipe out the port it had stored.
  int port_ = 0;  // before fd_: the constructor sets it while binding
  int fd_ = -1;
};

class CommandsTest : public ProxyTest {
 protected:
  // For calls that must succeed. A failure is recorded and yields a null Json, so the caller's
  // comparison fails too instead of reading an empty result.
  Json fetch(Json a) {
    auto r = call("server_fetch", std::move(a));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  void SetUp() override {
    ProxyTest::SetUp();
    pin(server_.origin());
  }
  FakeServer server_;
};

TEST_F(CommandsTest, MethodsHeadersAndToken) {
  // Anything but the exact upper-case PATCH, PUT, POST and DELETE is expected to go out as GET:
  // "Delete" differs from "DELETE" only in case and still arrives as GET.
  struct Case {
    const char* given;
    const char* seen;
  } const cases[] = {{"get", "GET"}, {"HEAD", "GET"}, {"OPTIONS", "GET"}, {"Delete", "GET"},
                     {"PATCH", "PATCH"}, {"PUT", "PUT"}, {"POST", "POST"}, {"DELETE", "DELETE"}};
  for (const auto& c : cases) {
    server_.clear();
    EXPECT_EQ(fetch(args({{"url", server_.url("/m")}, {"method", c.given}})), "ok");
    const auto seen = server_.seen();
    ASSERT_EQ(seen.size(), 1u) << c.given;
    EXPECT_EQ(seen[0].method, c.seen) << c.given;
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json") << c.given;
    EXPECT_FALSE(seen[0].has("Authorization"));
  }

  server_.clear();
  const auto mark = log_text().size();
  fetch(args({{"url", server_.url("/h")}, {"method", "POST"}, {"body", R"({"a":"ä"})"}, {"token", ""},
              {"headers", Json{{"Idempotency-Key", "k"}, {"X-Trace", "t"}}}}));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"a":"ä"})");
  // The parsing fake drops the trailing blank of "Bearer "; the wire keeps it.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer");
  WireRecorder wire;
  pin(origin_of(wire.url("/")));
  fetch(args({{"url", wire.url("/h")}, {"method", "GET"}, {"token", ""}}));
  ASSERT_EQ(wire.seen().size(), 1u);
  EXPECT_NE(wire.seen()[0].head.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << wire.seen()[0].head;
  pin(server_.origin());
  EXPECT_EQ(seen[0].header("Idempotency-Key"), "k");
  EXPECT_FALSE(seen[0].has("X-Trace"));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  const auto logged = log_text().substr(mark);
  const std::string warning = "server_proxy: Zusatz-Header 'X-Trace' nicht in Whitelist — ignoriert";
  // Equal first and last positions mean the warning appears at most once. Both are npos when it is
  // missing, so the next check is needed to prove it is there.
  EXPECT_EQ(logged.find(warning), logged.rfind(warning));
  EXPECT_NE(logged.find(warning), std::string::npos) << logged;

  // A header name from the page reaches the log with its controls escaped.
  server_.clear();
  fetch(args({{"url", server_.url("/h")}, {"method", "GET"}, {"headers", Json{{"X-A\r\nB", "v"}}}}));
  EXPECT_NE(new_log().find("Zusatz-Header 'X-A\\x0d\\x0aB'"), std::string::npos) << new_log();

  EXPECT_EQ(err("server_fetch", args({{"url", server_.url("/h")}, {"method", "GET"}, {"headers", Json{{"a", 1}}}})),
            "invalid args `headers` for command `server_fetch`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(err("server_fetch", args({{"url", server_.url("/h")}})),
            "invalid args `method` for command `server_fetch`: command server_fetch missing required key method");
}

TEST_F(CommandsTest, AnswersAndFailures) {
  EXPECT_EQ(fetch(args({{"url", server_.url("/status/204")}, {"method", "GET"}})), "");
  EXPECT_EQ(err("server_fetch", args({{"url", server_.url("/status/404")}, {"method", "GET"}})), "E_HTTP_404: missing");
  // The lone byte 0xff comes back as U+FFFD, whose UTF-8 form is ef bf bd. The literal is split
  // because b is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(fetch(args({{"url", server_.url("/utf8/invalid")}, {"method", "GET"}})), "a\xef\xbf\xbd" "b");
  const ClosedPort closed;
  pin(origin_of(closed.url()));
  const auto refused = err("server_fetch", args({{"url", closed.url()}, {"method", "GET"}}));
  EXPECT_EQ(refused.rfind("E_NETWORK: ", 0), 0u) << refused;
  pin(server_.origin());
  EXPECT_EQ(err("server_fetch", args({{"url", "http://example.com/"}, {"method", "GET"}})),
            "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS");

  // A redirect reaches the caller as it is: one request, the 302's body.
  server_.clear();
  // Following the Location header would show twice: /target answers "target", and it would be
  // recorded as a second request.
  EXPECT_EQ(fetch(args({{"url", server_.url("/redirect")}, {"method", "GET"}})), "moved");
  EXPECT_EQ(server_.seen().size(), 1u);

  // Text answers stop at 10 MiB; an error body that large leaves the hole empty.
  EXPECT_EQ(err("server_fetch", args({{"url", server_.url("/big/text")}, {"method", "GET"}})).rfind(
                "E_NETWORK: read failed: ", 0),
            0u);
  EXPECT_EQ(err("server_fetch", args({{"url", server_.url("/big/error")}, {"method", "GET"}})), "E_HTTP_500: ");
}

TEST_F(CommandsTest, HealthCheckSendsWhatItChecked) {
  server_.clear();
  // The trailing slashes must go before /api/health is appended; kept, they would reach the server
  // as part of the target checked below.
  auto r = call("check_server_health", args({{"url", server_.url("///")}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"status":"ok"})");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/health");
  EXPECT_FALSE(seen[0].has("Authorization"));
  EXPECT_FALSE(seen[0].has("Content-Type"));
  EXPECT_EQ(err("check_server_health", args({{"url", "ftp://127.0.0.1/"}})), "E_VALIDATION: scheme 'ftp' not allowed");
}

TEST_F(CommandsTest, HeaderInjectionIsRefusedBeforeSending) {
  const auto fetch_args = [this](const char* key, const std::string& value) {
    Json a = args({{"url", server_.url("/x")}, {"method", "POST"}});
    if (std::string(key) == "headers") {
      // The odd spelling shows that the whitelist ignores case, while the error names the header
      // in its usual form.
      a["headers"] = Json{{"idempotency-KEY", value}};
    } else {
      a[key] = value;
    }
    return a;
  };
  const auto binary_args = [this](const char* key, const std::string& value) {
    Json a = args({{"url", server_.url("/upload")}, {"method", "POST"}, {"fileData", "QUJD"}});
    a[key] = value;
    return a;
  };
  // The third string needs its length spelled out: built from the bare literal it would stop at
  // the NUL and be just "a".
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    server_.clear();
    EXPECT_EQ(err("server_fetch", fetch_args("token", bad)), "E_VALIDATION: token must not contain CR, LF or NUL");
    EXPECT_EQ(err("server_fetch", fetch_args("headers", bad)),
              "E_VALIDATION: Idempotency-Key must not contain CR, LF or NUL");
    EXPECT_EQ(err("server_fetch_binary", binary_args("token", bad)),
              "E_VALIDATION: token must not contain CR, LF or NUL");
    for (const char* key : {"fileName", "fieldName", "mimeType"}) {
      EXPECT_EQ(err("server_fetch_binary", binary_args(key, bad)),
                std::string("E_VALIDATION: ") + key + " must not contain CR, LF or NUL");
    }
    EXPECT_TRUE(server_.seen().empty());
  }
}

// Matches a whole header line in exact case. The CRLF on both sides keeps "Bearer t" from matching
// "Bearer tx" or the tail of another line.
bool has_header(const WireRequest& r, const std::string& line) {
  return r.head.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST_F(CommandsTest, Upload) {
  WireRecorder wire;
  pin(origin_of(wire.url("/")));
  // The quotes in fileName are dropped, giving report.pdf, since a quote left in would end the
  // filename parameter early.
  auto r = call("server_fetch_binary", args({{"url", wire.url("/upload")}, {"method", "POST"}, {"token", "t"},
                                             {"fileData", b64("%PDF\r\n")}, {"fileName", "re\"port\".pdf"},
                                             {"fieldName", "doc"}, {"mimeType", "application/pdf"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"content_type":"text/plain","data_base64":"b2s=","status":200})");
  auto seen = wire.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.rfind("POST /upload HTTP/1.1\r\n", 0), 0u) << seen[0].head;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(seen[0].head, m,
                                std::regex("\r\nContent-Type: multipart/form-data; boundary=(----brisel-boundary-[0-9a-f]{32})\r\n")))
      << seen[0].head;
  // The test cannot know the boundary's hex part beforehand, so it reads it from the header and
  // compares the body with it. m points into seen[0].head, so this copy must be made before seen
  // is reassigned.
  const std::string boundary = m[1];
  // The file ends in CRLF itself, so two follow each other before the closing boundary: the first
  // belongs to the file, the second to the delimiter.
  EXPECT_EQ(seen[0].body, "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"report.pdf\"\r\n"
                              "Content-Type: application/pdf\r\n\r\n%PDF\r\n\r\n--" +
                              boundary + "--\r\n");
  EXPECT_TRUE(has_header(seen[0], "Authorization: Bearer t"));

  // No fileData: no body and no Content-Type.
  wire.clear();
  ASSERT_TRUE(call("server_fetch_binary", args({{"url", wire.url("/upload")}, {"method", "PUT"}})));
  seen = wire.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.rfind("PUT /upload HTTP/1.1\r\n", 0), 0u) << seen[0].head;
  EXPECT_TRUE(has_header(seen[0], "Content-Length: 0")) << seen[0].head;
  EXPECT_EQ(seen[0].head.find("Content-Type"), std::string::npos) << seen[0].head;
  EXPECT_EQ(seen[0].body, "");

  // An empty file is one part with an empty body.
  wire.clear();
  ASSERT_TRUE(call("server_fetch_binary", args({{"url", wire.url("/upload")}, {"method", "POST"}, {"fileData", ""}})));
  seen = wire.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The back-reference makes the closing boundary repeat the opening one. Of the three CRLFs
  // before it, two end the part's headers and the third belongs to the delimiter, so the content
  // has no bytes.
  EXPECT_TRUE(std::regex_match(seen[0].body,
                               std::regex("--(----brisel-boundary-[0-9a-f]{32})\r\nContent-Disposition: form-data; "
                                          "name=\"file\"; filename=\"upload.bin\"\r\nContent-Type: "
                                          "application/octet-stream\r\n\r\n\r\n--\\1--\r\n")))
      << seen[0].body;

  // The checks in order: URL before Base64, Base64 before size.
  EXPECT_EQ(err("server_fetch_binary", args({{"url", "nope"}, {"method", "POST"}, {"fileData", "QR=="}})),
            "E_VALIDATION: invalid URL: relative URL without a base");
  // QR== has the right length and padding, but R is 010001 and only its top two bits belong to the
  // byte 0x41. The four left over are 0001 where canonical Base64 needs zeros, as in QQ==.
  EXPECT_EQ(err("server_fetch_binary", args({{"url", wire.url("/upload")}, {"method", "POST"}, {"fileData", "QR=="}})),
            "E_VALIDATION: invalid base64 file_data: not canonical padded Base64");
  // 104,857,600 bytes encode to 139,810,136 characters, so this input is one group of four past
  // the size limit. Since # is no Base64 character either, the message shows which check comes
  // first.
  EXPECT_EQ(err("server_fetch_binary",
                args({{"url", wire.url("/upload")}, {"method", "POST"}, {"fileData", std::string(139'810'140, '#')}})),
            "E_VALIDATION: invalid base64 file_data: not canonical padded Base64");
  // The one request is the empty file's, as the recorder was not cleared since; the refused calls
  // added none.
  EXPECT_EQ(wire.seen().size(), 1u);
}

TEST_F(CommandsTest, UploadLimitIsExact) {
  WireRecorder wire;
  pin(origin_of(wire.url("/")));
  // Exactly 100 MiB, with first and last bytes unlike the filler, so a lost or shifted end shows.
  // There is no CR or LF in it that could mislead the searches below.
  std::string file(104'857'600, '\x5a');
  file[0] = '\x01';
  file.back() = '\x02';
  auto r = call("server_fetch_binary", args({{"url", wire.url("/upload")}, {"method", "POST"}, {"fileData", b64(file)}}));
  ASSERT_TRUE(r) << r.error();
  {
    const auto seen = wire.seen();
    ASSERT_EQ(seen.size(), 1u);
    const auto& body = seen[0].body;
    const auto start = body.find("\r\n\r\n") + 4;
    const auto end = body.rfind("\r\n--");
    ASSERT_EQ(end - start, file.size());
    EXPECT_EQ(body.compare(start, file.size(), file), 0);
  }
  wire.clear();
  // One byte more does not lengthen the Base64: 104,857,600 and 104,857,601 bytes both take
  // 139,810,136 characters, with two and one padding signs. The length of the text alone cannot
  // tell them apart.
  file += 'x';
  EXPECT_EQ(err("server_fetch_binary", args({{"url", wire.url("/upload")}, {"method", "POST"}, {"fileData", b64(file)}})),
            "E_VALIDATION: file too large (max 100 MB)");
  EXPECT_TRUE(wire.seen().empty());
}

TEST_F(CommandsTest, Download) {
  auto r = call("server_fetch_binary", args({{"url", server_.url("/binary/none")}, {"method", "GET"}}));
  ASSERT_TRUE(r) << r.error();
  // AAH+/w== is the bytes 00 01 fe ff. Its + and / show the standard alphabet, where the URL-safe
  // one has - and _.
  EXPECT_EQ(r->dump(), R"({"content_type":"text/plain","data_base64":"AAH+/w==","status":200})");
  r = call("server_fetch_binary", args({{"url", server_.url("/binary/pdf")}, {"method", "GET"}}));
  ASSERT_TRUE(r) << r.error();
  // The server sends "application/pdf; x=y"; the parameter after the semicolon is not passed on.
  EXPECT_EQ((*r)["content_type"], "application/pdf");
  EXPECT_EQ((*r)["data_base64"], b64("%PDF-1.7"));
  r = call("server_fetch_binary", args({{"url", server_.url("/status/204")}, {"method", "DELETE"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], 204);
  EXPECT_EQ(err("server_fetch_binary", args({{"url", server_.url("/status/404")}, {"method", "GET"}})),
            "E_HTTP_404: missing");
  EXPECT_EQ(err("server_fetch_binary", args({{"url", server_.url("/big/binary")}, {"method", "GET"}})),
            "E_VALIDATION: response too large (max 100 MB)");
}

// The body is encoded as it arrives, in pieces of any size, with its length
// declared or not: the answer is the Base64 of the whole.
TEST_F(CommandsTest, DownloadEncodedAsItArrives) {
  // The sizes end differently in Base64: 307,203 divides by 3 and needs no padding, while
  // 1,048,577 leaves 2 bytes and ends in one =. Pieces not divisible by 3 need leftover bytes
  // carried into the next.
  for (const auto& [path, size] : {std::pair{"/binary/pieces", 307'203}, std::pair{"/binary/declared", 1'048'577}}) {
    SCOPED_TRACE(path);
    auto r = call("server_fetch_binary", args({{"url", server_.url(path)}, {"method", "GET"}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long strings.
    EXPECT_TRUE((*r)["data_base64"] == b64(FakeServer::pattern(static_cast<std::size_t>(size))));
  }
}

// Whatever the commands did above and below, no token or header value
// planted in a request reaches the log.
TEST_F(CommandsTest, NoSecretReachesTheLog) {
  const std::string token = "tok-3f9a-secret";
  const std::string idem = "idem-77c1-secret";
  // The token sits in both the query and the token field, and idem in an accepted and a refused
  // header. The refused one matters because its name is logged.
  fetch(args({{"url", server_.url("/a?q=" + token)}, {"method", "POST"}, {"token", token},
              {"headers", Json{{"Idempotency-Key", idem}, {"X-Other", idem}}}}));
  const ClosedPort closed;
  call("server_fetch", args({{"url", "http://u:" + token + "@127.0.0.1:" + std::to_string(closed.port()) + "/"},
                             {"method", "GET"}, {"token", token}}));
  call("server_fetch_binary", args({{"url", server_.url("/status/404")}, {"method", "POST"}, {"token", token},
                                    {"fileData", b64(idem)}, {"fileName", idem}}));
  call("check_server_health", args({{"url", server_.url("/" + token)}}));
  const auto text = log_text();
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos);  // the log was captured
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_EQ(text.find(idem), std::string::npos) << text;
}

}  // namespace
}  // namespace brisel::test
