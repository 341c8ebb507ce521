// fetch_emails against the scripted IMAP server: what goes over the wire,
// the failure answers of every step, the fetch position after failures, and
// the TLS rules of the connection.
#include "fetch_fixture.hpp"
#include "support/build_paths.hpp"
#include "support/fake_imap.hpp"

namespace brisel::test {
namespace {

using FetchFake = FetchTest;

TEST_F(FetchFake, SpeaksTheCommandsInOrderAndReadsSplitLiterals) {
  FakeImapScript script;
  script.piece = 7;  // every answer arrives in 7-byte TLS records
  FakeImap server(script);
  // Out of order on the server; the big one crosses the 8 KiB read buffer.
  server.add(9, numbered_mail(9));
  server.add(2, numbered_mail(2, "X-Filler: " + std::string(20000, 'f') + "\r\n"));
  server.add(5, numbered_mail(5));
  // The password contains a quote and a backslash, the two characters that need a backslash inside
  // an IMAP quoted string.
  const std::string account = save_account("u", "p\"w\\d");

  auto r = fetch(account, to_port(server.port()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, counts(3, 0, 0));
  // Without a stored position the search asks for UNSEEN. The mails were added as 9, 2, 5 but are
  // fetched in ascending order, so the recorded position never passes a mail that is still to
  // come.
  EXPECT_EQ(server.transcript(),
            (std::vector<std::string>{"LOGIN \"u\" \"p\\\"w\\\\d\"", "SELECT \"INBOX\"", "UID SEARCH UNSEEN",
                                      "UID FETCH 2 RFC822", "UID FETCH 5 RFC822", "UID FETCH 9 RFC822", "LOGOUT"}));
  EXPECT_EQ(last_uid(account), "9");
  // The subject of the large mail shows that its literal was put together correctly from many
  // small pieces.
  EXPECT_EQ(one("SELECT subject FROM tickets WHERE sender_email = 'kunde2@customer.test'"), "Anfrage 2");
  EXPECT_TRUE(server.seen(2) && server.seen(5) && server.seen(9));

  // From now on the search starts above the stored position.
  server.add(12, numbered_mail(12));
  ASSERT_TRUE(fetch(account, to_port(server.port())));
  // The transcript runs on across connections: the first run filled entries 0 to 6, then come
  // LOGIN at 7, SELECT at 8 and the search at 9. The stored position 9 makes the search start at
  // 10.
  EXPECT_EQ(server.transcript()[9], "UID SEARCH UID 10:*");
  EXPECT_EQ(last_uid(account), "12");
}

TEST_F(FetchFake, CredentialsThatCannotBeQuotedGoAsLiteralsAndNulIsRefused) {
  struct Case {
    std::string user, password, login;
  };
  // A quoted string cannot carry CR or LF, and the non-ASCII name goes as a literal as well. The
  // number in braces counts bytes: a, CR, LF, b make 4, and the name has 7 because its umlaut
  // takes two. The part that can be quoted stays quoted.
  const Case cases[] = {
      {"u", "a\r\nb", "LOGIN \"u\" {4}\r\na\r\nb"},
      {"m\xC3\xBCller", "x", "LOGIN {7}\r\nm\xC3\xBCller \"x\""},
  };
  for (const auto& c : cases) {
    FakeImap server;
    const std::string account = save_account(c.user, c.password);
    auto r = fetch(account, to_port(server.port()));
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(server.transcript().empty());
    EXPECT_EQ(server.transcript()[0], c.login);
  }

  // A NUL could end the command early on some servers: never sent.
  FakeImap server;
  // The explicit length of 5 keeps the NUL and what follows it; built from the bare literal, the
  // string would end after "pa".
  const std::string account = save_account("u", std::string("pa\0ss", 5));
  EXPECT_EQ(fetch(account, to_port(server.port())).error(),
            "IMAP-Login: user name or password contains a NUL byte");
  EXPECT_TRUE(server.transcript().empty());
}

TEST_F(FetchFake, FailedIngestsAreCountedListedCutAndStillAdvance) {
  FakeImap server;
  // 25 mails are more than the 20 failures that the answer lists, so both the full count and the
  // shortened list can be checked.
  for (std::uint32_t uid = 1; uid <= 25; ++uid) server.add(uid, numbered_mail(static_cast<int>(uid)));
  // 300 characters, umlauts among them, so the cut counts characters.
  const std::string reason = std::string(150, 'x') + [] {
    // Adds 150 two-byte characters, so the reason has 300 characters but 450 bytes, and a cut by
    // bytes would give a different text from a cut by characters.
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xC3\xA4";
    return s;
  }();
  // Makes each ticket insert fail with a known text, so the fetch itself works and just the ingest
  // of each mail goes wrong.
  exec_ok(conn(), "CREATE TRIGGER refuse_tickets BEFORE INSERT ON tickets BEGIN SELECT RAISE(ABORT, '" + reason +
                      "'); END");
  const std::string account = save_account("u", "secret-pw");

  LogCapture log(dir_ / "log");
  auto r = fetch(account, to_port(server.port()));
  const std::string logged = log.text();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["new_tickets"], 0);
  EXPECT_EQ((*r)["failed_count"], 25);
  ASSERT_EQ((*r)["failures"].size(), 20u);
  EXPECT_EQ((*r)["failures"][0]["uid"], 1);
  EXPECT_EQ((*r)["failures"][19]["uid"], 20);
  const std::string listed = (*r)["failures"][0]["error"].get<std::string>();
  // The listed text is cut to 200 characters: 150 of one byte and 50 of two bytes, which is 250
  // bytes of the reason.
  EXPECT_EQ(listed, reason.substr(0, 150 + 2 * 50));
  // The position passes the failed mails, so a later run searches from 26 and does not try them
  // again.
  EXPECT_EQ(last_uid(account), "25");
  // Logged whole, once per mail, then the summary; the password nowhere.
  EXPECT_NE(logged.find("E-Mail UID 25 konnte nicht verarbeitet werden: " + reason), std::string::npos) << logged;
  EXPECT_NE(logged.find("fetch_emails: 25 Mail(s) konnten nicht verarbeitet werden (UIDs fortgeschaltet, kein "
                        "Ticket erstellt)"),
            std::string::npos);
  EXPECT_EQ(logged.find("secret-pw"), std::string::npos);
}

TEST_F(FetchFake, AMailWhoseIngestNeverEndedIsSkippedNotFetchedAgain) {
  FakeImap server;
  for (std::uint32_t uid = 1; uid <= 3; ++uid) server.add(uid, numbered_mail(static_cast<int>(uid)));
  // Saved before the trigger is created, because the key of the mark contains the account id.
  const std::string account = save_account("u", "p");
  // The mark is committed before the ingest starts: a ticket insert sees it.
  exec_ok(conn(),
          "CREATE TRIGGER needs_mark BEFORE INSERT ON tickets WHEN NOT EXISTS (SELECT 1 FROM settings "
          "WHERE key = 'mail_ingest_pending_" +
              account + "') BEGIN SELECT RAISE(ABORT, 'no mark'); END");
  auto first = fetch(account, to_port(server.port()));
  ASSERT_TRUE(first) << first.error();
  // Three tickets mean that the trigger found the mark at each insert. The count below then shows
  // that the mark is gone once the run has ended.
  EXPECT_EQ(*first, counts(3, 0, 0));
  EXPECT_EQ(n("SELECT COUNT(*) FROM settings WHERE key LIKE 'mail_ingest_pending_%'"), 0);

  // A run that ended inside the ingest of UID 5 (after 4 was recorded).
  FakeImap again;
  for (std::uint32_t uid = 4; uid <= 6; ++uid) again.add(uid, numbered_mail(static_cast<int>(uid)));
  // Position 4 with a mark on 5 is the state after such a break. UID 4 is on the server as well
  // but lies below the search, so the single new ticket comes from UID 6.
  exec_ok(conn(), "UPDATE email_accounts SET last_fetched_uid = '4' WHERE id = '" + account + "'");
  exec_ok(conn(), "INSERT INTO settings (key, value) VALUES ('mail_ingest_pending_" + account + "', '5')");
  LogCapture log(dir_ / "log");
  auto r = fetch(account, to_port(again.port()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["new_tickets"], 1);
  EXPECT_EQ((*r)["failed_count"], 1);
  ASSERT_EQ((*r)["failures"].size(), 1u);
  EXPECT_EQ((*r)["failures"][0]["uid"], 5);
  EXPECT_EQ((*r)["failures"][0]["error"], "Verarbeitung beim letzten Abruf abgebrochen; die E-Mail wird übersprungen");
  EXPECT_NE(log.text().find("E-Mail UID 5 konnte nicht verarbeitet werden"), std::string::npos);
  const auto& sent = again.transcript();
  // UID 5 is reported as failed without being requested, so a mail that ended the process once
  // cannot do so again on the next run.
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "UID FETCH 5 RFC822"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "UID FETCH 6 RFC822"), sent.end());
  EXPECT_EQ(last_uid(account), "6");
  // The mark is removed once the skipped mail has been reported, so the next run does not report
  // it again.
  EXPECT_EQ(n("SELECT COUNT(*) FROM settings WHERE key LIKE 'mail_ingest_pending_%'"), 0);
}

TEST_F(FetchFake, FailedFetchEndsTheRunWithoutLogoutAndKeepsEarlierUids) {
  FakeImapScript script;
  script.fail_fetch_uid = 3;
  FakeImap server(script);
  for (std::uint32_t uid = 1; uid <= 4; ++uid) server.add(uid, numbered_mail(static_cast<int>(uid)));
  const std::string account = save_account("u", "p");

  // The error names the UID and passes on the server's answer. The run returns an error and no
  // counts, although two tickets already exist.
  EXPECT_EQ(fetch(account, to_port(server.port())).error(), "Fetch UID 3: NO [SERVERBUG] fetch failed");
  EXPECT_EQ(server.transcript().back(), "UID FETCH 3 RFC822");
  // The position is recorded mail by mail, not at the end of the run. UIDs 1 and 2 therefore stay
  // done, and the next search starts at the failed 3.
  EXPECT_EQ(last_uid(account), "2");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 2);
}

