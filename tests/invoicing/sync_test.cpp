// Handing invoices over to an invoicing service: the request on the wire,
// the state machine on the invoice row for every outcome, the user's
// resolution, and the order of the checks. The services are fakes on
// 127.0.0.1; a recording proxy named in every proxy variable must see nothing.
#include <future>

#include "commands/invoicing/invoicing.hpp"
#include "fixture.hpp"
#include "support/http_fake.hpp"
#include "support/raw_peer.hpp"
#include "update/tls_fake.hpp"

namespace brisel::test {
namespace {

namespace inv = commands::invoicing;

// The transport error's own text follows this prefix, so tests either match the start of an answer
// or append the expected detail.
constexpr const char* kUnclear =
    "E_NETWORK: provider request failed with unclear outcome — the invoice may already exist at the provider; "
    "verify there or use resolve_invoice_sync: ";
// The whole answer to a new attempt on an invoice that is still in "syncing". It is compared in
// full, with nothing appended.
constexpr const char* kPending =
    "E_CONFLICT: previous sync attempt did not complete — the invoice may already exist at the provider; verify "
    "there before retrying (resolve_invoice_sync)";

// Every test in this fixture runs with the proxy variables pointing at proxy_, so each of them
// also checks, in TearDown, that invoices go to the service directly.
class Sync : public InvoiceVault {
 protected:
  void SetUp() override {
    InvoiceVault::SetUp();
    for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    // libcurl reads http_proxy in lower case only, hence the mixed spelling of the three names.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::setenv(name, proxy_.origin().c_str(), 1);
    // The timeout is set through a free function and outlives the test object, so TearDown puts
    // kProviderTimeout back. A test that lowers it further relies on that as well.
    inv::set_provider_timeout_for_tests(std::chrono::seconds(10));
  }
  void TearDown() override {
    EXPECT_EQ(proxy_.connections(), 0) << "the proxy was contacted";
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
    inv::set_provider_timeout_for_tests(inv::kProviderTimeout);
  }

  // std::nullopt leaves the member out of the input, while an empty string is sent as such. The
  // test of the check order needs both: no address for one message, an empty key for another.
  // Calling it again for the same provider changes what the next sync uses.
  void configure(const std::string& provider, const std::optional<std::string>& url,
                 const std::optional<std::string>& key = "K", bool enabled = true) {
    Json input = {{"provider", provider}, {"is_enabled", enabled}};
    if (url) input["api_url"] = *url;
    if (key) input["api_key"] = *key;
    ok("set_api_credential", args({{"input", input}}));
  }
  // A fresh invoice of tenant t1 with one entry.
  std::string invoice() {
    // A new entry is made for each invoice, so a test can ask for several invoices without two of
    // them billing the same entry.
    const auto e = entry("t1", "Support", "2026-05-04T08:00:00+00:00", 5400, 95.0);
    return billed("t1", {e})["id"];
  }
  // Hands back the Result itself, so a caller can look at success or failure without committing to
  // one beforehand.
  Result<Json> sync(const std::string& id, const std::string& provider = "lexoffice") {
    return call("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", provider}}));
  }
  // Without a third argument externalId is sent as JSON null, which is how a user settles an
  // invoice whose id at the service is unknown.
  Result<Json> resolve(const std::string& id, const std::string& action, Json external = nullptr) {
    return call("resolve_invoice_sync", args({{"invoiceId", id}, {"action", action}, {"externalId", external}}));
  }
  // status, external_provider, external_id, last_sync_error, sync_started_at set.
  Rows state(const std::string& id) {
    // NULL becomes "-" so that a row compares as plain text, and the start time is reduced to "1"
    // or "0" because its value differs from run to run. An untouched invoice reads draft, -, -, -,
    // 0.
    return q("SELECT status, ifnull(external_provider, '-'), ifnull(external_id, '-'), ifnull(last_sync_error, '-'), "
             "sync_started_at IS NOT NULL FROM invoices WHERE id = '" + id + "'");
  }

  // The 502 makes a request that does go through the proxy fail, in addition to being counted.
  RawPeer proxy_{RawPeer::Mode::Answer, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"};
  HttpFake service_;
};

