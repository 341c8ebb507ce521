// The intake of fetched mail on a real vault: duplicates, threading, the
// sender split, bodies, attachment rows and files, nested shapes, and that a
// failing mail leaves nothing behind.
#include "fixture.hpp"

namespace brisel::test {
namespace {

using commands::IngestOutcome;
using MailIngest = MailTest;

// The helper q writes SQL NULL as "<NULL>", so each expected row tells a missing value from an
// empty one. With no tenant carrying a contact address that fits the sender, tenant_id stays NULL.
TEST_F(MailIngest, NewTicketFromAPlainMail) {
  EXPECT_EQ(ingest_ok(eml("plain")), IngestOutcome::NewTicket);
  EXPECT_EQ(q("SELECT tenant_id, email_account_id, subject, status, priority, source, sender_email, sender_name, "
              "sla_deadline, first_response_at, assigned_to FROM tickets"),
            (std::vector<std::vector<std::string>>{{"<NULL>", "acc1", "Drucker druckt nicht", "open", "normal",
                                                    "email", "max@kunde.de", "Max Muster", "<NULL>", "<NULL>",
                                                    "<NULL>"}}));
  // The plain columns body_text and body_html stay NULL for a text-only mail: its text goes into
  // body_encrypted alone, which body_of opens below.
  EXPECT_EQ(q("SELECT direction, sender_email, sender_name, subject, body_text, body_html, message_id, in_reply_to, "
              "message_hash, is_edited FROM ticket_messages"),
            (std::vector<std::vector<std::string>>{{"inbound", "max@kunde.de", "Max Muster", "Drucker druckt nicht",
                                                    "<NULL>", "<NULL>", "<plain-1@kunde.de>", "<NULL>", "<NULL>",
                                                    "0"}}));
  // CRLF line ends come through sealing and opening unchanged, so the expected text must spell
  // them out.
  EXPECT_EQ(body_of("<plain-1@kunde.de>"), "Hallo,\r\nder Drucker im Büro druckt nicht.\r\n");
  // The intake writes no audit entry, unlike what a reader may expect of a command that creates a
  // ticket.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), 0);
  // A transaction left open here would take later statements on the same connection into it.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(MailIngest, SenderFindsItsTenant) {
  exec_ok(conn(), "UPDATE tenants SET contact_email = 'it@kunde.de' WHERE id = 't1'");
  ingest_ok(eml("plain"));  // max@kunde.de: the same domain
  EXPECT_EQ(one("SELECT tenant_id FROM tickets"), "t1");
}

TEST_F(MailIngest, DuplicatesAndBlankMessageIds) {
  ingest_ok(eml("plain"));
  EXPECT_EQ(ingest_ok(eml("plain")), IngestOutcome::Duplicate);
  // The same Message-ID with an attachment writes neither row nor file.
  std::string again = eml("attachments");
  ingest_ok(again);
  // The count is taken after the first intake has stored its files, so the second one must add
  // nothing to it.
  const auto files = stored().size();
  EXPECT_EQ(ingest_ok(again), IngestOutcome::Duplicate);
  EXPECT_EQ(stored().size(), files);
  // Four ingests so far, two messages: one from the plain mail and one from the mail with
  // attachments.
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 2);

