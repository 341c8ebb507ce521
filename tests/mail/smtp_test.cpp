// Replies over SMTP against the aiosmtpd sink on loopback: what goes on the
// wire, what is recorded, and what is refused before anything is sent.
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>

#include "brisel/core/crypto.hpp"
#include "commands/mail/smtp.hpp"
#include "fetch_fixture.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/loopback_server.hpp"
#include "support/smtp_sink.hpp"

namespace brisel::test {
namespace {

constexpr const char* kUser = "support";
// The value mixes a two-byte UTF-8 letter, a space, a double quote and a backslash, so a login
// succeeds only if both ends carry the bytes unchanged through encryption, storage and the AUTH
// exchange.
constexpr const char* kPassword = "p\xC3\xA4ss \"w\\rd";

// The three sinks, shared by every test of the program.
struct Servers {
  // Declared first because the certificates and log paths below feed the sinks' initializers.
  // Members are destroyed in reverse order, so the sinks are gone before the directory that holds
  // their logs.
  TempDir dir;
  CertFiles certs = mail_pki().server("smtp.mail.test");
  SmtpSink starttls{SmtpSink::Mode::StartTls, certs, dir / "starttls.jsonl", kUser, kPassword};
  SmtpSink tls{SmtpSink::Mode::ImplicitTls, certs, dir / "tls.jsonl", kUser, kPassword};
  SmtpSink plain{SmtpSink::Mode::Plain, certs, dir / "plain.jsonl", kUser, kPassword};
  // Accepts connections (through the backlog) and never greets.
  int stall_fd = -1;
  std::uint16_t stall_port = 0;