TEST_F(Sync, LexofficeReceivesTheCompactPayloadAndTheInvoiceBecomesSynced) {
  // The two extra slashes must be gone from the path the service sees below.
  configure("lexoffice", service_.origin() + "//");
  service_.answer("/v1/invoices", 200, R"({"id":"X","resourceUri":"u"})");
  const std::string id = invoice();
  // Exported before the sync, as the independent source of the amounts, positions and tenant
  // expected in the request.
  const Json doc = ok("export_invoice", args({{"id", id}}));

  EXPECT_EQ(ok("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "lexoffice"}})).dump(),
            R"({"external_id":"X","provider":"lexoffice"})");
  const auto seen = service_.seen();
  // The lines below index seen[0], so the test has to stop here if no request arrived.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/invoices");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer K");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // Built as a Json value and dumped without indentation. Comparing the body with that text checks
  // member order, number format and the lack of whitespace at once.
  const Json expected = {{"brisel_invoice_number", doc["invoice_number"]}, {"currency", "EUR"},
                         {"gross_amount", doc["gross_amount"]},            {"net_amount", doc["net_amount"]},
                         {"positions", doc["positions"]},                  {"tenant", doc["tenant"]},
                         {"vat_rate", 19.0}};
  EXPECT_EQ(seen[0].body, expected.dump());
  EXPECT_EQ(state(id), (Rows{{"synced", "lexoffice", "X", "-", "0"}}));
  EXPECT_EQ(q("SELECT action, entity_name FROM audit_log WHERE entity_type = 'invoice' AND action = 'synced'"),
            (Rows{{"synced", "lexoffice"}}));

  // Handed over already: the stored id comes back without a request or a
  // write, whichever configured service is named.
  configure("sevdesk", service_.origin());
  // The answer names the provider from this call, sevdesk, next to the id that lexoffice gave. The
  // counts of one request and one audit entry below show that nothing was sent or recorded again.
  EXPECT_EQ(ok("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "sevdesk"}})).dump(),
            R"({"external_id":"X","provider":"sevdesk"})");
  EXPECT_EQ(service_.seen().size(), 1u);
  EXPECT_EQ(n("SELECT count(*) FROM audit_log WHERE action = 'synced'"), 1);
}

TEST_F(Sync, TheRequestHeadCarriesTheTwoHeadersInOrder) {
  // A raw peer is used because the header order is checked on the unparsed bytes. Content-Length
  // 10 is the exact length of {"id":"R"}.
  RawPeer peer(RawPeer::Mode::Answer,
               "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"id\":\"R\"}");
  // "/base" has to survive in front of the service's own path.
  configure("sevdesk", peer.origin() + "/base");
  const std::string id = invoice();
  EXPECT_EQ(ok("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "sevdesk"}}))["external_id"], "R");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /base/api/v1/Invoice HTTP/1.1\r\n")) << requests[0];
  // One search text spans both headers, so it matches only if they are adjacent and in this order.
  // The line break before Authorization and the one after K also fix the header's full value.
  EXPECT_NE(requests[0].find("\r\nAuthorization: K\r\nContent-Type: application/json\r\n"), std::string::npos)
      << requests[0];
  // The body ends with the closing brace of the JSON, without a newline behind it.
  EXPECT_TRUE(requests[0].ends_with("}")) << requests[0];
}

TEST_F(Sync, SevdeskIdsAreFoundUnderObjectsOrAtTheTop) {
  configure("sevdesk", service_.origin(), "K", false);  // switched off: used all the same
  struct Case {
    const char* answer;
    const char* id;
  };
  // The second answer has an array under "objects", which is skipped in favour of the id at the
  // top. Each pass needs a new invoice, because one that is already synced would return its stored
  // id without asking the service.
  for (const Case& c : {Case{R"({"objects":{"id":"S"}})", "S"}, Case{R"({"objects":[{"id":"S"}],"id":"T"})", "T"}}) {
    SCOPED_TRACE(c.answer);
    service_.answer("/api/v1/Invoice", 200, c.answer);
    const std::string id = invoice();
    EXPECT_EQ(ok("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "sevdesk"}}))["external_id"],
              c.id);
  }
  EXPECT_EQ(service_.seen().back().header("Authorization"), "K");
}

TEST_F(Sync, EachAnswerOfTheServiceLeavesItsState) {
  configure("lexoffice", service_.origin());
  const std::string long_body(1000, 'x');
  // status_after is the state of the row afterwards. stored and answer are prefixes of
  // last_sync_error and of the command's error.
  struct Case {
    int status;
    std::string body;
    std::string status_after;
    std::string stored;
    std::string answer;  // a prefix of the answer
  };
  // The 422 is a clear refusal and ends in "error". The 503 and the two unusable success answers
  // may hide a created invoice, so the row stays in "syncing". The body of 1000 characters shows
  // the cut to 300 in both the stored and the returned text.
  const Case cases[] = {
      {200, R"({"id":123})", "syncing", "provider response has no invoice id",
       "E_CONFLICT: provider response has no invoice id — the invoice was likely created; verify at the provider "
       "and use resolve_invoice_sync"},
      {200, "", "syncing", "provider response unreadable after success status: ",
       "E_CONFLICT: provider response unreadable after success status: "},
      {422, long_body, "error", "HTTP 422: " + long_body.substr(0, 300),
       "E_HTTP_422: provider rejected invoice: " + long_body.substr(0, 300)},
      {503, "busy", "syncing", "HTTP 503: busy",
       "E_HTTP_503: provider error — the invoice may or may not have been created; verify at the provider or use "
       "resolve_invoice_sync: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service_.answer("/v1/invoices", c.status, c.body);
    const std::string id = invoice();
    const std::string answer = err("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "lexoffice"}}));
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    // Three rows give the full answer, so equality must hold. For the empty 200 body the
    // expression is false, because the parser's own message has to follow the prefix.
    EXPECT_EQ(answer == c.answer, c.status != 200 || c.body != "") << answer;
    const auto row = state(id);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], c.status_after);
    EXPECT_EQ(row[0][1], "lexoffice");
    EXPECT_TRUE(row[0][3].starts_with(c.stored)) << row[0][3];
    // The start time stays set while the attempt is unresolved and is cleared once the refusal is
    // final.
    EXPECT_EQ(row[0][4], c.status_after == "syncing" ? "1" : "0");
    // After a refusal a new attempt starts at once; an unclear outcome blocks it.
    const auto before = service_.seen().size();
    // The service still gives the same answer, so a repeat after 422 fails again. What counts is
    // whether a further request arrived.
    const auto again = sync(id);
    if (c.status_after == "error") {
      EXPECT_EQ(service_.seen().size(), before + 1);
    } else {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), kPending);
      EXPECT_EQ(service_.seen().size(), before);
    }
  }
  // Holds only when the count is zero: none of these outcomes may be recorded as synced.
  EXPECT_EQ(n("SELECT count(*) FROM audit_log WHERE action = 'synced'") + 1, 1);
}

TEST_F(Sync, TheUserSettlesAnUnclearAttempt) {
  configure("sevdesk", service_.origin());
  // The service stays down for the whole test, so each sync that reaches it ends unclear and needs
  // settling again.
  service_.answer("/api/v1/Invoice", 503, "down");
  const std::string id = invoice();
  ASSERT_FALSE(sync(id, "sevdesk"));
  // retry: back to draft, the last error and the service kept.
  EXPECT_TRUE(resolve(id, "retry")->is_null());
  EXPECT_EQ(state(id), (Rows{{"draft", "sevdesk", "-", "HTTP 503: down", "0"}}));

  // The draft state left by retry permits this second attempt. mark_synced without an id then
  // clears the stored error and leaves external_id empty.
  ASSERT_FALSE(sync(id, "sevdesk"));
  EXPECT_TRUE(resolve(id, "mark_synced")->is_null());
  EXPECT_EQ(state(id), (Rows{{"synced", "sevdesk", "-", "-", "0"}}));
  const auto requests = service_.seen().size();
  // There is no stored id to hand back, so the command answers with a conflict instead of the
  // success an invoice with an id would give. The request count stays the same.
  EXPECT_EQ(sync(id, "sevdesk").error(),
            "E_CONFLICT: invoice already marked as synced (no external id recorded) — use resolve_invoice_sync to "
            "change this");
  EXPECT_EQ(service_.seen().size(), requests);
  // Such an invoice can still be settled either way.
  EXPECT_TRUE(resolve(id, "retry")->is_null());
  EXPECT_EQ(state(id)[0][0], "draft");
  ASSERT_FALSE(sync(id, "sevdesk"));
  // With an id recorded the invoice is settled for good, and the retry below is refused.
  EXPECT_TRUE(resolve(id, "mark_synced", "M-7")->is_null());
  EXPECT_EQ(state(id), (Rows{{"synced", "sevdesk", "M-7", "-", "0"}}));
  EXPECT_EQ(resolve(id, "retry").error(), "E_CONFLICT: invoice is not in an unresolved syncing state");
  // Five calls were made and four entries exist: the refused retry leaves none.
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'sync_resolved' ORDER BY rowid"),
            (Rows{{"retry"}, {"mark_synced"}, {"retry"}, {"mark_synced"}}));

  const std::string draft = invoice();
  EXPECT_EQ(resolve(draft, "retry").error(), "E_CONFLICT: invoice is not in an unresolved syncing state");
  EXPECT_EQ(resolve("no-such", "mark_synced").error(), "E_NOT_FOUND: invoice not found");
  // Actions are matched by exact case, so "Retry" is unknown.
  EXPECT_EQ(resolve(draft, "Retry").error(), "E_VALIDATION: unknown resolve action (expected 'mark_synced' or 'retry')");
  close_vault();
  // The same bad action now meets the closed database first, which shows that this check precedes
  // the one on the action.
  EXPECT_EQ(resolve(draft, "Retry").error(), "E_AUTH: database not open");
}

