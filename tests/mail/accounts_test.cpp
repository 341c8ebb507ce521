// Mail accounts through the dispatcher: the port and host rules, defaults,
// the whole-row replace, the list without secrets and deletion into the trash.
#include "fixture.hpp"

namespace brisel::test {
namespace {

using MailAccounts = MailTest;

// Builds the request for save_email_account: members of extra overwrite a default of the same name
// or are added to the six given here, and the result is wrapped under "input". The defaults name
// no port, TLS flag, interval or id, so a call without extra leaves those to the command. For
// example, account({{"imap_port", 143}}) sends seven members.
Json account(Json extra = Json::object()) {
  Json in = {{"label", "Support"},        {"imap_host", "imap.example.org"}, {"smtp_host", "smtp.example.org"},
             {"email_address", "s@x.de"}, {"username", "s"},                 {"password", "geheim"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) in[it.key()] = it.value();
  return args({{"input", in}});
}

TEST_F(MailAccounts, PortsAndHostsFollowTheirRules) {
  const Json saved = ok("save_email_account", account({{"imap_port", 143}, {"smtp_port", 2525}}));
  EXPECT_EQ(saved["imap_port"], 143);
  EXPECT_EQ(saved["smtp_port"], 2525);
  EXPECT_EQ(err("save_email_account", account({{"imap_port", 995}})),
            "E_VALIDATION: invalid IMAP port: 995. Allowed: [143, 993]");
  EXPECT_EQ(err("save_email_account", account({{"smtp_port", 26}})),
            "E_VALIDATION: invalid SMTP port: 26. Allowed: [25, 465, 587, 2525]");
  for (const char* host : {"127.0.0.1", "10.1.2.3", "192.168.0.10", "172.16.5.5", "0.0.0.0", "localhost"}) {
    EXPECT_EQ(err("save_email_account", account({{"imap_host", host}})),
              std::string("E_VALIDATION: private/local mail server not allowed: ") + host);
  }
  // The IMAP host keeps its accepted default here, so the refusal can come from the SMTP host
  // alone. The message has the same wording for both.
  EXPECT_EQ(err("save_email_account", account({{"smtp_host", "10.0.0.1"}})),
            "E_VALIDATION: private/local mail server not allowed: 10.0.0.1");
  // A textual rule: nothing is resolved, only these prefixes and names count.
  for (const char* host : {"172.20.0.1", "100.64.0.1", "localhost.localdomain", "LOCALHOST", "172.17.0.1"})
    EXPECT_FALSE(commands::mail_host_refused(host)) << host;
  EXPECT_EQ(n("SELECT COUNT(*) FROM email_accounts"), 2);  // the fixture's and the first save

  // A missing required member is the reader's refusal, before anything else.
  Json missing = account();
  // The erase goes through "input" because account() has already wrapped the members.
  missing["input"].erase("password");
  EXPECT_NE(err("save_email_account", missing).find("missing field `password`"), std::string::npos);

  // Port and host are both invalid in this request too, so the answer shows that the locked vault
  // is reported ahead of the validation errors.
  drop_field_key();
  EXPECT_EQ(err("save_email_account", account({{"imap_port", 995}, {"imap_host", "localhost"}})),
            "E_AUTH: vault locked");
}

TEST_F(MailAccounts, DefaultsSealedPasswordAndWholeRowReplace) {
  const Json saved = ok("save_email_account", account({{"id", "a2"}}));
  // Comparing the dumps pins the member order as well as the values, and an extra member such as
  // the password would also show. created_at is taken from the answer because its time is not
  // known beforehand; its format is checked separately.
  EXPECT_EQ(saved.dump(),
            Json({{"id", "a2"},
                  {"label", "Support"},
                  {"imap_host", "imap.example.org"},
                  {"imap_port", 993},
                  {"imap_tls", true},
                  {"smtp_host", "smtp.example.org"},
                  {"smtp_port", 587},
                  {"smtp_tls", true},
                  {"email_address", "s@x.de"},
                  {"username", "s"},
                  {"poll_interval_seconds", 300},
                  {"is_active", true},
                  {"created_at", saved["created_at"]}})
                .dump());
  EXPECT_TRUE(is_rfc3339_utc(saved["created_at"]));
  EXPECT_EQ(q("SELECT imap_port, imap_tls, smtp_port, smtp_tls, poll_interval_seconds, is_active FROM "
              "email_accounts WHERE id = 'a2'")[0],
            (std::vector<std::string>{"993", "1", "587", "1", "300", "1"}));
  auto st = conn().prepare("SELECT password_encrypted FROM email_accounts WHERE id = 'a2'");
  ASSERT_TRUE(st && st->step() && true);
  const auto blob = st->column_blob(0);
  // The sealed value is 28 bytes longer than its plaintext: "geheim" has 6 bytes, so 34 are
  // stored.
  EXPECT_EQ(blob.size(), 28u + 6u);
  auto plain = core::decrypt_bytes(blob, key_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->vec().begin(), plain->vec().end()), "geheim");

  // Sets three columns to values that a partial update would leave alone, so the next save reveals
  // whether the row is replaced.
  exec_ok(conn(), "UPDATE email_accounts SET last_fetched_uid = '42', created_at = '2000-01-01 00:00:00', "
                  "is_active = 0 WHERE id = 'a2'");
  // The request names neither last_fetched_uid nor is_active. They come back as NULL and 1, not as
  // the '42' and 0 set above, so saving under an existing id also resets the fetch position. The
  // interval of -5 is stored as given.
  ok("save_email_account", account({{"id", "a2"}, {"imap_tls", false}, {"poll_interval_seconds", -5}}));
  EXPECT_EQ(q("SELECT last_fetched_uid, imap_tls, poll_interval_seconds, is_active FROM email_accounts WHERE id = 'a2'")[0],
            (std::vector<std::string>{"<NULL>", "0", "-5", "1"}));
  EXPECT_NE(one("SELECT created_at FROM email_accounts WHERE id = 'a2'"), "2000-01-01 00:00:00");
  // The column holds SQLite's own datetime form, while the answer to the save gave RFC 3339.
  EXPECT_TRUE(is_sqlite_datetime(one("SELECT created_at FROM email_accounts WHERE id = 'a2'")));
}

TEST_F(MailAccounts, ListSortedByLabelBytesWithoutSecrets) {
  for (const char* label : {"beta", "Zeta", "alpha", "Alpha"}) ok("save_email_account", account({{"label", label}}));
  // Inserted by SQL to get a NULL interval into the row. "Bad" is absent from the labels expected
  // below: such a row is left out and does not make the whole list fail.
  exec_ok(conn(), "INSERT INTO email_accounts (id, label, imap_host, smtp_host, email_address, username, "
                  "poll_interval_seconds) VALUES ('bad', 'Bad', 'i', 's', 'e', 'u', NULL)");
  const Json list = ok("get_email_accounts");
  std::vector<std::string> labels;
  for (const auto& a : list) {
    labels.push_back(a["label"]);
    EXPECT_FALSE(a.contains("password"));
    EXPECT_FALSE(a.contains("password_encrypted"));
    EXPECT_FALSE(a.contains("last_fetched_uid"));
    EXPECT_TRUE(is_sqlite_datetime(a["created_at"]));
  }
  // Byte order puts upper case before lower case, so "Zeta" precedes "alpha". "Support" is the
  // fixture's account, since the loop above overrides that default label.
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "Support", "Zeta", "alpha", "beta"}));
}