  // Binds with port 0, since the address starts zeroed, so the kernel picks a free port and
  // getsockname reads it back. No accept call is needed: the kernel completes handshakes for up to
  // the backlog, and a client then waits for a greeting that does not come.
  Servers() {
    stall_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(stall_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(stall_fd, 8) != 0 ||
        getsockname(stall_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("stall socket");
    stall_port = ntohs(a.sin_port);
  }
  ~Servers() { close(stall_fd); }

  // The accounts keep their real names and ports; only loopback is reached.
  std::string connect_to() const {
    const auto to = [](const std::string& host, int port, int local) {
      return host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(local);
    };
    // Two names lead to the STARTTLS sink. Its certificate is issued for smtp.mail.test, so
    // reaching it as other.mail.test gives a working connection with a name mismatch.
    return to("smtp.mail.test", 587, starttls.port()) + "," + to("smtp.mail.test", 465, tls.port()) + "," +
           to("plain.mail.test", 587, plain.port()) + "," + to("other.mail.test", 587, starttls.port()) + "," +
           to("stall.mail.test", 587, stall_port);
  }
};

// Null outside a running suite. SetUpTestSuite fills it and TearDownTestSuite clears it again, so
// nothing may use it during static initialization.
Servers* servers = nullptr;

struct Header {
  std::string name;
  std::string value;
};

// The header block unfolded, in order.
std::vector<Header> headers_of(const std::string& raw) {
  std::vector<Header> out;
  // The block ends before the first empty line. If there is none, find gives npos and the whole
  // text is taken as headers.
  const std::string block = raw.substr(0, raw.find("\r\n\r\n"));
  std::size_t pos = 0;
  while (pos < block.size()) {
    auto end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(pos, end - pos);
    // Steps over the CRLF. For the last line, which has none, this lands beyond the block's size
    // and ends the loop.
    pos = end + 2;
    // A line that starts with a space or tab continues the previous header. It is appended with
    // that white space, as unfolding removes only the line break: "Subject: a", CRLF, " b" becomes
    // "a b".
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back().value += line;
      continue;
    }
    const auto colon = line.find(':');
    // Drops at most one space after the colon, so further leading spaces stay visible to the
    // tests. For a header that ends at its colon, the index equals the line's size, where
    // std::string yields a null character, and the value is empty.
    out.push_back({line.substr(0, colon), line.substr(colon + 1 + (line[colon + 1] == ' ' ? 1 : 0))});
  }
  return out;
}

// Names are compared without regard to case, so Message-ID and Message-Id are the same header. All
// occurrences are returned in order, which lets a test tell a missing header from a doubled one.
std::vector<std::string> header_values(const std::vector<Header>& hs, const std::string& name) {
  std::vector<std::string> v;
  for (const auto& h : hs)
    if (strcasecmp(h.name.c_str(), name.c_str()) == 0) v.push_back(h.value);
  return v;
}

// Removes a CR only when an LF follows directly; a lone CR stays. The input a CR LF b CR c becomes
// a LF b CR c, so the loss in length equals the number of CRLF pairs.
std::string lf(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// Drives the send_email command against the shared sinks. Each test gets its own accounts and
// tickets, sends through the redirected host names, then compares what the sink recorded with the
// rows in the database.
class SmtpTest : public FetchTest {
 protected:
  static void SetUpTestSuite() {
    // The derived ConnectionTest suite inherits these two functions, so they run once for each
    // suite. Because the teardown resets the pointer, the second suite starts a new set instead of
    // using deleted sinks.
    if (!servers) servers = new Servers();
  }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }

  void SetUp() override {
    // The base comes first: the database connection and the key that account() uses below belong
    // to it.
    FetchTest::SetUp();
    connect_to_ = std::make_unique<ScopedEnv>("BRISEL_TEST_CONNECT_TO", servers->connect_to());
    // The sinks outlive the single test, so their records are emptied here. Otherwise the exact
    // counts of mails, logins and connections would include those of earlier tests.
    for (const SmtpSink* s : {&servers->starttls, &servers->tls, &servers->plain}) s->clear();
    account("s587", "smtp.mail.test", 587);
    account("s465", "smtp.mail.test", 465);
    account("plain", "plain.mail.test", 587);
    exec_ok(conn(),
            "INSERT INTO tickets (id, subject, status, source, sender_email, closed_at) VALUES "
            "('tk1', 'Drucker', 'closed', 'email', 'kunde@cust.test', '2026-01-02 08:00:00'), "
            "('tk2', 'Leer', 'open', 'manual', NULL, NULL)");
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, so the redirection is dropped while the base fixture still
    // stands.
    connect_to_.reset();
    FetchTest::TearDown();
  }

  // Stores the password only after encrypting it with the vault key, the form the mail commands
  // have to decrypt. The id doubles as the label. A failed ASSERT returns from this helper alone,
  // so the test itself would go on without the account.
  void account(const std::string& id, const std::string& host, int port, const std::string& user = kUser,
               const std::string& password = kPassword, const std::string& address = "Support <support@brisel.test>") {
    auto sealed = core::encrypt_bytes(core::bytes_of(password), key_);
    ASSERT_TRUE(sealed);
    auto st = conn().prepare(
        "INSERT INTO email_accounts (id, label, imap_host, smtp_host, smtp_port, email_address, username, "
        "password_encrypted) VALUES (?1, ?1, 'imap.mail.test', ?2, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(st);
    st->bind_all(id, host, port, address, user, *sealed);
    ASSERT_TRUE(st->run());
  }

  // Goes through the command dispatcher with named arguments instead of calling the mail code
  // directly, so argument checks and error texts are the ones a caller of the command gets.
  Result<Json> send(const std::string& account_id, const std::string& ticket, const std::string& to,
                    const std::string& subject = "Re: Drucker", const std::string& body = "Hallo") {
    return call("send_email", args({{"accountId", account_id}, {"ticketId", ticket}, {"to", to},
                                    {"subject", subject}, {"body", body}}));
  }
  std::int64_t outbound() { return n("SELECT COUNT(*) FROM ticket_messages WHERE direction = 'outbound'"); }

  // Held by pointer because its lifetime must be narrower than the fixture's: it needs the sinks'
  // ports, known once the suite is set up, and is released before the base teardown.
  std::unique_ptr<ScopedEnv> connect_to_;
};

TEST_F(SmtpTest, ReplyOverStartTlsCarriesTheHeadersAndIsRecorded) {
  // The newest stored Message-ID by created_at: the customer's mail, not the
  // earlier reply.
  exec_ok(conn(),
          "INSERT INTO ticket_messages (id, ticket_id, direction, message_id, created_at) VALUES "
          "('m0', 'tk1', 'outbound', '<out0@brisel>', '2026-01-01 09:00:00'), "
          "('m1', 'tk1', 'inbound', '<in1@cust.test>', '2026-01-01 10:00:00'), "
          "('m2', 'tk1', 'internal', NULL, '2026-01-01 11:00:00')");
  // Set explicitly so that the last check can show the send leaves the column alone.
  exec_ok(conn(), "UPDATE tickets SET first_response_at = NULL WHERE id = 'tk1'");
  // The line holding a single dot would end the SMTP data phase if sent as it is, so it must be
  // escaped on the wire and restored by the receiver. The literal is split before the final e
  // because e is a hex digit and would extend the escape.
  const std::string body = "Guten Tag Herr M\xC3\xBCller,\n\ndas Ger\xC3\xA4t l\xC3\xA4uft wieder.\n.\nGr\xC3\xBC\xC3\x9F" "e";
  const std::string subject = "Re: Drucker \xE2\x80\x94 Fach 2 kl\xC3\xA4rt";
  auto r = send("s587", "tk1", "Kunde M\xC3\xBCller <kunde@cust.test>", subject, body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());

  auto mails = servers->starttls.mails();
  ASSERT_EQ(mails.size(), 1u);
  const SinkMail& m = mails[0];
  // The envelope takes the bare address, while the From header below keeps the display name as
  // stored in the account.
  EXPECT_EQ(m.from, "support@brisel.test");
  EXPECT_EQ(m.rcpt, std::vector<std::string>{"kunde@cust.test"});
  EXPECT_EQ(servers->starttls.events("auth").at(0)["ok"], true);
  // CRLF everywhere.
  EXPECT_EQ(std::count(m.raw.begin(), m.raw.end(), '\n'), static_cast<long>(m.raw.size() - lf(m.raw).size()));

  const auto hs = headers_of(m.raw);
  EXPECT_EQ(header_values(hs, "From"), std::vector<std::string>{"Support <support@brisel.test>"});
  ASSERT_EQ(header_values(hs, "To").size(), 1u);
  // Only the bracketed address is compared, since the display name holds a non-ASCII letter and
  // may appear in encoded form.
  EXPECT_NE(header_values(hs, "To")[0].find("<kunde@cust.test>"), std::string::npos);
  // Of the three rows, m2 is the newest but has no Message-ID, and m0 is older than m1. The reply
  // must therefore skip m2 and stop at m1.
  EXPECT_EQ(header_values(hs, "In-Reply-To"), std::vector<std::string>{"<in1@cust.test>"});
  EXPECT_TRUE(header_values(hs, "References").empty());
  EXPECT_EQ(header_values(hs, "Date").size(), 1u);
  EXPECT_EQ(header_values(hs, "Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"});
  const auto ids = header_values(hs, "Message-Id");
  ASSERT_EQ(ids.size(), 1u);
  // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(ids[0], std::regex(R"(<[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}@brisel>)")))
      << ids[0];

  // Read back as the fetch reads a mail: subject and body decode to the
  // arguments (line ends aside, which SMTP carries as CRLF).
  auto parsed = commands::parse_mail(std::span(reinterpret_cast<const std::uint8_t*>(m.raw.data()), m.raw.size()));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->subject, subject);
  EXPECT_EQ(lf(parsed->text), body);

  // The new row's id is generated, so the row is found by leaving out the three seeded ones.
  const auto row = q("SELECT direction, sender_email, message_id, in_reply_to, body_text, sender_name, subject, "
                     "body_html, message_hash, is_edited FROM ticket_messages WHERE ticket_id = 'tk1' AND id NOT IN "
                     "('m0', 'm1', 'm2')");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{"outbound", "support@brisel.test", ids[0], "<in1@cust.test>", "<NULL>",
                                              "<NULL>", "<NULL>", "<NULL>", "<NULL>", "0"}));
  // The body_text column stays NULL, as checked above, so the text is read back through body_of
  // under the Message-ID that was on the wire.
  EXPECT_EQ(body_of(ids[0]), body);
  // Waiting, also from closed; closed_at and first_response_at untouched.
  EXPECT_EQ(q("SELECT status, closed_at, first_response_at IS NULL FROM tickets WHERE id = 'tk1'")[0],
            (std::vector<std::string>{"waiting", "2026-01-02 08:00:00", "1"}));
}

TEST_F(SmtpTest, WithoutStoredMessageIdNoInReplyToAndEachIdIsNew) {
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto r = send("s587", "tk2", "kunde@cust.test", "Hallo", "Text " + std::to_string(i));
    ASSERT_TRUE(r) << r.error();
  }
  auto mails = servers->starttls.mails();
  ASSERT_EQ(mails.size(), 3u);
  // The ticket's own earlier replies carry Message-IDs, so only the first
  // mail starts without In-Reply-To.
  EXPECT_TRUE(header_values(headers_of(mails[0].raw), "In-Reply-To").empty());
  for (const auto& m : mails) ids.insert(header_values(headers_of(m.raw), "Message-Id").at(0));
  EXPECT_EQ(ids.size(), 3u);
  // Ordering by rowid gives the order of insertion, which does not depend on timestamps that may
  // be equal for quick sends.
  auto stored = q("SELECT message_id, in_reply_to FROM ticket_messages WHERE ticket_id = 'tk2' ORDER BY rowid");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0][1], "<NULL>");
  for (const auto& s : stored) EXPECT_TRUE(ids.count(s[0])) << s[0];
}