TEST_F(FetchFake, AnswerWithoutBodyIsPassedOverAndTheUidStillRecorded) {
  FakeImapScript script;
  script.no_body_uids = {1};
  FakeImap server(script);
  server.add(1, numbered_mail(1));
  server.add(2, numbered_mail(2));
  const std::string account = save_account("u", "p");
  auto r = fetch(account, to_port(server.port()));
  ASSERT_TRUE(r) << r.error();
  // The mail without a body counts neither as a ticket nor as a failure; the one ticket comes from
  // UID 2.
  EXPECT_EQ(*r, counts(1, 0, 0));
  EXPECT_EQ(last_uid(account), "2");
}

TEST_F(FetchFake, EveryStepBeforeTheFirstFetchAnswersItsOwnText) {
  struct Case {
    const char* name;
    FakeImapScript script;
    std::string answer;
  };
  std::vector<Case> cases;
  // Each case starts from a default script and changes one thing in it, so the expected text
  // belongs to that step alone.
  auto add = [&](const char* name, auto tweak, std::string answer) {
    FakeImapScript s;
    tweak(s);
    cases.push_back({name, std::move(s), std::move(answer)});
  };
  // The expected text drops the leading "* " of the greeting line and keeps the rest.
  add("greeting", [](FakeImapScript& s) { s.greeting = "* BYE too busy"; }, "E_IO: IMAP greeting failed: BYE too busy");
  // The key of refuse selects the command and the value is the server's reply. The prefix of the
  // error tells the steps apart: IMAP-Login for LOGIN, INBOX for SELECT and Suche for the search.
  add("login", [](FakeImapScript& s) { s.refuse["LOGIN"] = "NO [AUTHENTICATIONFAILED] Authentication failed."; },
      "IMAP-Login: NO [AUTHENTICATIONFAILED] Authentication failed.");
  add("select", [](FakeImapScript& s) { s.refuse["SELECT"] = "NO Mailbox doesn't exist: INBOX"; },
      "INBOX: NO Mailbox doesn't exist: INBOX");
  add("search", [](FakeImapScript& s) { s.refuse["SEARCH"] = "BAD Error in IMAP command"; },
      "Suche: BAD Error in IMAP command");
  add("stalled greeting", [](FakeImapScript& s) { s.stall_before = "GREETING"; },
      "E_IO: IMAP greeting failed: read timed out");
  add("stalled select", [](FakeImapScript& s) { s.stall_before = "SELECT"; }, "INBOX: read timed out");
  for (auto& c : cases) {
    FakeImap server(c.script);
    server.add(1, numbered_mail(1));
    // A fresh account for each case starts without a position, so "<null>" shows that this case
    // recorded nothing. The ticket count below runs over all the cases so far.
    const std::string account = save_account("u", "p");
    auto o = to_port(server.port());
    // Bounds the two stalled cases, which end by running into this timeout.
    o.io_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(fetch(account, o).error(), c.answer) << c.name;
    EXPECT_EQ(last_uid(account), "<null>") << c.name;
    EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 0) << c.name;
  }
}