  // A missing Message-ID and one of blanks only both count as no id. Such mails can't be
  // recognised again, so the identical mail opens a new ticket each time: two headers times two
  // ingests make the four tickets counted below.
  for (const char* header : {"", "Message-ID:   \n"}) {
    const std::string m = mail(std::string("From: a@b.de\nSubject: ohne\n") + header);
    EXPECT_EQ(ingest_ok(m), IngestOutcome::NewTicket);
    EXPECT_EQ(ingest_ok(m), IngestOutcome::NewTicket) << header;
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets WHERE subject = 'ohne'"), 4);
  EXPECT_EQ(commands::message_id_exists(conn(), std::nullopt), false);
  EXPECT_EQ(commands::message_id_exists(conn(), std::string(" \t")), false);
  EXPECT_EQ(commands::message_id_exists(conn(), std::string("<plain-1@kunde.de>")), true);
  EXPECT_EQ(commands::find_ticket_by_message_id(conn(), "<none@x>"), std::nullopt);
}

// A reply is tied to its ticket by In-Reply-To, matched against stored message ids. It reopens a
// closed ticket, leaves a waiting one as it is, and touches updated_at in both cases.
TEST_F(MailIngest, RepliesJoinTheirTicket) {
  ingest_ok(eml("plain"));
  const std::string ticket = one("SELECT id FROM tickets");
  const std::string where = " FROM tickets WHERE id = '" + ticket + "'";
  struct Case {
    const char* status;
    const char* after;
  };
  int i = 0;
  // Both rounds work on the same ticket. Setting the two timestamps to a date long past makes a
  // write visible: updated_at must move away from it, while closed_at must keep it even when the
  // ticket reopens.
  for (const Case c : {Case{"closed", "open"}, Case{"waiting", "waiting"}}) {
    exec_ok(conn(), std::string("UPDATE tickets SET status = '") + c.status +
                        "', closed_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00' WHERE id = '" + ticket +
                        "'");
    // The counter gives the replies the ids r1 and r2. They must differ, or the second would be
    // dropped as a duplicate instead of joining the ticket.
    const std::string reply = mail("From: Max <max@kunde.de>\nSubject: Re: Drucker\nMessage-ID: <r" +
                                   std::to_string(++i) + "@kunde.de>\nIn-Reply-To: <plain-1@kunde.de>\n");
    EXPECT_EQ(ingest_ok(reply), IngestOutcome::NewMessage);
    EXPECT_EQ(one("SELECT status" + where), c.after);
    EXPECT_EQ(one("SELECT closed_at" + where), "2000-01-01 00:00:00");
    EXPECT_NE(one("SELECT updated_at" + where), "2000-01-01 00:00:00");
  }
  // Three messages: the plain mail, r1 and r2.
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages WHERE ticket_id = '" + ticket + "'"), 3);
  EXPECT_EQ(one("SELECT in_reply_to FROM ticket_messages WHERE message_id = '<r1@kunde.de>'"), "<plain-1@kunde.de>");
  // A reply to the reply threads through any stored message of the ticket.
  EXPECT_EQ(ingest_ok(mail("From: x@y.de\nMessage-ID: <r3@k>\nIn-Reply-To: <r2@kunde.de>\n")),
            IngestOutcome::NewMessage);
  // An In-Reply-To that matches no stored message is no error; the mail simply starts a ticket of
  // its own.
  EXPECT_EQ(ingest_ok(mail("From: x@y.de\nMessage-ID: <r4@k>\nIn-Reply-To: <unbekannt@k>\n")),
            IngestOutcome::NewTicket);
  // The first ticket and the one opened by r4; r3 joined the first although its sender is another
  // address.
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 2);
}

TEST_F(MailIngest, FromIsSplitAsMailProgramsWriteIt) {
  struct Case {
    const char* from;
    // The two kinds of nothing are kept apart: nullopt ends up as NULL in the row, an empty string
    // as an empty string.
    std::optional<std::string> name, address;
  };
  // Blanks inside a quoted name stay, blanks around a bare address go, and the letter case of an
  // address is kept. Without angle brackets the whole text is taken as the address, even if it has
  // no @. Brackets with nothing usable in them give a name without an address.
  const Case cases[] = {
      {"\"Max Muster\" <max@kunde.de>", "Max Muster", "max@kunde.de"},
      {"\" Max \" <max@kunde.de>", " Max ", "max@kunde.de"},
      {"Max@Kunde.DE ", std::nullopt, "Max@Kunde.DE"},
      {"", std::nullopt, ""},
      {"Name < >", "Name", std::nullopt},
      {"Name <>>", "Name", std::nullopt},
      {"<nur@adresse.de>", std::nullopt, "nur@adresse.de"},
      {"kein-mail-format", std::nullopt, "kein-mail-format"},
  };
  for (const auto& c : cases) {
    const auto s = commands::split_sender(c.from);
    EXPECT_EQ(s.name, c.name) << c.from;
    EXPECT_EQ(s.address, c.address) << c.from;
  }
  // Through the whole intake: a missing From stores the empty address.
  ingest_ok("Subject: anonym\nMessage-ID: <anon@x>\n\nText\n");
  // This compares the full table, so it has to run before the next ingest adds a second ticket.
  EXPECT_EQ(q("SELECT sender_email, sender_name FROM tickets"), (std::vector<std::vector<std::string>>{{"", "<NULL>"}}));
  ingest_ok("From: Name < >\nMessage-ID: <leer@x>\n\nText\n");
  EXPECT_EQ(one("SELECT sender_email FROM ticket_messages WHERE message_id = '<leer@x>'"), "<NULL>");
}

// The sealed body takes the text part if there is one and the HTML otherwise; body_html holds the
// sanitised HTML.
TEST_F(MailIngest, BodiesTextHtmlAndCharsets) {
  ingest_ok(eml("alternative"));
  EXPECT_EQ(body_of("<alt-1@kunde.de>"), "Bitte den Link pruefen.");
  EXPECT_EQ(one("SELECT body_html FROM ticket_messages WHERE message_id = '<alt-1@kunde.de>'"),
            "<p>Bitte den <a href=\"https://kunde.de/x\" rel=\"noopener noreferrer\" target=\"_blank\">Link</a> "
            "pruefen.</p>");

  ingest_ok(eml("html_only"));
  // For a mail with HTML only, the sealed body is the markup as it arrived, event handler
  // included. Only body_html has been through the sanitiser, so the two columns aren't
  // interchangeable.
  EXPECT_EQ(body_of("<html-1@kunde.de>"), "<p>Server <b>down</b><img src=\"x\" onerror=\"alert(1)\"></p>\n");
  EXPECT_EQ(one("SELECT body_html FROM ticket_messages WHERE message_id = '<html-1@kunde.de>'"),
            "<p>Server <b>down</b><img></p>\n");
  EXPECT_EQ(one("SELECT sender_email FROM ticket_messages WHERE message_id = '<html-1@kunde.de>'"), "info@kunde.de");

  ingest_ok(eml("latin1"));
  // Subject, sender name and body are all stored as UTF-8, whatever charset the mail used.
  EXPECT_EQ(one("SELECT subject FROM tickets WHERE sender_email = 'juergen@kunde.de'"), "Grüße aus Köln");
  EXPECT_EQ(one("SELECT sender_name FROM tickets WHERE sender_email = 'juergen@kunde.de'"), "Jürgen Müller");
  EXPECT_EQ(body_of("<latin-1@kunde.de>"), "Schöne Grüße\n");

  // No text part and no Subject: empty texts, still a sealed body.
  ingest_ok(eml("no_text"));
  // The plaintext is empty, so all 28 bytes are what sealing itself adds.
  EXPECT_EQ(one("SELECT length(body_encrypted) FROM ticket_messages WHERE message_id = '<empty-1@kunde.de>'"), "28");
  EXPECT_EQ(body_of("<empty-1@kunde.de>"), "");
  EXPECT_EQ(one("SELECT subject FROM tickets WHERE sender_email = 'ohne-text@kunde.de'"), "");
  EXPECT_EQ(n("SELECT COUNT(*) FROM attachments"), 0);
}

// Each NUL becomes U+FFFD, the bytes EF BF BD, and the text after it is kept.
TEST_F(MailIngest, ANulByteKeepsTheWholeBody) {
  // Before, GMime's text getter ended the body at the NUL and the rest was lost.
  const std::string text("vor NUL\0nach NUL\n", 17);
  // The explicit length 17 above counts the NUL (7 + 1 + 8 + 1 for the line end); built from the
  // bare literal, the string would end at "vor NUL" and test nothing.
  ingest_ok(mail("From: a@kunde.de\nMessage-ID: <nul-1@kunde.de>\nSubject: NUL\n", text));
  EXPECT_EQ(body_of("<nul-1@kunde.de>"), "vor NUL\xEF\xBF\xBDnach NUL\n");

  const std::string html("<p>vor NUL\0nach NUL</p>", 23);
  // The headers are written out here because mail() would add a text/plain Content-Type of its
  // own.
  ingest_ok("From: a@kunde.de\nMessage-ID: <nul-2@kunde.de>\nContent-Type: text/html; charset=utf-8\n\n" + html);
  EXPECT_EQ(one("SELECT body_html FROM ticket_messages WHERE message_id = '<nul-2@kunde.de>'"),
            "<p>vor NUL\xEF\xBF\xBDnach NUL</p>");

  // Quoted-printable and another charset take the same road.
  ingest_ok(
      "From: a@kunde.de\nMessage-ID: <nul-3@kunde.de>\nContent-Type: text/plain; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\nGr=FC=DFe=00und mehr\n");
  // The NUL appears only once =00 is decoded, so the replacement has to happen after the transfer
  // decoding. =FC and =DF are ü and ß in ISO-8859-1.
  EXPECT_EQ(body_of("<nul-3@kunde.de>"), "Grüße\xEF\xBF\xBDund mehr\n");
}

TEST_F(MailIngest, AttachmentRowsAndFiles) {
  ingest_ok(eml("attachments"));
  const std::string message = one("SELECT id FROM ticket_messages");
  // Ordering by rowid gives the order of insertion, which the table of expected attachments below
  // relies on.
  const auto atts = q("SELECT id, entity_type, entity_id, file_name, file_path, file_size, mime_type, checksum, "
                      "thumbnail_path FROM attachments ORDER BY rowid");
  ASSERT_EQ(atts.size(), 4u);  // the inline logo is no attachment
  struct Want {
    const char* name;
    const char* mime;
    std::string bytes;
  };
  // Four runs of all 256 byte values, 1024 bytes in all, including NUL, CR and LF: any text
  // conversion on the way to disk would change them.
  std::string pdf;
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 256; ++b) pdf += static_cast<char>(b);
  const Want want[] = {{"bericht.pdf", "application/pdf", pdf},
                       {"attachment", "application/octet-stream", "ohne Namen"},
                       {"../../evil.sh", "text/x-sh", "rm -rf /"},
                       {"Übersicht März.txt", "text/plain", "Grüße"}};
  for (std::size_t i = 0; i < atts.size(); ++i) {
    const auto& a = atts[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(a[1], "ticket_message");
    EXPECT_EQ(a[2], message);
    EXPECT_EQ(a[3], want[i].name);
    // The row keeps the name as the mail gave it, while the path, relative to the data directory,
    // uses the sanitised name behind the attachment's id.
    EXPECT_EQ(a[4], "attachments/" + a[0] + "_" + commands::sanitize_file_name(want[i].name));
    EXPECT_EQ(a[6], want[i].mime);
    EXPECT_EQ(a[7], "<NULL>");
    EXPECT_EQ(a[8], "<NULL>");
    const fs::path file = data_dir() / a[4];
    // A slash surviving in the stored name would change the parent path and fail here.
    EXPECT_EQ(file.parent_path(), data_dir() / "attachments");
    EXPECT_EQ(read_file(file), want[i].bytes);
    EXPECT_EQ(a[5], std::to_string(want[i].bytes.size()));
  }
  const std::string evil = atts[2][4].substr(std::string("attachments/").size());
  EXPECT_EQ(evil.find('/'), std::string::npos);
  EXPECT_EQ(evil.find(".."), std::string::npos);
  EXPECT_TRUE(evil.ends_with("evil.sh"));
  EXPECT_EQ(stored().size(), 4u);
  EXPECT_EQ(ok("get_ticket", args({{"id", one("SELECT id FROM tickets")}}))["messages"][0]["attachment_count"], 4);
}

TEST_F(MailIngest, NestedShapes) {
  // Text and HTML inside multipart/related inside multipart/mixed; the
  // attachments at every depth, in document order.
  ingest_ok(eml("nested"));
  EXPECT_EQ(body_of("<nested-1@kunde.de>"), "Text innen");
  EXPECT_EQ(one("SELECT body_html FROM ticket_messages WHERE message_id = '<nested-1@kunde.de>'"),
            "<p>HTML <em>innen</em></p>");
  EXPECT_EQ(q("SELECT file_name, mime_type FROM attachments ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"notiz.txt", "text/plain"}, {"tief.zip", "application/zip"}}));

  // A mail that is one attachment keeps it, with an empty text.
  ingest_ok(eml("single_attachment"));
  EXPECT_EQ(body_of("<scan-1@kunde.de>"), "");
  // The nested mail stored only text/plain and application/zip, so the MIME type alone picks out
  // this scan.
  const auto scan = q("SELECT file_name, file_path FROM attachments WHERE mime_type = 'application/pdf'");
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0][0], "scan.pdf");
  EXPECT_EQ(read_file(data_dir() / scan[0][1]), "%PDF-1.4\n");

  // An attached text file is no body, an embedded mail is not searched, and
  // an attached mail is stored as the mail it is.
  ingest_ok(eml("forwarded"));
  EXPECT_EQ(body_of("<fwd-1@kunde.de>"), "Aeusserer Text");
  // The join on the Message-ID is needed because the earlier mails of this test have left
  // attachments in the table too.
  const auto fwd = q("SELECT a.file_name, a.file_path, a.mime_type FROM attachments a JOIN ticket_messages m ON "
                     "m.id = a.entity_id WHERE m.message_id = '<fwd-1@kunde.de>' ORDER BY a.rowid");
  ASSERT_EQ(fwd.size(), 2u);
  EXPECT_EQ(fwd[0][0], "liesmich.txt");
  EXPECT_EQ(read_file(data_dir() / fwd[0][1]), "Anhang, kein Text");
  EXPECT_EQ(fwd[1][0], "original.eml");
  EXPECT_EQ(fwd[1][2], "message/rfc822");
  const std::string inner = read_file(data_dir() / fwd[1][1]);
  EXPECT_NE(inner.find("Subject: Original"), std::string::npos);
  EXPECT_NE(inner.find("Originaltext"), std::string::npos);
}

TEST_F(MailIngest, AFailingMailLeavesNothingBehind) {
  // The second attachment row of a message cannot be written.
  exec_ok(conn(),
          "CREATE TEMP TRIGGER second_attachment_fails BEFORE INSERT ON attachments "
          "WHEN (SELECT COUNT(*) FROM attachments WHERE entity_id = NEW.entity_id) >= 1 "
          "BEGIN SELECT RAISE(ABORT, 'zweiter Anhang abgelehnt'); END");
  // The trigger lets the first attachment row in, as it counts 0 earlier ones, and aborts on the
  // second. The failure thus comes after part of the message has been written, and SQLite's own
  // text is handed back as the error.
  auto r = ingest(eml("attachments"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "zweiter Anhang abgelehnt");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM ticket_messages"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM attachments"), 0);
  // Rolling back the database doesn't touch the disk, so the absence of files is a separate
  // promise from the empty tables above.
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(conn().in_transaction());