TEST_F(SmtpTest, LineBreaksInTheSubjectAddNoHeaderAndNoRecipient) {
  // Covers both a CRLF and a bare LF, as either could start a new header line if it reached the
  // wire unfolded.
  ASSERT_TRUE(send("s587", "tk1", "kunde@cust.test", "Re: Hallo\r\nBcc: x@y.test\nX-Evil: 1"));
  auto mails = servers->starttls.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt, std::vector<std::string>{"kunde@cust.test"});
  const auto hs = headers_of(mails[0].raw);
  EXPECT_EQ(header_values(hs, "Subject").size(), 1u);
  EXPECT_TRUE(header_values(hs, "Bcc").empty());
  EXPECT_TRUE(header_values(hs, "X-Evil").empty());
}

TEST_F(SmtpTest, ImplicitTlsOnPort465) {
  auto r = send("s465", "tk1", "kunde@cust.test");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(servers->tls.mails().size(), 1u);
  EXPECT_EQ(outbound(), 1);
}

TEST_F(SmtpTest, UnknownTicketSendsThenAnswersTheForeignKeyText) {
  // The ticket is not looked up before sending. The mail goes out first, and recording it then
  // fails on the foreign key, so the caller gets the database's text although the sink has the
  // mail.
  EXPECT_EQ(send("s587", "no-such-ticket", "kunde@cust.test").error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(servers->starttls.mails().size(), 1u);
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 0);
}

