// The proxy carries a session only to the server it was opened with: one
// walk through sign-ins, health checks and requests elsewhere, in order,
// against two fake servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "commands/server_proxy/server_proxy.hpp"
#include "fake_server.hpp"
#include "proxy_fixture.hpp"

namespace brisel::test {
namespace {

// Drives one session through a fixed list of proxy commands and checks, after each, the answer and
// how many requests reached each of two local fakes. The steps share one dispatcher and one pinned
// origin, so they form a single story: nothing is pinned at first, a successful login pins the
// first fake, and a later login moves the pin to the second. Reordering, removing or inserting a
// step can change what the later ones should answer. The request counts matter as much as the
// error texts, since a refusal has to happen before anything is sent.
class PinTest : public ProxyTest {
 protected:
  // Both fakes listen on the same host, so their origins differ by port alone, and that is enough
  // to count as another server.
  FakeServer a_;
  FakeServer b_;
};

TEST_F(PinTest, OnlyTheSignedInOriginReceivesTheSession) {
  const std::string pa = std::to_string(a_.port());
  // This same body is sent to the first fake, to the second and to a public host, so the differing
  // outcomes come from the URL, the token and the current pin, not from the credentials.
  const std::string login = R"({"email":"a@example.org","auth_key_hex":"00"})";
  struct Step {
    const char* what;
    std::string command;
    Json args;
    std::string answer;  // the error text, or "" for success
    // A refused step expects 0 and 0 here. The one failing step with a count of 1 is the wrong
    // login, whose 401 comes from the server itself.
    std::size_t seen_a;  // requests the fakes see for this step
    std::size_t seen_b;
  };
  // With no pin the message ends in "(none)". The fixture's SetUp clears the pin before the test,
  // so the first step can rely on this text.
  const std::string none = "E_VALIDATION: origin " + a_.origin() + " is not the connected server (none)";
  // Takes the refused origin first and the pinned one second. In the userinfo step both are the
  // same text, because an origin leaves out the user and password: the URL is refused although the
  // two printed origins match.
  const auto refused = [](const std::string& origin, const std::string& pinned) {
    return "E_VALIDATION: origin " + origin + " is not the connected server " + pinned;
  };
  // The pin is unset up to "a right login", is the first fake from there to the second sign-in,
  // and is the second fake afterwards. Sign-in paths may leave the pin only in their plain form: a
  // token, a query or an extra path segment turns the request into an ordinary one, which is
  // refused elsewhere. Health checks pass in every state and leave the pin alone.
  const Step steps[] = {
      {"a read before any sign-in", "server_fetch",
       args({{"url", a_.url("/api/tenants")}, {"method", "GET"}, {"token", "t"}}), none, 0, 0},
      {"a health check passes", "check_server_health", args({{"url", a_.origin()}}), "", 1, 0},
      {"and pins nothing", "server_fetch", args({{"url", a_.url("/api/tenants")}, {"method", "GET"}}), none, 0, 0},
      {"the salt passes", "server_fetch", args({{"url", a_.url("/api/auth/salt/a%40example.org")}, {"method", "GET"}}),
       "", 1, 0},
      {"a wrong login is passed on", "server_fetch",
       args({{"url", a_.url("/api/auth/login")}, {"method", "POST"}, {"body", R"({"auth_key_hex":"wrong"})"}}),
       "E_HTTP_401: invalid credentials", 1, 0},
      {"and pins nothing", "server_fetch", args({{"url", a_.url("/api/tenants")}, {"method", "GET"}}), none, 0, 0},
      {"an answer without a token pins nothing", "server_fetch",
       args({{"url", a_.url("/api/auth/register")}, {"method", "POST"}, {"body", "no-token"}}), "", 1, 0},
      {"", "server_fetch", args({{"url", a_.url("/api/tenants")}, {"method", "GET"}}), none, 0, 0},
      {"a right login", "server_fetch", args({{"url", a_.url("/api/auth/login")}, {"method", "POST"}, {"body", login}}),
       "", 1, 0},
      {"same origin, other path", "server_fetch",
       args({{"url", a_.url("/api/tenants?x=1")}, {"method", "GET"}, {"token", "at-1"}}), "", 1, 0},
      {"binary to the pin", "server_fetch_binary", args({{"url", a_.url("/binary/pdf")}, {"method", "GET"}}), "", 1, 0},
      {"other port", "server_fetch", args({{"url", b_.url("/api/tenants")}, {"method", "GET"}, {"token", "at-1"}}),
       refused(b_.origin(), a_.origin()), 0, 0},
      {"other host", "server_fetch",
       args({{"url", "http://localhost:" + pa + "/api/tenants"}, {"method", "GET"}, {"token", "at-1"}}),
       refused("http://localhost:" + pa, a_.origin()), 0, 0},
      {"https for http", "server_fetch",
       args({{"url", a_.url("/api/tenants", "https")}, {"method", "GET"}, {"token", "at-1"}}),
       refused(a_.origin("https"), a_.origin()), 0, 0},
      {"userinfo added", "server_fetch",
       args({{"url", "http://u:p@127.0.0.1:" + pa + "/api/tenants"}, {"method", "GET"}, {"token", "at-1"}}),
       refused(a_.origin(), a_.origin()), 0, 0},
      {"a sign-in elsewhere with a token", "server_fetch",
       args({{"url", b_.url("/api/auth/login")}, {"method", "POST"}, {"token", "at-1"}, {"body", login}}),
       refused(b_.origin(), a_.origin()), 0, 0},
      {"a sign-in elsewhere with a query", "server_fetch",
       args({{"url", b_.url("/api/auth/login?next=1")}, {"method", "POST"}, {"body", login}}),
       refused(b_.origin(), a_.origin()), 0, 0},
      {"a salt path of two segments elsewhere", "server_fetch",
       args({{"url", b_.url("/api/auth/salt/a/b")}, {"method", "GET"}}), refused(b_.origin(), a_.origin()), 0, 0},
      {"binary elsewhere", "server_fetch_binary",
       args({{"url", b_.url("/upload")}, {"method", "POST"}, {"fileData", "QUJD"}}), refused(b_.origin(), a_.origin()),
       0, 0},
      {"a health check with a query", "check_server_health", args({{"url", a_.origin() + "/?x=1"}}),
       "E_VALIDATION: server address must not have a query or fragment", 0, 0},
      {"a health check with a fragment", "check_server_health", args({{"url", a_.origin() + "#x"}}),
       "E_VALIDATION: server address must not have a query or fragment", 0, 0},
      {"a health check elsewhere passes", "check_server_health", args({{"url", b_.origin()}}), "", 0, 1},
      {"and leaves the pin", "server_fetch", args({{"url", a_.url("/api/tenants")}, {"method", "GET"}}), "", 1, 0},
      {"a sign-in at the second server", "server_fetch",
       args({{"url", b_.url("/api/auth/login")}, {"method", "POST"}, {"body", login}}), "", 0, 1},
      {"moves the pin", "server_fetch", args({{"url", b_.url("/api/tenants")}, {"method", "GET"}}), "", 0, 1},
      {"away from the first", "server_fetch", args({{"url", a_.url("/api/tenants")}, {"method", "GET"}}),
       refused(a_.origin(), b_.origin()), 0, 0},
      {"the URL rule still runs first", "server_fetch",
       args({{"url", "http://example.com/api/auth/login"}, {"method", "POST"}, {"body", login}}),
       "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS", 0, 0},
  };
  for (const auto& step : steps) {
    // One step has an empty description, so the dumped arguments are what identify it in a failure
    // message.
    SCOPED_TRACE(std::string(step.what) + " " + step.args.dump());
    // Emptying both recordings here makes the expected counts per step; otherwise they would add
    // up over the walk.
    a_.clear();
    b_.clear();
    const auto r = call(step.command, step.args);
    if (step.answer.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // The placeholder keeps an unexpected success from reading an error that is not there, and
      // shows up as a plain text mismatch.
      EXPECT_EQ(r ? std::string("(success)") : r.error(), step.answer);
    }
    EXPECT_EQ(a_.seen().size(), step.seen_a);
    EXPECT_EQ(b_.seen().size(), step.seen_b);
  }
}

}  // namespace
}  // namespace brisel::test