TEST_F(FetchFake, FailingLogoutOnlyWarns) {
  FakeImapScript script;
  script.refuse["LOGOUT"] = "NO not now";
  FakeImap server(script);
  server.add(1, numbered_mail(1));
  const std::string account = save_account("u", "p");
  LogCapture log(dir_ / "log");
  auto r = fetch(account, to_port(server.port()));
  ASSERT_TRUE(r) << r.error();
  // The mail was ingested before LOGOUT, so a refused logout changes neither the result nor the
  // counts.
  EXPECT_EQ(*r, counts(1, 0, 0));
  EXPECT_NE(log.text().find("IMAP logout warning: NO not now"), std::string::npos) << log.text();
}

TEST_F(FetchFake, PasswordChangeDuringFetchEndsItAndLeavesThatUidForTheRetry) {
  FakeImapScript script;
  // The hook runs when the server handles a fetch. It swaps the field key at UID 2, so the run
  // asked for that mail under one key and would have to store it under another.
  script.on_fetch = [this](std::uint32_t uid) {
    if (uid == 2) **app_.field_key.lock() = core::random_key();
  };
  FakeImap server(script);
  for (std::uint32_t uid = 1; uid <= 3; ++uid) server.add(uid, numbered_mail(static_cast<int>(uid)));
  const std::string account = save_account("u", "p");
  EXPECT_EQ(fetch(account, to_port(server.port())).error(), kKeyChanged);
  // UID 1 was finished under the old key and stays recorded. UID 2 is not, so the next run
  // searches from 2 and fetches it again.
  EXPECT_EQ(last_uid(account), "1");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 1);
  // The connection itself is intact, so the run still logs out, unlike after a refused fetch.
  EXPECT_EQ(server.transcript().back(), "LOGOUT");
}