// Each refused before the mail leaves: nothing at any sink, nothing written.
TEST_F(SmtpTest, RefusalsSendAndWriteNothing) {
  // Each account breaks one thing: an address without an at sign, a wrong password, a name the
  // certificate does not cover, and a host containing a space.
  account("badaddr", "smtp.mail.test", 587, kUser, kPassword, "support-at-brisel.test");
  account("wrongpw", "smtp.mail.test", 587, kUser, "falsch");
  account("othername", "other.mail.test", 587);
  account("badhost", "smtp mail.test", 587);
  struct Case {
    const char* account;
    std::string to;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  const std::vector<Case> cases = {
      {"s587", "", "Invalid input"},
      {"s587", "kunde", "Missing domain or user"},
      {"s587", "a@", "Missing domain or user"},
      {"s587", "<a@b.test", "Unbalanced angle bracket"},
      {"s587", "a b@c.test", "Invalid email user"},
      {"s587", "a@-b.test", "Invalid email domain"},
      {"s587", "kunde@cust.test\r\nRCPT TO:<x@y.test>", "Invalid input"},
      {"nobody", "kunde@cust.test", "Query returned no rows"},
      {"badaddr", "kunde@cust.test", "Missing domain or user"},
      // The server offers no STARTTLS: refused before AUTH.
      {"plain", "kunde@cust.test", "Senden: …"},
      {"wrongpw", "kunde@cust.test", "Senden: …"},
      // A certificate that does not name the host.
      {"othername", "kunde@cust.test", "Senden: …"},
      // libcurl refuses the host before connecting.
      {"badhost", "kunde@cust.test", "SMTP: …"},
  };
  // Opened before the loop so that it covers the log output of each case; the text is searched
  // once at the end.
  LogCapture log(data_dir() / "log-capture");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " / " + c.to);
    auto r = send(c.account, "tk1", c.to);
    ASSERT_FALSE(r);
    if (c.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its size is computed. "Senden: …" has 11 bytes
      // and leaves the 8-byte prefix "Senden: ". The result must also be longer than the prefix,
      // so an error without any detail fails.
      const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(r.error().starts_with(prefix) && r.error().size() > prefix.size()) << r.error();
      EXPECT_EQ(r.error().find(kPassword), std::string::npos);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  for (const SmtpSink* s : {&servers->starttls, &servers->tls, &servers->plain}) EXPECT_TRUE(s->mails().empty());
  // The one connection comes from the plain account: the client has to connect to learn that
  // STARTTLS is missing, and then leaves without sending credentials in clear text.
  EXPECT_EQ(servers->plain.connections(), 1u);
  EXPECT_EQ(servers->plain.auths(), 0u);
  // Only the wrong password reached AUTH; the untrusted name never did.
  auto auths = servers->starttls.events("auth");
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_EQ(auths[0]["ok"], false);
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 0);
  EXPECT_EQ(one("SELECT status FROM tickets WHERE id = 'tk1'"), "closed");
  // The failures are logged, the password never.
  EXPECT_NE(log.text().find("Login denied"), std::string::npos);
  EXPECT_EQ(log.text().find(kPassword), std::string::npos);
  // Two passwords are in use here, the shared one and the wrong one, so the log is searched for
  // both.
  EXPECT_EQ(log.text().find("falsch"), std::string::npos);
}

