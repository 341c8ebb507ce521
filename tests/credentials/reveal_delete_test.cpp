// Reveals with their trail, and deleting into the trash and restoring.
#include "commands/credentials/credentials.hpp"
#include "fixture.hpp"
#include "json/answer_text.hpp"

namespace brisel::test {
namespace {

// Adds a count of the traces that reading a credential leaves, for tests that compare it before
// and after a refusal.
class Reveal : public CredentialTest {
 protected:
  // Sums the rows of both logs for one credential, leaving out the 'created' row that each test's
  // setup causes. A password read makes 3: the plain audit row, the chained event and the field
  // access. A notes read makes 1.
  std::int64_t traces(const std::string& id) {
    return count("SELECT (SELECT COUNT(*) FROM audit_log WHERE entity_id = ?1 AND action <> 'created') + "
                 "(SELECT COUNT(*) FROM field_access_log WHERE entity_id = ?1)",
                 id);
  }
};

// The purpose decides the action of the plain audit row, 'revealed' or 'copied'. The chained event
// is the same for both, so only the plain row tells them apart.
TEST_F(Reveal, TheTrailTellsAShownPasswordFromACopiedOne) {
  const std::string id = create_id(obj({{"name", "Router"}, {"password", "geheim"}}));
  EXPECT_EQ(ok("decrypt_password", obj({{"id", id}, {"purpose", "reveal"}})), "geheim");
  EXPECT_EQ(ok("decrypt_password", obj({{"id", id}, {"purpose", "copy"}})), "geheim");
  // A missing event_hash marks the plain rows; it keeps the chained events out of this count.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM audit_log WHERE entity_id = ?1 AND event_hash IS NULL AND action = 'revealed'", id),
      1);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM audit_log WHERE entity_id = ?1 AND event_hash IS NULL AND action = 'copied'", id), 1);
  // Each access still leaves its chained event.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE entity_id = ?1 AND event_code = 'CREDENTIAL_READ'", id), 2);
  EXPECT_EQ(err("decrypt_password", obj({{"id", id}, {"purpose", "show"}})),
            "E_VALIDATION: purpose must be \"reveal\" or \"copy\"");
  // Still 2 after the refused purpose, so the purpose is checked before any access is logged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM field_access_log WHERE entity_id = ?1", id), 2);
}

// An opened password or notes text is answered as the text the page receives,
// which is zeroed once sent, as the listings that carry opened values are.
TEST_F(Reveal, OpenedSecretsAreTextAnswersWipedOnceSent) {
  // The quote, backslash and line break must be escaped in JSON, while é may pass as it is. Simple
  // text would not show whether the answer is properly encoded.
  const std::string id = create_id(obj({{"password", "gé\"heim\\"}, {"notes", "Zeile 1\nZeile 2"}}));
  struct Case {
    const char* what;
    Result<Answer> answer;
    // The exact JSON text expected, surrounding quotes included, not the bare secret.
    const char* sent;
  };
  // Both commands run while this array is being filled. They are called directly because the test
  // needs the Answer object itself in order to wipe it.
  Case cases[] = {
      {"password", commands::decrypt_password(app_, id), R"("gé\"heim\\")"},
      {"notes", commands::decrypt_notes(app_, id), R"("Zeile 1\nZeile 2")"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.answer) << c.what << ": " << c.answer.error();
    ASSERT_TRUE(c.answer->is_text()) << c.what;
    EXPECT_EQ(answer_text(*c.answer), c.sent) << c.what;
    // Wiping changes the answer in place, which is why the loop takes its cases by non-const
    // reference. Afterwards the text is empty.
    wipe_answer_text(*c.answer);
    EXPECT_EQ(answer_text(*c.answer), "") << c.what;
  }
}

TEST_F(Reveal, PasswordRevealLeavesItsFullTrail) {
  const std::string id = create_id(obj({{"name", "Firewall"}, {"password", "Pa55-wort"}}));
  // No purpose is given, and the plain audit row then says 'copied', as with an explicit "copy".
  EXPECT_EQ(ok("decrypt_password", obj({{"id", id}})), "Pa55-wort");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'copied' AND entity_type = 'credential' AND "
                  "entity_id = ?1 AND entity_name = 'Firewall' AND details IS NULL",
                  id),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM field_access_log WHERE entity_type = 'credential' AND entity_id = ?1 AND "
                  "field_name = 'password'",
                  id),
            1);
  // The chained event carries the code in both event_code and action, and it has a hash. The plain
  // row counted above is found by its own action, so neither query can match the other's row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_code = 'CREDENTIAL_READ' AND action = "
                  "'CREDENTIAL_READ' AND security_severity = 'low' AND entity_id = ?1 AND entity_name = 'Firewall' "
                  "AND details = 'Password decrypted/copied' AND event_hash IS NOT NULL",
                  id),
            1);
  EXPECT_EQ(traces(id), 3);
  // The new event has to be linked properly: a hash that did not fit its predecessor would make
  // the whole chain invalid.
  EXPECT_EQ(ok("verify_audit_chain")["valid"], true);
  // last_used is stamped, which moves the credential to the head of the list.
  create_id(obj({{"name", "Aaa"}}));
  // "Aaa" would come first by name. It has no last_used, so the revealed credential precedes it
  // only because of its stamp.
  EXPECT_TRUE(text("SELECT last_used FROM credentials WHERE id = ?1", id));
  EXPECT_EQ(ok("get_credentials", obj({{"tenantId", kTenant}}))[0]["id"], id);

  // An empty password reveals "" with the same trail.
  const std::string empty = create_id(obj({{"password", ""}}));
  EXPECT_EQ(ok("decrypt_password", obj({{"id", empty}})), "");
  EXPECT_EQ(traces(empty), 3);
}

