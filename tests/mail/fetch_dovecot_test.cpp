// fetch_emails through the dispatcher against a real Dovecot on loopback,
// reached under its test name through BRISEL_TEST_CONNECT_TO with the test CA.
#include "fetch_fixture.hpp"
#include "support/dovecot.hpp"

namespace brisel::test {
namespace {

class FetchDovecot : public FetchTest {
 protected:
  static constexpr int kUsers = 16;
  static constexpr const char* kPassword = "Geheim 1\"\\";
  static void SetUpTestSuite() {
    if (!dovecot_available()) return;
    server_ = new Dovecot();
    for (int i = 1; i <= kUsers; ++i) server_->add_user("user" + std::to_string(i), kPassword);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "dovecot-imapd is not installed (scripts/setup installs it)";
    FetchTest::SetUp();
    connect_to_ = std::make_unique<ScopedEnv>("BRISEL_TEST_CONNECT_TO",
                                              "imap.mail.test:993:127.0.0.1:" + std::to_string(server_->port()));
    // A user of its own per test, so the tests share one server.
    ASSERT_LT(users_, kUsers);
    user_ = "user" + std::to_string(++users_);
    account_ = save_account(user_, kPassword);
  }
  void TearDown() override {
    connect_to_.reset();
    if (server_) FetchTest::TearDown();
  }
  Json fetch_ok() { return ok("fetch_emails", args({{"accountId", account_}})); }
  std::uint32_t save(const std::string& raw) { return server_->save(user_, raw); }
  void set_last_uid(const std::string& value) {
    exec_ok(conn(), "UPDATE email_accounts SET last_fetched_uid = '" + value + "' WHERE id = '" + account_ + "'");
  }

  static Dovecot* server_;
  static int users_;
  std::unique_ptr<ScopedEnv> connect_to_;
  std::string user_, account_;
};
Dovecot* FetchDovecot::server_ = nullptr;
int FetchDovecot::users_ = 0;

TEST_F(FetchDovecot, UnseenMailBecomesTicketsOnceAndIsSeenOnTheServer) {
  for (int i = 1; i <= 3; ++i) save(numbered_mail(i));
  EXPECT_EQ(fetch_ok(), counts(3, 0, 0));
  EXPECT_EQ(last_uid(account_), "3");
  EXPECT_EQ(server_->uids(user_, "seen"), "1,2,3");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets WHERE source = 'email'"), 3);
  // Dovecot answers UID 3 to "UID 4:*": skipped, nothing changes.
  EXPECT_EQ(fetch_ok(), counts(0, 0, 0));
  EXPECT_EQ(last_uid(account_), "3");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 3);

  // Read or unread, what lies above the position is fetched.
  save(numbered_mail(4));
  server_->flags(user_, "add", "\\Seen", "all");
  EXPECT_EQ(fetch_ok(), counts(1, 0, 0));
  EXPECT_EQ(last_uid(account_), "4");
}

TEST_F(FetchDovecot, NothingUnseenKeepsThePositionUnsetAndSearchesUnseenAgain) {
  save(numbered_mail(1));
  server_->flags(user_, "add", "\\Seen", "all");
  EXPECT_EQ(fetch_ok(), counts(0, 0, 0));
  EXPECT_EQ(last_uid(account_), "<null>");
  // The mail already read stays below the search for good; the new one comes.
  save(numbered_mail(2));
  EXPECT_EQ(fetch_ok(), counts(1, 0, 0));
  EXPECT_EQ(last_uid(account_), "2");
  EXPECT_EQ(one("SELECT subject FROM tickets"), "Anfrage 2");
}

TEST_F(FetchDovecot, StoredPositionThatIsNoNumberSearchesFromTwo) {
  for (int i = 1; i <= 3; ++i) save(numbered_mail(i));
  set_last_uid("abc");
  EXPECT_EQ(fetch_ok(), counts(2, 0, 0));
  EXPECT_EQ(last_uid(account_), "3");
  EXPECT_EQ(server_->uids(user_, "unseen"), "1");
}

TEST_F(FetchDovecot, AnswerJoinsItsTicketAndDuplicateCountsNowhere) {
  save(numbered_mail(1));
  EXPECT_EQ(fetch_ok(), counts(1, 0, 0));
  // The customer answers the first mail; the same mail then arrives twice.
  save(numbered_mail(2, "In-Reply-To: <m1@customer.test>\r\n"));
  save(numbered_mail(3));
  save(numbered_mail(3));
  EXPECT_EQ(fetch_ok(), counts(1, 1, 0));
  EXPECT_EQ(last_uid(account_), "4");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 2);
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages WHERE ticket_id = "
              "(SELECT ticket_id FROM ticket_messages WHERE message_id = '<m1@customer.test>')"),
            2);
}

TEST_F(FetchDovecot, AMailWhoseIngestDidNotEndIsNotFetchedAgain) {
  save(numbered_mail(1));
  EXPECT_EQ(fetch_ok(), counts(1, 0, 0));
  const std::uint32_t second = save(numbered_mail(2));
  save(numbered_mail(3));
  // The process ended inside the ingest of the second mail: its mark stays.
  exec_ok(conn(), "INSERT INTO settings (key, value) VALUES ('mail_ingest_pending_" + account_ + "', '" +
                      std::to_string(second) + "')");
  const Json r = fetch_ok();
  EXPECT_EQ(r["new_tickets"], 1);
  EXPECT_EQ(r["failed_count"], 1);
  ASSERT_EQ(r["failures"].size(), 1u);
  EXPECT_EQ(r["failures"][0]["uid"], second);
  EXPECT_EQ(last_uid(account_), "3");
  // Never fetched again: the server still has it unread.
  EXPECT_EQ(server_->uids(user_, "seen"), "1,3");
  EXPECT_EQ(n("SELECT COUNT(*) FROM settings WHERE key LIKE 'mail_ingest_pending_%'"), 0);
  EXPECT_EQ(fetch_ok(), counts(0, 0, 0));
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 2);
}

TEST_F(FetchDovecot, WrongPasswordIsTheServersRefusal) {
  const std::string other = save_account(user_, "falsch");
  auto r = call("fetch_emails", args({{"accountId", other}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("IMAP-Login: NO ")) << r.error();
  EXPECT_EQ(r.error().find("falsch"), std::string::npos);
}

}  // namespace
}  // namespace brisel::test