TEST_F(FetchFake, ConnectionFailures) {
  const std::string account = save_account("u", "p");
  // A port nobody listens on: bound, then closed again.
  std::uint16_t closed_port;
  {
    FakeImap gone;
    // The port number outlives the server, which is destroyed at the end of this block.
    closed_port = gone.port();
  }
  EXPECT_EQ(fetch(account, to_port(closed_port)).error(), "E_IO: IMAP connection failed: Connection refused");

  commands::imap::ConnectOptions o;
  // The replaced resolver answers without any real name lookup, so the error text does not depend
  // on the machine.
  o.resolver = [](const std::string&, std::uint16_t) -> Result<std::vector<commands::imap::SocketAddress>> {
    return fail(std::string("Name or service not known"));
  };
  EXPECT_EQ(fetch(account, o).error(), "E_IO: DNS resolution failed for imap.mail.test: Name or service not known");
  // A lookup that succeeds with an empty list is a case of its own: it is reported as a failed
  // connection, not as a failed resolution.
  o.resolver = [](const std::string&, std::uint16_t) -> Result<std::vector<commands::imap::SocketAddress>> {
    return std::vector<commands::imap::SocketAddress>{};
  };
  EXPECT_EQ(fetch(account, o).error(), "E_IO: IMAP connection failed: no address resolved");
  EXPECT_EQ(err("fetch_emails", args({{"accountId", "nope"}})), "Query returned no rows");
}

TEST_F(FetchFake, HandshakeFailuresAreRefusedNeverDowngraded) {
  struct Case {
    const char* name;
    ServerTls tls;
    Json account;
  };
  // The certificates of the second and third cases come from the same call, so what differs is the
  // name or the protocol version. The last two servers speak plain text, and the account on port
  // 143 with imap_tls off must fail just like the one with default settings.
  const Case cases[] = {
      {"untrusted chain", {true, mail_pki().server("imap.mail.test", false)}, Json::object()},
      {"other name", {true, mail_pki().server("other.mail.test")}, Json::object()},
      {"TLS 1.1 only", {true, mail_pki().server("imap.mail.test"), TLS1_1_VERSION, TLS1_1_VERSION}, Json::object()},
      {"plain greeting", {false, {}}, Json::object()},
      // The stored flag does not turn TLS off: still TLS from the first byte.
      {"143 without TLS", {false, {}}, Json{{"imap_port", 143}, {"imap_tls", false}}},
  };
  for (const auto& c : cases) {
    FakeImap server({}, c.tls);
    const std::string account = save_account("u", "p", c.account);
    auto r = fetch(account, to_port(server.port()));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with("E_IO: TLS handshake failed: ")) << c.name << ": " << r.error();
    // An empty transcript shows that no LOGIN reached the server before the handshake had
    // succeeded.
    if (c.tls.enabled) {
      EXPECT_TRUE(server.transcript().empty()) << c.name;
    }
  }
}