TEST_F(SmtpTest, LockedVaultAnswersBeforeAnything) {
  lock_vault();
  EXPECT_EQ(send("s587", "tk1", "kunde@cust.test").error(), "E_AUTH: vault locked");
  // No connection at all, so the lock is checked before the network is used and not merely before
  // the login.
  EXPECT_EQ(servers->starttls.connections(), 0u);
}

TEST_F(SmtpTest, StalledServerIsGivenUpAfterTheTimeout) {
  // Calls the check with settings of its own rather than a stored account, which allows a timeout
  // of one second. The TCP connection succeeds through the backlog, so it is the wait for the
  // greeting that has to expire.
  commands::SmtpSettings s{"stall.mail.test", 587, kUser, kPassword, std::chrono::seconds(1)};
  const auto t0 = std::chrono::steady_clock::now();
  auto r = commands::smtp_check(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, commands::SmtpFailure::Exchange);
  // Generous: the point is that it ends, not how fast.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST_F(SmtpTest, CustomersAnswerToTheReplyJoinsTheTicket) {
  ASSERT_TRUE(send("s587", "tk1", "kunde@cust.test"));
  // The setup stores tickets but no messages, so the reply just sent is the ticket's only row.
  const std::string sent_id = one("SELECT message_id FROM ticket_messages WHERE ticket_id = 'tk1'");
  const auto outcome = ingest_ok(mail("From: Kunde <kunde@cust.test>\nSubject: Re: Re: Drucker\nMessage-ID: <a1@cust.test>\n"
                                      "In-Reply-To: " + sent_id + "\n"));
  EXPECT_EQ(outcome, commands::IngestOutcome::NewMessage);
  EXPECT_EQ(one("SELECT ticket_id FROM ticket_messages WHERE message_id = '<a1@cust.test>'"), "tk1");
}

// --- the connection test -------------------------------------------------------

class ConnectionTest : public SmtpTest {
 protected:
  // SQLite's total_changes() counts the rows inserted, updated or deleted on this connection since
  // it was opened. An equal value before and after thus also rules out an update that writes back
  // the same value.
  std::int64_t changes() { return n("SELECT total_changes()"); }
};

