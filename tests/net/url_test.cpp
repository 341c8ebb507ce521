// The URL parser against the WHATWG URL Standard: Node's built-in URL (the
// front end's runtime) parses the same awkward inputs in a child process, and
// our href, host and port must match, refusals included.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "net/url.hpp"
#include "support/build_paths.hpp"

namespace brisel::test {
namespace {

using net::HostType;
using net::parse_url;

// Each entry is parsed by both sides and matched by its index, so the order is free but both runs
// must use this same list. Raw bytes have to form valid UTF-8, because the list travels to Node as
// JSON and dump() throws on anything else; a broken sequence is therefore written as %ff. Some
// literals are split in two because a hex escape swallows every hex digit after it: in "\xbc"
// "cher" the c would otherwise join the escape.
const std::vector<std::string> kAwkward = {
    // backslashes and the authority
    "http://10.0.0.1\\@example.com/",
    "http:\\\\example.com\\a\\b",
    "http:/example.com/",
    "http:///x",
    "https://user:pa:ss@host/",
    "http://a@b@c/",
    "http://a:b@c:d@e:8080/p",
    "http://@host/",
    "http://:@host/",
    "https://user:pass@[::1]:8443/p?q#f",
    "HTTP://EXAMPLE.COM:80/",
    "https://example.com:443/x",
    "http://example.com:0080/",
    "http://example.com:/",
    "ws://h:80/", "wss://h:443/", "ftp://h:21/",
    // IPv4 number forms and "ends in a number"
    "http://127.1/", "http://0x7f.1/", "http://2130706433/", "http://0177.0.0.1/", "http://0x7F000001/",
    "http://127.0.0.1./", "http://1.256/", "http://0x/", "http://00/", "http://10.0.0.5/",
    "http://1.2.3.4.5/", "http://256.0.0.1/", "http://0x100000000/", "http://foo.0x10/", "http://1.2.3.09/",
    "http://999999999999/", "http://1..2/", "http://foo.1a/", "http://foo.09/", "http://4294967295/",
    "http://4294967296/",
    // percent-encoded hosts
    "http://%31%32%37.0.0.1/", "http://ex%41mple.com/", "http://ex%2fample/", "http://ex%zzample/",
    "http://%C3%BC.de/", "http://%ff.de/",
    // IPv6
    "http://[::ffff:192.168.0.7]/", "http://[0:0:0:0:0:0:0:1]:3000/", "http://[1::2:3:4.5.6.7]/",
    "http://[2001:db8:0:0:1:0:0:1]/", "http://[::]/", "http://[1:0:0:2::3:0]/", "http://[fd00::1]/",
    "http://[::1.2.3]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1/", "http://[::01.2.3.4]/",
    "http://[::1.2.3.4x]/", "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:7:1.2.3.4]/",
    "http://[:1]/", "http://[1::2::3]/", "http://[12345::]/",
    // forbidden code points and empty hosts
    "http://exa mple.com/", "http://exa<mple/", "http://exa^mple/", "http://a|b/", "http://%00/", "http://",
    "http://:80/", "http://@/", "http://user@/", "http://a:65536/", "http://a:65535/", "http://a:8o/",
    "http://a:99999999999999999999/",
    // tabs, newlines and surrounding controls
    "ht\ttp://exa\nmple.com/p\ra/th", "  \x01http://example.com/ \x1f", "http://example.com/\ta b",
    "\x7fhttp://x/",
    // dot segments
    "http://a/b/./c/../d", "http://a/b/%2e%2E/c", "http://a/../../x", "http://a/b/..", "http://a/b/.",
    "http://a/.%2e/x", "http://a/b/..?q", "http://a/b/.#f", "http://a/%2e./b", "http://a/b/...",
    // internationalised domains
    "http://m\xc3\xbcnchen.de/", "http://\xef\xbc\xa5\xef\xbc\xb8\xef\xbc\xa1\xef\xbc\xad\xef\xbc\xb0\xef\xbc\xac"
                                   "\xef\xbc\xa5.com/",
    "http://B\xc3\xbc" "cher.example/", "http://xn--mnchen-3ya.de/", "http://XN--MNCHEN-3YA.de/",
    "http://xn--abc.com/", "http://a_b.m\xc3\xbcnchen.de/", "http://fa\xc3\x9f.de/", "http://\xc3\x89" "COLE.fr/",
    "http://example\xe3\x80\x82" "com/",
    // the percent-encode sets
    "http://a/ a\"<>`{}|^?q= \"<>'`{}#f= \"<>`{}", "http://a/\xc3\xa4?\xc3\xa4#\xc3\xa4",
    "http://us er:p@ss;w=rd@h/", "http://a/%zz%41",
    // non-special schemes and opaque paths
    "otpauth://totp/Example:alice@google.com?secret=JBFHX9CSUMMI2IFV&issuer=Example",
    "otpauth://hotp/ACME%20Co:john%40example.com?secret=X&counter=0",
    "OTPAUTH://TOTP/L%C3%A4bel?secret=A", "otpauth://totp/Label with space?issuer=A B#x",
    "mailto:someone@example.com", "urn:isbn:0451450523", "foo://host:123/a/../b", "foo:/a/..//b",
    "foo://[::1]/", "foo://ho st/", "foo://Host/", "foo://h%zz/", "foo://h\\x/", "foo://", "foo:",
    "foo:///p", "foo://u:p@h:1/?'#", "foo://h:99999/", "foo:// x", "sc: x #y", "javascript:alert(1)",
    "data:text/plain,a b",
    // file URLs
    "file:///C:/x/../..", "file://localhost/etc/x", "file://host/share", "file:/x", "file:c:/x",
    "file://C|/x", "file:///a/../../b",
    // refused: no scheme, bad scheme
    "not a url", "", "//example.com/", "/path", "1http://x/", "ftp://x/", "a b://x/",
};

// One parse result from Node. A refused input keeps the defaults, ok false and three empty
// strings, so ok must be read before the strings mean anything.
struct Reference {
  bool ok = false;
  std::string href, hostname, port;
};

// Runs the script once for the whole list and returns one Reference per array element, in the
// order received. If Node cannot be started or prints something other than a JSON array, the
// result is empty, and the caller detects that by its size.
std::vector<Reference> node_reference(const std::vector<std::string>& inputs) {
  // The process id keeps test processes running at the same time from overwriting or deleting each
  // other's input file.
  const auto dir = std::filesystem::temp_directory_path() / ("brisel-url-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in_file = dir / "inputs.json";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the child process opens it.
  std::ofstream(in_file) << Json(inputs).dump();
  const auto script = tests_dir() / "net" / "url_reference.mjs";
  // popen in "r" mode hands back only the child's output, so the input has to arrive through a
  // shell redirect. The quotes keep paths with spaces in one piece.
  const auto cmd = "node '" + script.string() + "' < '" + in_file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  std::vector<Reference> refs;
  // The false argument turns off parse exceptions. Bad or empty output then gives a discarded
  // value, which is not an array and ends in the empty result below.
  const auto parsed = Json::parse(out, nullptr, false);
  if (!parsed.is_array()) return refs;
  for (const auto& r : parsed) {
    // A null marks an input that Node refused. It still takes a slot, since leaving it out would
    // shift every later result onto the wrong input.
    if (r.is_null()) {
      refs.push_back({});
    } else {
      refs.push_back({true, r["href"], r["hostname"], r["port"]});
    }
  }
  return refs;
}

TEST(Url, AgreesWithTheStandardOnAwkwardInputs) {
  const auto refs = node_reference(kAwkward);
  // This must be fatal: the loop indexes refs by the position in kAwkward and would read past the
  // end of a shorter list.
  ASSERT_EQ(refs.size(), kAwkward.size()) << "node did not answer (is Node.js on the PATH?)";
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    const auto& input = kAwkward[i];
    const auto ours = parse_url(input);
    const auto& ref = refs[i];
    // Dumping the input as JSON escapes tabs, newlines and other control characters, so a failure
    // message shows exactly which input it was.
    SCOPED_TRACE("input: " + Json(input).dump());
    // For refusals only the fact is compared, not the wording; ErrorTexts covers the messages. The
    // streamed href is evaluated only when the expectation fails, which is when ours holds a URL.
    if (!ref.ok) {
      EXPECT_FALSE(ours) << "accepted as " << ours->href();
      continue;
    }
    // A wrong refusal ends the whole test here, because the lines below dereference ours. Later
    // inputs are then not checked.
    ASSERT_TRUE(ours) << "refused: " << ours.error();
    EXPECT_EQ(ours->href(), ref.href);
    // Node reports an absent host and an empty one both as "", so this line cannot tell them
    // apart. HostTypesAndValues does.
    EXPECT_EQ(ours->host ? ours->host->serialize() : "", ref.hostname);
    EXPECT_EQ(ours->port ? std::to_string(*ours->port) : "", ref.port);
  }
}

TEST(Url, HostTypesAndValues) {
  struct Case {
    const char* input;
    HostType type;
    const char* host;
  } const cases[] = {
      {"http://127.1/", HostType::Ipv4, "127.0.0.1"},
      {"http://0x7f.1/", HostType::Ipv4, "127.0.0.1"},
      {"http://2130706433/", HostType::Ipv4, "127.0.0.1"},
      {"http://[::ffff:192.168.0.7]/", HostType::Ipv6, "[::ffff:c0a8:7]"},
      {"http://LOCALHOST:8080/", HostType::Domain, "localhost"},
      {"http://10.0.0.1\\@example.com/", HostType::Ipv4, "10.0.0.1"},
      {"otpauth://totp/x", HostType::Opaque, "totp"},
      {"file:///etc", HostType::Empty, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url) << url.error();
    ASSERT_TRUE(url->host);
    EXPECT_EQ(url->host->type, c.type);
    EXPECT_EQ(url->host->serialize(), c.host);
  }
  const auto v4 = parse_url("http://0x7f.1/");
  // 0x7f goes into the top byte and 1 into the low 24 bits, giving 0x7f000001.
  EXPECT_EQ(v4->host->ipv4, 0x7f000001u);
  const auto v6 = parse_url("http://[::ffff:192.168.0.7]/");
  // The address is held as eight 16-bit pieces. The dotted tail fills the last two: 192.168
  // becomes 0xc0a8 in piece 6, and 0.7 becomes 7 in piece 7.
  EXPECT_EQ(v6->host->ipv6[5], 0xffff);
  EXPECT_EQ(v6->host->ipv6[6], 0xc0a8);
  EXPECT_FALSE(parse_url("mailto:x")->host.has_value());
}

TEST(Url, ComponentsOfANonSpecialUrl) {
  const auto url = parse_url("otpauth://totp/ACME%20Co:john@example.com?secret=JBSW&issuer=ACME#x");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "otpauth");
  EXPECT_FALSE(url->special());
  EXPECT_EQ(url->host->serialize(), "totp");
  // The @ comes after the first slash, so it belongs to the path and does not turn the text before
  // it into credentials. The path keeps %20 as written.
  EXPECT_EQ(url->pathname(), "/ACME%20Co:john@example.com");
  // Query and fragment are stored without their leading ? and #.
  EXPECT_EQ(url->query, "secret=JBSW&issuer=ACME");
  EXPECT_EQ(url->fragment, "x");
  // A path segment is stored without its slash and still encoded, so decoding is a separate step
  // for whoever reads the label.
  EXPECT_EQ(net::percent_decode(url->path.at(0)), "ACME Co:john@example.com");
}

// libidn2 applies IDNA2008's table after the UTS #46 mapping, so names with
// symbols that UTS #46 alone admits (U+2603 SNOWMAN) are refused: a refusal,
// never another host.
TEST(Url, SymbolDomainsAreRefused) {
  EXPECT_EQ(parse_url("http://\xe2\x98\x83.net/").error(), "invalid international domain name");
}

TEST(Url, ErrorTexts) {
  EXPECT_EQ(parse_url("not a url").error(), "relative URL without a base");
  EXPECT_EQ(parse_url("http://a:65536/").error(), "invalid port number");
  // The last label is a number, so the host is treated as IPv4 and 256 is out of range for its
  // part; it does not fall back to a domain name.
  EXPECT_EQ(parse_url("http://256.0.0.1/").error(), "invalid IPv4 address");
  EXPECT_EQ(parse_url("http://[::1/").error(), "invalid IPv6 address");
  EXPECT_EQ(parse_url("http://exa mple/").error(), "invalid domain character");
  EXPECT_EQ(parse_url("http://user@/").error(), "empty host");
  EXPECT_EQ(parse_url("http://xn--abc.com/").error(), "invalid international domain name");
}

// Pairs are split at &, with empty pieces skipped, and then at the first =, so k=a=b keeps "a=b"
// as its value. A plus turns into a space before percent-decoding, which is why %2B survives as a
// real plus. Malformed escapes stay as text. In %FF%C3x both bytes are invalid UTF-8, so each
// becomes U+FFFD and the x is kept.
TEST(Url, FormUrlencodedPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* query;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"s=jbsw+y3dp%20ehpk%2B3", {{"s", "jbsw y3dp ehpk+3"}}},
      {"%73ecret=%zz%", {{"secret", "%zz%"}}},
      {"n%C3%A4me=%C3%BC", {{"n\xC3\xA4me", "\xC3\xBC"}}},
      {"bad=%FF%C3x", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBDx"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(net::parse_form_urlencoded(c.query), c.pairs) << c.query;
}

TEST(Url, PortOrDefault) {
  EXPECT_EQ(parse_url("http://a/")->port_or_default(), 80);
  // An explicit 443 and a missing port give the same answer on https. A scheme without a known
  // default, such as foo, yields no port instead of a guess.
  EXPECT_EQ(parse_url("https://a:443/")->port_or_default(), 443);
  EXPECT_EQ(parse_url("https://a:8443/")->port_or_default(), 8443);
  EXPECT_EQ(parse_url("foo://a/")->port_or_default(), std::nullopt);
}

}  // namespace
}  // namespace brisel::test