  // A reply that fails leaves its ticket as it was.
  exec_ok(conn(), "DROP TRIGGER second_attachment_fails");
  ingest_ok(eml("plain"));
  exec_ok(conn(), "UPDATE tickets SET status = 'closed', updated_at = '2000-01-01 00:00:00'");
  exec_ok(conn(), "CREATE TEMP TRIGGER no_messages BEFORE INSERT ON ticket_messages BEGIN SELECT RAISE(ABORT, 'nein'); END");
  // A successful reply would reopen the closed ticket and move updated_at, so both values show
  // whether anything of the failed one remained.
  EXPECT_FALSE(ingest(mail("Message-ID: <r@x>\nIn-Reply-To: <plain-1@kunde.de>\n")));
  EXPECT_EQ(q("SELECT status, updated_at FROM tickets"),
            (std::vector<std::vector<std::string>>{{"closed", "2000-01-01 00:00:00"}}));
}

TEST_F(MailIngest, RefusalsBeforeAnyWrite) {
  auto bad = ingest("");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  // The length 10 covers "From: a", two line ends and the x, leaving out the literal's closing
  // NUL. The random key is not the vault's, and the intake refuses it rather than seal a body the
  // vault's key couldn't open.
  auto other_key = commands::ingest_fetched_mail(app_, std::span(reinterpret_cast<const std::uint8_t*>("From: a\n\nx"), 10),
                                                 "acc1", core::random_key());
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error(), "E_CONFLICT: master password changed while this operation was pending \u2014 please retry");
  // An unknown account fails its foreign key and writes nothing.
  auto unknown = commands::ingest_fetched_mail(app_, std::span(reinterpret_cast<const std::uint8_t*>("From: a\n\nx"), 10),
                                               "nope", key_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tickets"), 0);
  // Closing comes last, since the counts above need the open database.
  close_vault();
  EXPECT_EQ(ingest(eml("plain")).error(), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