TEST_F(Sync, TransportFailuresAreSortedIntoNotSentAndUnclear) {
  int closed_port = 0;
  {
    // The peer exists just long enough to lend its port number. Once it is gone nothing listens
    // there, and connecting is refused.
    RawPeer gone(RawPeer::Mode::CloseAfterRead);
    closed_port = gone.port();
  }
  configure("lexoffice", "http://127.0.0.1:" + std::to_string(closed_port));
  const std::string refused = invoice();
  const std::string answer = err("sync_invoice_to_provider", args({{"invoiceId", refused}, {"providerKey", "lexoffice"}}));
  EXPECT_TRUE(answer.starts_with("E_NETWORK: provider request failed before sending: ")) << answer;
  EXPECT_EQ(state(refused)[0][0], "error");
  EXPECT_TRUE(state(refused)[0][3].starts_with("transport error: ")) << state(refused)[0][3];

  // NeverAnswer runs until the timeout, so a short one keeps the test quick.
  inv::set_provider_timeout_for_tests(std::chrono::milliseconds(700));
  // Both peers take in the request and fail afterwards, one by closing the connection, the other
  // by staying silent until the timeout. The service could have booked the invoice by then, so the
  // row must stay in "syncing".
  for (auto mode : {RawPeer::Mode::CloseAfterRead, RawPeer::Mode::NeverAnswer}) {
    RawPeer peer(mode);
    configure("lexoffice", peer.origin());
    const std::string id = invoice();
    const std::string text = err("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "lexoffice"}}));
    EXPECT_TRUE(text.starts_with(kUnclear)) << text;
    EXPECT_EQ(state(id)[0][0], "syncing");
    // Exactly one request: the command does not repeat a failed one by itself, which could create
    // the invoice twice.
    EXPECT_EQ(peer.requests().size(), 1u);
    // The payload had reached the peer, which is why "not sent" would be wrong here.
    EXPECT_NE(peer.requests()[0].find("\"brisel_invoice_number\""), std::string::npos);
  }
}

TEST_F(Sync, AnAddressTheOutboundRuleRefusesEndsInErrorWithoutTraffic) {
  // The address is stored without complaint and refused when the sync uses it.
  configure("lexoffice", "http://invoices.example.com");
  const std::string id = invoice();
  EXPECT_EQ(err("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "lexoffice"}})),
            "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS");
  // The row names the provider and holds the error, so the refusal came after the claim. "error"
  // does not block a new attempt, and the same invoice can be used for the next address.
  EXPECT_EQ(state(id), (Rows{{"error", "lexoffice", "-", "E_VALIDATION: plain HTTP to public hosts is blocked — use HTTPS", "0"}}));
  configure("lexoffice", "invoices.example.com/api");
  EXPECT_TRUE(err("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "lexoffice"}}))
                  .starts_with("E_VALIDATION: invalid URL: "));
}

TEST_F(Sync, OnlySameOriginTemporaryRedirectsAreFollowed) {
  configure("lexoffice", service_.origin());
  // The last argument is the redirect target. 307 obliges the client to repeat the same method and
  // body.
  service_.answer("/v1/invoices", 307, "", "/v2/invoices");
  service_.answer("/v2/invoices", 201, R"({"id":"moved"})");
  const std::string id = invoice();
  EXPECT_EQ(ok("sync_invoice_to_provider", args({{"invoiceId", id}, {"providerKey", "lexoffice"}}))["external_id"],
            "moved");
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].path, "/v2/invoices");
  EXPECT_EQ(seen[1].body, seen[0].body);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer K");

  // Elsewhere, or a status that would turn the POST into a GET: not followed.
  RawPeer elsewhere(RawPeer::Mode::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"id\":\"E\"}");
  const std::string long_target = service_.origin() + "/" + std::string(600, 'p');
  struct Case {
    int status;
    std::string target;
  };
  // The first target differs from the service's origin only in its port. The 302 stays on the
  // origin but has the wrong status. The 308 changes scheme and port, and the 301 adds a target of
  // more than 600 characters for the cut below.
  for (const Case& c : {Case{307, elsewhere.origin() + "/v1/invoices"}, Case{302, "/v2/invoices"},
                        Case{308, "https://127.0.0.1:1/v1/invoices"}, Case{301, long_target}}) {
    SCOPED_TRACE(c.target.substr(0, 60));
    service_.answer("/v1/invoices", c.status, "", c.target);
    const std::string other = invoice();
    const std::string text = err("sync_invoice_to_provider", args({{"invoiceId", other}, {"providerKey", "lexoffice"}}));
    // The inner parentheses matter: kUnclear is a plain pointer and cannot be added to a string
    // literal, so the right-hand side has to become a std::string first.
    EXPECT_EQ(text, kUnclear + ("redirect not followed: HTTP " + std::to_string(c.status) + " to " + c.target));
    const auto row = state(other);
    EXPECT_EQ(row[0][0], "syncing");
    // Stored cut to 500 characters, answered whole.
    EXPECT_EQ(row[0][3], ("transport error: redirect not followed: HTTP " + std::to_string(c.status) + " to " +
                          c.target).substr(0, 500));
  }
  // Neither the key nor the invoice may reach the other origin, not even as an opened connection.
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(Sync, OverHttpsOnlyATrustedCertificateReceivesTheInvoice) {
  httplib::SSLServer server(test_pki().cert.c_str(), test_pki().key.c_str());
  // Atomic because the handler counts on the server's thread while the test reads.
  std::atomic<int> posts{0};
  server.Post("/v1/invoices", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.set_content(R"({"id":"TLS-1"})", "application/json");
  });
  // Binding comes before the thread starts, so the port is known here. The wait for is_running
  // keeps the first request from arriving too early.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  configure("lexoffice", "https://127.0.0.1:" + std::to_string(port));

  // Without the test CA the handshake fails: certainly not sent.
  ::unsetenv("BRISEL_TEST_CA_FILE");
  const std::string untrusted = invoice();
  const std::string text = err("sync_invoice_to_provider", args({{"invoiceId", untrusted}, {"providerKey", "lexoffice"}}));
  EXPECT_TRUE(text.starts_with("E_NETWORK: provider request failed before sending: ")) << text;
  EXPECT_EQ(state(untrusted)[0][0], "error");
  // No POST reached the handler, which is what permits "error" instead of "syncing".
  EXPECT_EQ(posts.load(), 0);

  ::setenv("BRISEL_TEST_CA_FILE", test_pki().ca.c_str(), 1);
  // The same invoice goes through on the second try, since "error" allows a new attempt.
  EXPECT_EQ(ok("sync_invoice_to_provider", args({{"invoiceId", untrusted}, {"providerKey", "lexoffice"}}))["external_id"],
            "TLS-1");
  ::unsetenv("BRISEL_TEST_CA_FILE");
  EXPECT_EQ(posts.load(), 1);
  // listen_after_bind returns only after stop, so joining first would hang.
  server.stop();
  thread.join();
}

// A CA and a server certificate for the name invoices.test, made once.
struct NamedPki {
  // Members are initialised in the order of their declaration. dir has to stay first, as the other
  // three are built from it.
  std::filesystem::path dir = update_test_dir() / "named";
  std::filesystem::path ca = dir / "ca.pem";
  std::filesystem::path cert = dir / "server.pem";
  std::filesystem::path key = dir / "server.key";
};

// A static local is initialised on the first call, so openssl runs once per process and later
// callers get the same files.
const NamedPki& named_pki() {
  static const NamedPki pki = [] {
    NamedPki p;
    std::filesystem::create_directories(p.dir);
    // Makes a self-signed CA, then a key and request for the server, then signs the request with
    // the CA. The host name goes into subjectAltName through ext.cnf, where TLS clients look for
    // it. The doubled backslashes leave \n for the shell's printf to expand.
    run_command("cd '" + p.dir.string() +
                "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                " -subj '/CN=BRISEL Invoicing Test CA' -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem"
                " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=invoices.test'"
                " -keyout server.key -out server.csr"
                " && printf 'subjectAltName=DNS:invoices.test\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
                " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                " -extfile ext.cnf -out server.pem");
    return p;
  }();
  return pki;
}

TEST_F(Sync, AServiceNamedByItsHostIsReachedOverHttpsWithItsNameChecked) {
  const auto& pki = named_pki();
  httplib::SSLServer server(pki.cert.c_str(), pki.key.c_str());
  // Written on the server's thread and read after the join, so it needs no lock.
  std::string host_header;
  server.Post("/api/v1/Invoice", [&](const httplib::Request& req, httplib::Response& res) {
    host_header = req.get_header_value("Host");
    res.set_content(R"({"objects":{"id":"SEV-9"}})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string port_text = std::to_string(port);
  ::setenv("BRISEL_TEST_CONNECT_TO", ("invoices.test:" + port_text + ":127.0.0.1:" + port_text).c_str(), 1);
  ::setenv("BRISEL_TEST_CA_FILE", pki.ca.c_str(), 1);
  configure("sevdesk", "https://invoices.test:" + port_text + "/");
  const std::string id = invoice();
  // The result is kept and judged after the join. A failed ASSERT returns from the test at once,
  // and destroying a thread that is still joinable ends the process.
  const auto answer = sync(id, "sevdesk");
  ::unsetenv("BRISEL_TEST_CONNECT_TO");
  ::unsetenv("BRISEL_TEST_CA_FILE");
  server.stop();
  thread.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["external_id"], "SEV-9");
  // The Host header shows the configured name and port, not the address connected to.
  EXPECT_EQ(host_header, "invoices.test:" + port_text);
}

TEST_F(Sync, ChecksComeInTheirOrderBeforeAnyClaim) {
  // Each step below repairs the fault just reported and leaves the next one, so the messages
  // reveal the order: provider name, configuration, address, key present, characters of the key,
  // invoice.
  const std::string id = invoice();
  EXPECT_EQ(sync(id, "Lexoffice").error(), "E_VALIDATION: unknown invoice provider");
  EXPECT_EQ(sync(id).error(), "E_VALIDATION: lexoffice not configured");
  configure("lexoffice", std::nullopt);
  EXPECT_EQ(sync(id).error(), "E_VALIDATION: provider api_url missing");
  configure("lexoffice", service_.origin(), "");
  EXPECT_EQ(sync(id).error(), "E_VALIDATION: provider api key missing");
  // CR LF would end the Authorization line early and turn the rest of the key into a header of its
  // own.
  configure("lexoffice", service_.origin(), "K\r\nX-Injected: 1");
  EXPECT_EQ(sync(id).error(), "E_VALIDATION: provider api key must not contain CR, LF or NUL");
  configure("lexoffice", service_.origin(), "K");
  EXPECT_EQ(sync("no-such").error(), "E_NOT_FOUND: invoice not found");
  // The refusals above left the row as it was created: no provider, no error, no start time.
  EXPECT_EQ(state(id), (Rows{{"draft", "-", "-", "-", "0"}}));
  EXPECT_TRUE(service_.seen().empty());

  drop_field_key();
  // With the field key gone the configured provider fails on the lock, while an unknown name is
  // still reported first. The name is therefore checked before the key.
  EXPECT_EQ(sync(id).error(), "E_AUTH: vault locked");
  EXPECT_EQ(sync(id, "Lexoffice").error(), "E_VALIDATION: unknown invoice provider");
}

TEST_F(Sync, NoLockIsHeldWhileTheRequestRuns) {
  configure("lexoffice", service_.origin());
  service_.answer("/v1/invoices", 200, R"({"id":"L"})");
  // Carries the reader's finding out of the callback: the status it saw, or "blocked" or "failed",
  // so a mismatch explains itself.
  std::string seen_status;
  service_.while_answering([&] {
    // Another thread reads the vault while the command waits for the answer.
    auto read = std::async(std::launch::async, [&] { return inv::get_invoices(app_, std::nullopt); });
    // Five seconds is less than the ten of the request timeout, so a reader stuck on a lock is
    // noticed while the request is still running. On the early return the future's destructor
    // still waits for the reader, which can go on once the command gives up and releases the lock.
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      seen_status = "blocked";
      return;
    }
    const auto list = read.get();
    seen_status = list && list->size() == 1 ? (*list)[0]["status"].get<std::string>() : "failed";
  });
  const std::string id = invoice();
  ASSERT_TRUE(sync(id));
  // Another reader already sees "syncing" during the request, so the claim is stored before
  // anything is sent.
  EXPECT_EQ(seen_status, "syncing");
}

}  // namespace
}  // namespace brisel::test