// Each failure must come before the first log entry, so the trail never claims a read that gave
// nothing.
TEST_F(Reveal, FailedRevealsLeaveNoTrace) {
  const std::string none = create_id();
  // No password was given, so the column is NULL. That is an error here, unlike an empty password,
  // which opens as "".
  EXPECT_EQ(err("decrypt_password", obj({{"id", none}})),
            "Invalid column type Null at index: 0, name: password_encrypted");
  EXPECT_EQ(err("decrypt_notes", obj({{"id", none}})), "Invalid column type Null at index: 0, name: notes_encrypted");
  EXPECT_EQ(err("decrypt_password", obj({{"id", "gibt-es-nicht"}})), "Query returned no rows");
  EXPECT_EQ(err("decrypt_notes", obj({{"id", "gibt-es-nicht"}})), "Query returned no rows");
  EXPECT_EQ(traces(none), 0);

  // Blobs of another vault do not decrypt: no trace, last_used untouched.
  const std::string foreign = create_id(obj({{"password", "x"}, {"notes", "y"}}));
  const core::Key32 other = core::random_key();
  // One blob is bound to both columns. It is well formed but sealed under a random key, so
  // decryption fails on authentication and not on its shape.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET password_encrypted = ?1, notes_encrypted = ?1 WHERE id = ?2",
                             seal("z", other), foreign));
  EXPECT_EQ(err("decrypt_password", obj({{"id", foreign}})), "E_CRYPTO: decryption failed");
  EXPECT_EQ(err("decrypt_notes", obj({{"id", foreign}})), "E_CRYPTO: decryption failed");
  EXPECT_EQ(traces(foreign), 0);
  EXPECT_FALSE(text("SELECT last_used FROM credentials WHERE id = ?1", foreign));

  // A password that is not UTF-8 is refused before any trace as well.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET password_encrypted = ?1 WHERE id = ?2", seal("\xFF", key_), foreign));
  EXPECT_EQ(err("decrypt_password", obj({{"id", foreign}})), "E_CRYPTO: invalid password data");
  EXPECT_EQ(traces(foreign), 0);
}

TEST_F(Reveal, NotesRevealLogsOnlyTheFieldAccess) {
  const std::string id = create_id(obj({{"notes", "Zugang über VPN"}}));
  // Against the password read, two things are absent: there is no audit row, so traces gives 1 and
  // not 3, and last_used stays empty, so reading notes does not move the credential up the list.
  EXPECT_EQ(ok("decrypt_notes", obj({{"id", id}})), "Zugang über VPN");
  EXPECT_EQ(count("SELECT COUNT(*) FROM field_access_log WHERE entity_id = ?1 AND field_name = 'notes'", id), 1);
  EXPECT_EQ(traces(id), 1);
  EXPECT_FALSE(text("SELECT last_used FROM credentials WHERE id = ?1", id));

  // Notes that are not UTF-8: refused, but the access was made and stays logged.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET notes_encrypted = ?1 WHERE id = ?2", seal("\xC3", key_), id));
  EXPECT_EQ(err("decrypt_notes", obj({{"id", id}})), "E_CRYPTO: invalid notes data");
  // One trace from the good read and one from this refused one. For notes the access is logged
  // after decryption but before the UTF-8 check; for passwords that check comes first. Swapping
  // the steps in either command changes these counts.
  EXPECT_EQ(traces(id), 2);
}

TEST_F(Reveal, AFailingTraceNeverWithholdsTheSecret) {
  const std::string id = create_id(obj({{"password", "pw"}}));
  // Without its table the field access cannot be logged. The password must be answered all the
  // same, and the failure shows up only as a warning in the log.
  ASSERT_TRUE(conn().exec("DROP TABLE field_access_log"));
  EXPECT_EQ(ok("decrypt_password", obj({{"id", id}})), "pw");
  EXPECT_NE(log_text().find("Audit log warning: no such table: field_access_log"), std::string::npos);
}