TEST_F(FetchFake, ConnectToEntriesMustNameLoopback) {
  using commands::imap::check_test_connect_to;
  struct Case {
    const char* value;
    bool accepted;
  };
  // An entry reads host:port:address:port. Several are separated by commas, with a space allowed
  // after the comma, and an IPv6 address stands in brackets. The target must be a literal loopback
  // address: a host name, a missing target or a port above 65535 is refused.
  const Case cases[] = {
      {"imap.mail.test:993:127.0.0.1:1993", true},
      {"imap.mail.test:993:127.0.0.1:1993, smtp.mail.test:587:[::1]:2587", true},
      {"imap.mail.test:993:10.0.0.1:993", false},
      {"imap.mail.test:993:192.0.2.1:993", false},
      {"imap.mail.test:993:imap.example.org:993", false},
      {"imap.mail.test:993", false},
      {"imap.mail.test:99999:127.0.0.1:993", false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("BRISEL_TEST_CONNECT_TO", c.value);
    EXPECT_EQ(static_cast<bool>(check_test_connect_to()), c.accepted) << c.value;
  }
  // A refused variable fails every resolution rather than falling back.
  ScopedEnv env("BRISEL_TEST_CONNECT_TO", "imap.mail.test:993:10.0.0.1:993");
  const std::string account = save_account("u", "p");
  auto r = call("fetch_emails", args({{"accountId", account}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("E_IO: DNS resolution failed for imap.mail.test: BRISEL_TEST_CONNECT_TO"))
      << r.error();
}

TEST_F(FetchFake, DispatcherFetchReachesTheServerThroughConnectTo) {
  FakeImap server;
  server.add(1, numbered_mail(1));
  // The request carries nothing but the account id, so the variable is what leads the dispatcher's
  // fetch to the fake server's port.
  ScopedEnv env("BRISEL_TEST_CONNECT_TO", "imap.mail.test:993:127.0.0.1:" + std::to_string(server.port()));
  const std::string account = save_account("u", "p");
  EXPECT_EQ(ok("fetch_emails", args({{"accountId", account}})), counts(1, 0, 0));
}

// Runs the probe as a separate program, because this test binary is itself a test build, and
// returns its output with stderr merged in. The arguments go to the shell unquoted, so they must
// be plain words. If the program cannot be started through popen, the result is empty and the
// searches in the caller fail.
std::string run_probe(const std::string& mode, const std::string& host, std::uint16_t port) {
  std::string out;
  const std::string cmd =
      build_path("shipped_imap_probe") + " " + mode + " " + host + " " + std::to_string(port) + " 2>&1";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[1024];
    std::size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
    ::pclose(p);
  }
  return out;
}

TEST_F(FetchFake, ShippedBuildIgnoresTheTestVariables) {
  // A server for an address, signed by the test CA: the test build trusts it.
  FakeImap server({}, ServerTls{true, mail_pki().server("127.0.0.1")});
  {
    auto tls = commands::imap::TlsSettings::prepare();
    ASSERT_TRUE(tls);
    // The first of the two connections counted at the end of the test.
    EXPECT_TRUE(commands::imap::connect_imap_tls("127.0.0.1", server.port(), *tls));
  }
  // The shipped build applies no entry and refuses none (nothing is resolved here).
  {
    // The probe inherits this environment, so it sees the same variable as the test process.
    ScopedEnv connect_to("BRISEL_TEST_CONNECT_TO", "imap.mail.test:993:127.0.0.1:" + std::to_string(server.port()));
    const std::string out = run_probe("override", "imap.mail.test", 993);
    EXPECT_NE(out.find("reads_test_variables=0"), std::string::npos) << out;
    EXPECT_NE(out.find("override=none"), std::string::npos) << out;
    // The same lookup in this build finds the entry, which shows that the variable was set and
    // valid when the probe reported none.
    auto here = commands::imap::connect_to_override("imap.mail.test", 993);
    ASSERT_TRUE(here);
    EXPECT_TRUE(here->has_value());
  }
  {
    // The test build refuses this entry because it does not name loopback, so a start check that
    // passes shows that the variable was not read.
    ScopedEnv connect_to("BRISEL_TEST_CONNECT_TO", "imap.mail.test:993:10.0.0.1:993");
    const std::string out = run_probe("override", "imap.mail.test", 993);
    EXPECT_NE(out.find("start_check=ok"), std::string::npos) << out;
  }
  // Without the test CA the same server is not trusted.
  const std::string out = run_probe("connect", "127.0.0.1", server.port());
  EXPECT_NE(out.find("failure=E_IO: TLS handshake failed: "), std::string::npos) << out;
  // One connection came from this process and one from the probe. The probe therefore reached the
  // server and failed at the handshake, and the two override runs connected to nothing here.
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace brisel::test
