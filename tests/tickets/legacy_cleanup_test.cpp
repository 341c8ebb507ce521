// The one-time clearing of plain message copies, run the way the unlock runs it.
#include "commands/auth/unlock_cleanups.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

// Puts ticket_messages rows into the vault by SQL, each with its own mix of plain body_text and
// sealed blob, then runs the cleanup and checks which plain texts are gone. A marker row in
// settings records a finished cleanup, and whether it is there decides if a later run scans again.
// Blobs sealed under key_ can be opened by the cleanup, those sealed under another key cannot.
class LegacyCleanup : public TicketsTest {
 protected:
  void SetUp() override {
    TicketsTest::SetUp();
    exec_ok(conn(), "INSERT INTO tickets (id, subject) VALUES ('k', 's')");
  }
  void add(const std::string& id, const std::optional<std::string>& text, const std::vector<std::uint8_t>& blob) {
    auto st = conn().prepare("INSERT INTO ticket_messages (id, ticket_id, body_text, body_encrypted) VALUES (?1, 'k', ?2, ?3)");
    st->bind(1, id).bind(2, text).bind(3, blob);
    ASSERT_TRUE(st->run());
  }
  std::vector<std::uint8_t> sealed(const std::string& text, const core::Key32& key) {
    return *core::encrypt_bytes(core::bytes_of(text), key);
  }
  std::string marker() { return one("SELECT value FROM settings WHERE key = 'legacy_body_text_cleanup_v2'"); }
};

TEST_F(LegacyCleanup, ClearsOnlyWhatProvablyDecrypts) {
  for (const char* id : {"a", "b", "c"}) add(id, "klar", sealed("klar", key_));
  // This blob is neither cleared nor counted as undecryptable: the log says 3 and 0, and the text
  // stays.
  add("short", "bleibt", std::vector<std::uint8_t>(27, 1));
  add("nulltext", std::nullopt, sealed("x", key_));
  StderrCapture log;
  commands::run_unlock_cleanups(conn(), key_);
  EXPECT_NE(log.text().find("Legacy-Klartext-Cleanup: 3 bereinigt, 0 nicht entschluesselbar (Klartext behalten)"),
            std::string::npos)
      << log.text();
  // Of the five rows three were cleared and nulltext had no plain text to begin with, which leaves
  // short.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM ticket_messages WHERE body_text IS NOT NULL"), 1);
  EXPECT_EQ(one("SELECT body_text FROM ticket_messages WHERE id = 'short'"), "bleibt");
  EXPECT_EQ(marker(), "done");

  // Once done, nothing is scanned again.
  add("later", "neu", sealed("neu", key_));
  auto r = commands::cleanup_legacy_ticket_plaintext(conn(), key_);
  ASSERT_TRUE(r);
  // The stored marker keeps the scan away from 'later', although its blob would open with key_.
  EXPECT_EQ(r->cleared + r->kept, 0u);
  EXPECT_EQ(one("SELECT body_text FROM ticket_messages WHERE id = 'later'"), "neu");
}

TEST_F(LegacyCleanup, AnotherKeyKeepsTheTextAndTheMarkerAway) {
  add("fremd", "lesbar", sealed("lesbar", core::random_key()));
  {
    StderrCapture log;
    auto r = commands::cleanup_legacy_ticket_plaintext(conn(), key_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kept, 1u);
    EXPECT_NE(log.text().find("Legacy-Cleanup: body_encrypted von ticket_message fremd nicht entschluesselbar (Decryption "
                              "error: wrong key or corrupt data) \u2014 Klartext bleibt erhalten"),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(one("SELECT body_text FROM ticket_messages WHERE id = 'fremd'"), "lesbar");
  // One kept row must hold the marker back, or the next unlock would skip that row for good.
  EXPECT_EQ(marker(), "<none>");
  // The next unlock tries again; an empty scan stores the marker without a log line.
  exec_ok(conn(), "DELETE FROM ticket_messages");
  StderrCapture log;
  commands::run_unlock_cleanups(conn(), key_);
  EXPECT_EQ(log.text().find("Legacy-Klartext-Cleanup"), std::string::npos);
  EXPECT_EQ(marker(), "done");
}

}  // namespace
}  // namespace brisel::test