using Delete = CredentialTest;

TEST_F(Delete, MovesTheRowIntoTheTrashAndRestoresItWhole) {
  const std::string id = create_id(obj({{"password", "pw"}, {"notes", "n"}, {"port", 22}}));
  // Gives the row a last_used date, so the round trip through the trash has to carry that value as
  // well as the sealed blobs.
  ASSERT_TRUE(conn().execute("UPDATE credentials SET last_used = '2025-01-02 03:04:05' WHERE id = ?1", id));
  // Taken before the delete and compared as a whole at the end, so a column lost on the way is
  // noticed without being named here.
  const auto before = row_of(id);
  const auto pw_hex = core::hex_encode(*blob("password_encrypted", id));

  EXPECT_EQ(ok("delete_credential", obj({{"id", id}})), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE id = ?1", id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash WHERE entity_type = 'credential' AND entity_id = ?1 AND "
                  "julianday(expires_at) - julianday(deleted_at) = 30",
                  id),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted' AND entity_id = ?1 AND entity_name = "
                  "'Router'",
                  id),
            1);
  const std::string payload = *text("SELECT entity_data FROM trash WHERE entity_id = ?1", id);
  // The payload is "enc:" followed by lowercase hex of a sealed blob. The search below starts at 4
  // to skip the prefix, whose 'n' and ':' are not hex digits.
  ASSERT_EQ(payload.substr(0, 4), "enc:");
  EXPECT_EQ(payload.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  // Opened with the vault's field key, the same one that seals the credential's own members. The
  // snapshot is thus encrypted as a whole, with the sealed password inside it once more.
  auto plain = core::decrypt_bytes(*core::hex_decode(payload.substr(4)), key_);
  ASSERT_TRUE(plain);
  const std::string snapshot_text(plain->vec().begin(), plain->vec().end());
  const Json snapshot = Json::parse(snapshot_text);
  EXPECT_EQ(snapshot["tenant_name"], "Muster GmbH");
  EXPECT_EQ(snapshot["category"], "credential");
  std::string upper = pw_hex;
  // The snapshot spells its blobs in uppercase hex, the payload around it in lowercase. The cast
  // to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(snapshot["password_encrypted"], upper);
  // A column that is NULL in the row stands in the snapshot as an empty string.
  EXPECT_EQ(snapshot["otp_secret_encrypted"], "");
  EXPECT_EQ(snapshot["port"], 22);
  EXPECT_EQ(snapshot.size(), 28u);
  // A rebuilt payload is compact with its keys in byte order.
  EXPECT_EQ(snapshot_text, nlohmann::json::parse(snapshot_text).dump());

  const std::string trash_id = *text("SELECT id FROM trash WHERE entity_id = ?1", id);
  ok("restore_from_trash", obj({{"trashId", trash_id}}));
  // The restored row has the same id and the same values, and the password below opens without
  // being sealed again.
  EXPECT_EQ(row_of(id), before);
  EXPECT_EQ(ok("decrypt_password", obj({{"id", id}})), "pw");
}

TEST_F(Delete, HeldOrMissingCredentialsStay) {
  const std::string id = create_id(obj({{"password", "pw"}}));
  const std::int64_t audits = count("SELECT COUNT(*) FROM audit_log");
  EXPECT_EQ(err("delete_credential", obj({{"id", "gibt-es-nicht"}})), "Query returned no rows");
  // The three reaches of a hold: one credential, a whole tenant, and, with neither named,
  // everything. Any of them blocks the delete with the same message.
  const char* holds[] = {
      "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', 'credential', "
      "(SELECT id FROM credentials))",
      "INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't-1')",
      "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')",
  };
  for (const char* hold : holds) {
    ASSERT_TRUE(conn().exec(hold)) << hold;
    EXPECT_EQ(err("delete_credential", obj({{"id", id}})),
              "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted")
        << hold;
    // Removed after each round so that the next hold is tested alone; its id 'h' is used again as
    // well.
    ASSERT_TRUE(conn().exec("DELETE FROM legal_holds"));
  }
  // A delete that fails at the end leaves no trash row behind.
  ASSERT_TRUE(conn().exec("CREATE TRIGGER keep BEFORE DELETE ON credentials BEGIN SELECT RAISE(ABORT, 'bleibt'); END"));
  // ABORT undoes only the statement that failed. A trash row written before it disappears only if
  // the command rolls back its whole transaction, which the empty trash and the unchanged audit
  // count show.
  EXPECT_EQ(err("delete_credential", obj({{"id", id}})), "bleibt");
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audits);
}

}  // namespace
}  // namespace brisel::test