TEST_F(MailAccounts, DeletionIntoTheTrash) {
  ok("save_email_account", account({{"id", "a2"}, {"label", "Zweitkonto"}}));
  // Keeps the ciphertext as hex so that the snapshot and the restored row can be compared with it
  // byte for byte, without decrypting.
  const std::string hex = one("SELECT hex(password_encrypted) FROM email_accounts WHERE id = 'a2'");
  EXPECT_EQ(ok("delete_email_account", args({{"id", "a2"}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM email_accounts WHERE id = 'a2'"), 0);
  const auto trash = q("SELECT id, entity_type, entity_data FROM trash WHERE entity_id = 'a2'");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0][1], "email_account");
  // The payload is encrypted under the field key and holds the row as JSON. The key list below is
  // compared in order, so the snapshot's member order is part of the expectation.
  const Json snap = Json::parse(*commands::decrypt_trash_payload(trash[0][2], key_));
  std::vector<std::string> members;
  for (auto it = snap.begin(); it != snap.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"id", "label", "imap_host", "imap_port", "imap_tls", "smtp_host",
                                               "smtp_port", "smtp_tls", "email_address", "username",
                                               "password_encrypted", "last_fetched_uid", "poll_interval_seconds",
                                               "is_active", "created_at", "updated_at"}));
  // The snapshot carries the password still sealed, as hex of the ciphertext, so the plaintext
  // does not enter the trash payload.
  EXPECT_EQ(snap["password_encrypted"], hex);
  EXPECT_EQ(snap["imap_port"], 993);
  EXPECT_EQ(q("SELECT action, entity_type, entity_name FROM audit_log WHERE entity_id = 'a2'"),
            (std::vector<std::vector<std::string>>{{"deleted", "email_account", "Zweitkonto"}}));
  bool listed = false;
  for (const auto& e : ok("get_trash"))
    if (e.contains("entity_id") && e["entity_id"] == "a2") listed = true;
  EXPECT_TRUE(listed);
  // Restoring takes the id of the trash row, not that of the account. It also brings a2 back for
  // the deletion under the legal hold further down.
  EXPECT_EQ(ok("restore_from_trash", args({{"trashId", trash[0][0]}})), "OK");
  EXPECT_EQ(one("SELECT hex(password_encrypted) FROM email_accounts WHERE id = 'a2'"), hex);

  EXPECT_EQ(err("delete_email_account", args({{"id", "nope"}})),
            "E_NOT_FOUND: email account not found: Query returned no rows");
  // No legal-hold check: a global hold does not keep an account.
  exec_ok(conn(), "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h1', 'Alles', 'Pruefung')");
  ok("delete_email_account", args({{"id", "a2"}}));

  // An account that a ticket names stays, and no trash row is left beside it.
  exec_ok(conn(), "INSERT INTO tickets (id, email_account_id, subject) VALUES ('k1', 'acc1', 's')");
  // Earlier deletions in this test may have left rows in the trash, so the count is compared with
  // this value and not with zero.
  const auto before = n("SELECT COUNT(*) FROM trash");
  EXPECT_EQ(err("delete_email_account", args({{"id", "acc1"}})), "FOREIGN KEY constraint failed");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), before);
  EXPECT_EQ(n("SELECT COUNT(*) FROM email_accounts WHERE id = 'acc1'"), 1);
  // The refused deletion must also close its transaction; one left open on this connection would
  // take in the statements that follow.
  EXPECT_FALSE(conn().in_transaction());

  drop_field_key();
  EXPECT_EQ(err("delete_email_account", args({{"id", "acc1"}})), "E_AUTH: vault locked");
}

}  // namespace
}  // namespace brisel::test