TEST_F(ConnectionTest, DovecotAndTheSinkAnswerSuccessAndNothingIsWritten) {
  if (!dovecot_available()) GTEST_SKIP() << "dovecot-imapd is not installed (scripts/setup installs it)";
  Dovecot dovecot;
  dovecot.add_user(kUser, kPassword);
  // Replaces the whole variable, so the sinks' entries are repeated ahead of the one for IMAP. It
  // is declared after the Dovecot server because it needs that server's port.
  ScopedEnv both("BRISEL_TEST_CONNECT_TO",
                 servers->connect_to() + ",imap.mail.test:993:127.0.0.1:" + std::to_string(dovecot.port()));
  exec_ok(conn(), "UPDATE email_accounts SET last_fetched_uid = '7' WHERE id = 's587'");
  // Taken after the update above, so that write is not counted.
  const auto before = changes();
  EXPECT_EQ(ok("test_email_connection", args({{"id", "s587"}})), "Verbindung erfolgreich");
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(one("SELECT last_fetched_uid FROM email_accounts WHERE id = 's587'"), "7");
  auto auths = servers->starttls.events("auth");
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_EQ(auths[0]["ok"], true);
  // A login without a mail: the test goes as far as AUTH on the SMTP side and sends no message.
  EXPECT_TRUE(servers->starttls.mails().empty());
}

TEST_F(ConnectionTest, EachLegAnswersItsOwnText) {
  account("wrongpw", "smtp.mail.test", 587, kUser, "falsch");
  account("noimap", "smtp.mail.test", 587);
  account("badhost", "smtp mail.test", 587);
  exec_ok(conn(), "UPDATE email_accounts SET imap_tls = 0 WHERE id = 'noimap'");
  struct Case {
    const char* name;
    const char* account;
    FakeImapScript script;
    std::string want;  // exact, or a prefix when it ends in "…"
    int imap_connections;
    // Counted at the STARTTLS sink only. The plain account expects 0 here because it connects to
    // another sink, and the bad host because the client does not connect at all.
    std::size_t smtp_connections;
  };
  FakeImapScript refuse_login;
  refuse_login.refuse["LOGIN"] = "NO [AUTHENTICATIONFAILED] Authentication failed.";
  FakeImapScript refuse_logout;
  refuse_logout.refuse["LOGOUT"] = "BAD logout refused";
  const std::vector<Case> cases = {
      {"IMAP login refused: SMTP not tried", "s587", refuse_login, "E_AUTH: IMAP login failed: …", 1, 0},
      {"a failed LOGOUT only warns", "s587", refuse_logout, "Verbindung erfolgreich", 1, 1},
      {"imap_tls 0: the IMAP server is not contacted", "noimap", refuse_login, "Verbindung erfolgreich", 0, 1},
      {"wrong SMTP credentials", "wrongpw", {}, "E_IO: SMTP test failed: …", 1, 1},
      {"SMTP without STARTTLS", "plain", {}, "E_IO: SMTP test failed: …", 1, 0},
      {"SMTP host refused by the client", "badhost", {}, "E_IO: SMTP connection failed: …", 1, 0},
      {"unknown account", "nobody", {}, "Query returned no rows", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the count for each case. The plain sink is deliberately left out of this, so the
    // check after the loop covers its logins over the whole table.
    servers->starttls.clear();
    FakeImap imap(c.script);
    const auto before = changes();
    auto r = commands::test_email_connection(app_, c.account, to_port(imap.port()));
    // Success and failure are folded into one string, so a single column of the table can hold
    // either.
    const std::string got = r ? r->get<std::string>() : r.error();
    if (c.want.ends_with("…")) {
      const std::string prefix = c.want.substr(0, c.want.size() - std::string("…").size());
      EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(got.find(kPassword), std::string::npos);
    EXPECT_EQ(imap.connections(), c.imap_connections);
    EXPECT_EQ(servers->starttls.connections(), c.smtp_connections);
    EXPECT_EQ(changes(), before);
  }
  EXPECT_EQ(servers->plain.auths(), 0u);
}

// --- a server that offers no authentication -------------------------------------

// Offers STARTTLS, and AUTH only before it: once secured it names no AUTH
// mechanism at all (which aiosmtpd cannot be made to do). Every command it
// hears is kept, with whether it came inside TLS.
class NoAuthServer {
 public:
  struct Heard {
    bool tls;
    std::string line;
  };

  NoAuthServer()
      : server_(ServerTls{true, mail_pki().server("noauth.mail.test"), TLS1_2_VERSION, 0, true},
                [this](ServerConn& c) { session(c); }) {}

  std::uint16_t port() const { return server_.port(); }
  // Returns a copy made under the lock, because sessions append to the list while the test reads
  // it.
  std::vector<Heard> heard() {
    std::lock_guard lock(mu_);
    return heard_;
  }
  // The verbs heard inside TLS, in order.
  std::vector<std::string> secured_verbs() {
    std::vector<std::string> out;
    for (const auto& h : heard())
      if (h.tls) out.push_back(h.line.substr(0, h.line.find_first_of(" :")));
    return out;
  }

 private:
  void session(ServerConn& c) {
    c.send("220 noauth.mail.test ESMTP\r\n");
    while (auto line = c.read_line()) {
      {
        // The inner block releases the lock before the replies and reads below, which may wait on
        // the client. STARTTLS itself is noted as outside TLS, since the handshake comes later.
        std::lock_guard lock(mu_);
        heard_.push_back({c.tls(), *line});
      }
      // Four letters suffice for the other verbs; STARTTLS is longer and is therefore compared as
      // a whole line.
      const std::string verb = line->substr(0, 4);
      if (verb == "EHLO") {
        c.send(c.tls() ? "250-noauth.mail.test\r\n250 8BITMIME\r\n"
                       : "250-noauth.mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n");
      } else if (*line == "STARTTLS") {
        // The go-ahead must leave in plain text before the handshake starts, as the client begins
        // TLS only after reading it. A failed handshake ends the session.
        c.send("220 go ahead\r\n");
        if (!c.start_tls()) return;
      } else if (verb == "AUTH") {
        c.send("535 5.7.8 not here\r\n");
      } else if (verb == "DATA") {
        c.send("354 go on\r\n");
        // Consumes the mail up to the line with a single dot. These lines are not added to the
        // list, so heard_ holds commands only.
        while (auto body = c.read_line())
          if (*body == ".") break;
        c.send("250 queued\r\n");
      } else if (verb == "QUIT") {
        c.send("221 bye\r\n");
        return;
      } else {
        c.send("250 ok\r\n");
      }
    }
  }

  std::mutex mu_;
  std::vector<Heard> heard_;
  // Declared last: the mutex and the list exist before the server can start a session, and the
  // server is destroyed before them.
  LoopbackServer server_;
};

TEST_F(SmtpTest, AServerWithoutAuthenticationFailsTheSendAndTheTestOfAnAccountWithAUserName) {
  NoAuthServer server;
  ScopedEnv route("BRISEL_TEST_CONNECT_TO",
                  servers->connect_to() + ",noauth.mail.test:587:127.0.0.1:" + std::to_string(server.port()));
  account("noauth", "noauth.mail.test", 587);
  account("anonymous", "noauth.mail.test", 587, "");
  // With imap_tls at 0 the connection test skips its IMAP leg, so the SMTP answer is reached
  // without an IMAP server.
  exec_ok(conn(), "UPDATE email_accounts SET imap_tls = 0 WHERE id IN ('noauth', 'anonymous')");

  EXPECT_EQ(send("noauth", "tk1", "kunde@cust.test").error(), "Senden: the server offers no authentication");
  auto tested = commands::test_email_connection(app_, "noauth");
  EXPECT_EQ(tested ? tested->dump() : tested.error(), "E_IO: SMTP test failed: the server offers no authentication");
  // Secured both times, then nothing but the greeting (and perhaps QUIT):
  // the AUTH offered before TLS was not used, no mail command, no NOOP.
  const auto refused = server.secured_verbs();
  // One secured EHLO for the send and one for the connection test. QUIT is allowed but not
  // required, so the list holds between two and four verbs.
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "EHLO"), 2);
  for (const auto& verb : refused) EXPECT_TRUE(verb == "EHLO" || verb == "QUIT") << verb;
  for (const auto& h : server.heard())
    EXPECT_TRUE(h.tls || h.line.starts_with("EHLO") || h.line == "STARTTLS") << h.line;
  EXPECT_EQ(outbound(), 0);
  EXPECT_EQ(one("SELECT status FROM tickets WHERE id = 'tk1'"), "closed");

  // Without a user name there is no password to check: the mail goes, inside TLS.
  const auto before = server.secured_verbs().size();
  ASSERT_TRUE(send("anonymous", "tk1", "kunde@cust.test"));
  const auto verbs = server.secured_verbs();
  // Compares only the verbs added since the count was taken, so the two refused attempts above do
  // not matter.
  EXPECT_EQ(std::vector<std::string>(verbs.begin() + static_cast<long>(before), verbs.end()),
            (std::vector<std::string>{"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}));
  EXPECT_EQ(outbound(), 1);
}

// --- the mailbox reader --------------------------------------------------------

TEST(MailboxTest, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    std::string want;  // "ok:<address>|<name>" or the error
  };
  // The table fixes which error wins. Outer spaces are trimmed, but a control character is refused
  // even at the end. One mailbox is accepted, not a list. The limits are tested just beyond their
  // ends: 65 letters before the at sign and a 64-letter domain label. The explicit length of 9
  // keeps the null byte inside the string.
  const std::vector<Case> cases = {
      {"a@b.test", "ok:a@b.test|"},
      {"  a.b+c@sub.b-c.test  ", "ok:a.b+c@sub.b-c.test|"},
      {"Max Muster <max@b.test>", "ok:max@b.test|Max Muster"},
      {"\"Muster, Max\" <max@b.test>", "ok:max@b.test|Muster, Max"},
      {"\"a <b>\" <c@d.test>", "ok:c@d.test|a <b>"},
      {"<max@b.test>", "ok:max@b.test|"},
      {"\"a b\"@c.test", "ok:\"a b\"@c.test|"},
      {"a@[192.0.2.1]", "ok:a@[192.0.2.1]|"},
      {"a@[IPv6:2001:db8::1]", "ok:a@[IPv6:2001:db8::1]|"},
      {"m@m\xC3\xBCller.test", "ok:m@m\xC3\xBCller.test|"},
      {"", "Invalid input"},
      {"   ", "Invalid input"},
      {"a@b.test\n", "Invalid input"},
      {"a\t<a@b.test>", "Invalid input"},
      {std::string("a@b\0.test", 9), "Invalid input"},
      {"kunde", "Missing domain or user"},
      {"a@", "Missing domain or user"},
      {"@b.test", "Missing domain or user"},
      {"Name <>", "Missing domain or user"},
      {"<a@b.test", "Unbalanced angle bracket"},
      {"a@b.test>", "Unbalanced angle bracket"},
      {"<a@b.test> x", "Unbalanced angle bracket"},
      {"<<a@b.test>>", "Unbalanced angle bracket"},
      {"a <b@c.test>, d <e@f.test>", "Unbalanced angle bracket"},
      {"a b@c.test", "Invalid email user"},
      {"a..b@c.test", "Invalid email user"},
      {".a@c.test", "Invalid email user"},
      {"a,b@c.test", "Invalid email user"},
      {std::string(65, 'a') + "@c.test", "Invalid email user"},
      {"a@-b.test", "Invalid email domain"},
      {"a@b..test", "Invalid email domain"},
      {"a@b_c.test", "Invalid email domain"},
      {"a@b.test.", "Invalid email domain"},
      {"a@[300.1.1.1]", "Invalid email domain"},
      {"a@" + std::string(64, 'x') + ".test", "Invalid email domain"},
  };
  for (const auto& c : cases) {
    auto r = commands::parse_mailbox(c.text);
    // An absent name and an empty one both print as nothing after the bar, so the table does not
    // tell them apart.
    const std::string got = r ? "ok:" + r->address + "|" + r->name.value_or("") : r.error();
    EXPECT_EQ(got, c.want) << "input: " << c.text;
  }
}

}  // namespace
}  // namespace brisel::test
