// Deleting tickets into the trash and restoring them, SLA breaches included.
#include "commands/trash/trash.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

// Sets up one ticket, k1, with a row in each table that deletion has to deal with: a sealed and a
// plain message, an attachment on a message and one on the ticket itself, and an SLA breach. The
// tests delete it, then compare everything() with a copy taken beforehand, while payload() opens
// what was put into the trash.
class TicketDelete : public TicketsTest {
 protected:
  void SetUp() override {
    // The base class goes first because the inserts use its connection and refer to tenant t1,
    // which is not created here.
    TicketsTest::SetUp();
    exec_ok(conn(),
            "INSERT INTO tickets (id, tenant_id, subject, status, sla_deadline, sla_breached, created_at, updated_at) "
            "VALUES ('k1', 't1', 'Drucker', 'open', '2026-03-02T12:00:00+00:00', 1, '2026-03-01 08:00:00', "
            "'2026-03-01 09:00:00')");
    // The two messages take different forms: m1 has only a sealed body and a hash, m2 only plain
    // text with both of those NULL. The two bytes given for m1 are a placeholder that the update
    // below replaces.
    exec_ok(conn(),
            "INSERT INTO ticket_messages (id, ticket_id, direction, body_text, body_encrypted, message_hash, "
            "created_at) VALUES ('m1', 'k1', 'inbound', NULL, x'0102', 'abcd', '2026-03-01 08:00:00'), "
            "('m2', 'k1', 'internal', 'alt', NULL, NULL, '2026-03-01 08:30:00')");
    // The entity_type decides what travels with the ticket: a1 hangs on message m1 and goes into
    // the trash, a2 hangs on k1 directly and stays in the table.
    exec_ok(conn(),
            "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path, file_size, mime_type, "
            "checksum, created_at) VALUES ('a1', 'ticket_message', 'm1', 'log.txt', 'attachments/a1_log.txt', 3, "
            "'text/plain', NULL, '2026-03-01 08:00:00'), ('a2', 'ticket', 'k1', 'x', 'attachments/x', 1, "
            "'text/plain', NULL, '2026-03-01 08:00:00')");
    // The sealed body exists only at run time and is binary, so it is bound as a parameter instead
    // of being written into the SQL.
    auto st = conn().prepare("UPDATE ticket_messages SET body_encrypted = ?1 WHERE id = 'm1'");
    st->bind(1, *core::encrypt_bytes(core::bytes_of("Hilfe"), key_));
    ASSERT_TRUE(st->run());
    exec_ok(conn(),
            "INSERT INTO sla_breaches (id, ticket_id, sla_type, deadline, breached_at, breach_duration_minutes, "
            "created_at) VALUES ('b1', 'k1', 'response', '2026-03-02T12:00:00+00:00', '2026-03-02 12:05:00', 5, "
            "'2026-03-02 12:05:00')");
  }
  std::string payload() {
    const std::string stored = one("SELECT entity_data FROM trash WHERE entity_type = 'ticket'");
    // EXPECT is used since GoogleTest's ASSERT macros return without a value and cannot stand in a
    // function returning a string. On failure the empty result makes the caller's comparison fail
    // too.
    auto text = commands::decrypt_trash_payload(stored, key_);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : "";
  }
  // Flattens four tables into one list, in a fixed table order and sorted by id, so rows
  // re-inserted in another order by a restore still compare equal. The hex column makes the sealed
  // bytes comparable as plain text. Trash and audit rows are left out because they are meant to
  // differ.
  std::vector<std::vector<std::string>> everything() {
    std::vector<std::vector<std::string>> all;
    for (const char* sql : {"SELECT * FROM tickets ORDER BY id", "SELECT *, hex(body_encrypted) FROM ticket_messages ORDER BY id",
                            "SELECT * FROM attachments ORDER BY id", "SELECT * FROM sla_breaches ORDER BY id"})
      for (auto& r : rows(conn(), sql)) all.push_back(std::move(r));
    return all;
  }
};

TEST_F(TicketDelete, SnapshotCarriesThreadAttachmentsAndBreaches) {
  const auto before = everything();
  // Read before the deletion, as afterwards no message row is left to take it from.
  const std::string sealed_hex = one("SELECT hex(body_encrypted) FROM ticket_messages WHERE id = 'm1'");
  EXPECT_EQ(ok("delete_ticket", args({{"id", "k1"}})), nullptr);
  // The comparison is on exact text, so key order counts as well as content. Sealed bytes appear
  // as hex, and m2's NULL body_encrypted becomes an empty string while other NULL columns stay
  // null. The restore has to turn that empty string back into NULL, or the final comparison fails.
  // Attachment a2 is absent.
  EXPECT_EQ(
      payload(),
      R"({"ticket":{"id":"k1","tenant_id":"t1","email_account_id":null,"subject":"Drucker","status":"open",)"
      R"("priority":"normal","source":"manual","sender_email":null,"sender_name":null,"assigned_to":null,)"
      R"("closed_at":null,"sla_deadline":"2026-03-02T12:00:00+00:00","sla_breached":1,"first_response_at":null,)"
      R"("escalation_level":0,"escalated_to":null,"escalation_date":null,"created_at":"2026-03-01 08:00:00",)"
      R"("updated_at":"2026-03-01 09:00:00"},"messages":[{"id":"m1","ticket_id":"k1","direction":"inbound",)"
      R"("sender_email":null,"sender_name":null,"subject":null,"body_text":null,"body_html":null,)"
      R"("body_encrypted":")" + sealed_hex + R"(","message_id":null,"in_reply_to":null,"is_edited":0,"edited_at":null,)"
      R"("message_hash":"abcd","created_at":"2026-03-01 08:00:00"},{"id":"m2","ticket_id":"k1",)"
      R"("direction":"internal","sender_email":null,"sender_name":null,"subject":null,"body_text":"alt",)"
      R"("body_html":null,"body_encrypted":"","message_id":null,"in_reply_to":null,"is_edited":0,)"
      R"("edited_at":null,"message_hash":null,"created_at":"2026-03-01 08:30:00"}],"attachments":[{"id":"a1",)"
      R"("entity_type":"ticket_message","entity_id":"m1","file_name":"log.txt","file_path":"attachments/a1_log.txt",)"
      R"("file_size":3,"mime_type":"text/plain","checksum":null,"thumbnail_path":null,)"
      R"("created_at":"2026-03-01 08:00:00"}],"sla_breaches":[{"id":"b1","ticket_id":"k1","sla_type":"response",)"
      R"("deadline":"2026-03-02T12:00:00+00:00","breached_at":"2026-03-02 12:05:00","breach_duration_minutes":5,)"
      R"("escalation_level":1,"notified_to":null,"resolved_at":null,"created_at":"2026-03-02 12:05:00"}]})");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM tickets"), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM ticket_messages"), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM sla_breaches"), 0);
  EXPECT_EQ(rows(conn(), "SELECT id FROM attachments"), (std::vector<std::vector<std::string>>{{"a2"}}));
  EXPECT_EQ(one("SELECT entity_name FROM audit_log WHERE action = 'deleted' AND entity_type = 'ticket'"), "Drucker");

  // The one other-type attachment row is left; restore brings back everything else as it was.
  const std::string trash_id = one("SELECT id FROM trash");
  EXPECT_EQ(ok("restore_from_trash", args({{"trashId", trash_id}})), "OK");
  // Since a2 never left its table, this also shows that the restore does not add it a second time.
  EXPECT_EQ(everything(), before);
}

TEST_F(TicketDelete, RefusalsChangeNothing) {
  EXPECT_EQ(err("delete_ticket", args({{"id", "nope"}})), "E_NOT_FOUND: ticket not found: Query returned no rows");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'deleted'"), 0);
  const auto before = everything();
  // The fragments fill entity_type, entity_id and tenant_id: a hold on the ticket itself, one on
  // its tenant, and one naming no target, which blocks the ticket as well. Each round clears the
  // table first because the id 'h' is reused.
  for (const char* hold : {"'ticket', 'k1', NULL", "NULL, NULL, 't1'", "NULL, NULL, NULL"}) {
    exec_ok(conn(), "DELETE FROM legal_holds");
    exec_ok(conn(), std::string("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id, tenant_id, "
                                "is_active) VALUES ('h', 'x', 'y', ") + hold + ", 1)");
    EXPECT_EQ(err("delete_ticket", args({{"id", "k1"}})),
              "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted")
        << hold;
  }
  // The hold has to go first, otherwise the deletion would be refused before it ever reached the
  // trigger.
  exec_ok(conn(), "DELETE FROM legal_holds");
  // The trigger stops the delete on tickets itself. Whatever was already done by then, the trash
  // entry and removed child rows included, must be rolled back, which the unchanged tables and the
  // empty trash confirm.
  exec_ok(conn(), "CREATE TRIGGER stop BEFORE DELETE ON tickets BEGIN SELECT RAISE(ABORT, 'nein'); END");
  EXPECT_EQ(err("delete_ticket", args({{"id", "k1"}})), "nein");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM trash"), 0);
}

// SQLite does not nest BEGIN, so the move has to work within a transaction that is already open
// and must not commit it. If it did, the ROLLBACK would have nothing to undo and the trash row
// would remain.
TEST_F(TicketDelete, InsideACallersTransactionItsRollbackUndoesTheMove) {
  exec_ok(conn(), "BEGIN");
  ASSERT_TRUE(commands::move_ticket_to_trash(conn(), "k1", key_));
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM trash"), 1);
  exec_ok(conn(), "ROLLBACK");
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM tickets"), 1);
}

TEST_F(TicketDelete, ATenantWithABreachedTicketGoesAndComesBack) {
  const auto before = everything();
  ASSERT_EQ(ok("delete_tenant", args({{"id", "t1"}})), nullptr);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM tickets"), 0);
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM sla_breaches"), 0);
  // payload() reads a trash row of type 'ticket', so deleting the tenant gives its ticket an entry
  // of its own, breaches included.
  EXPECT_NE(payload().find(R"("sla_breaches":[{"id":"b1")"), std::string::npos);
  // The tenant comes back first because the ticket's tenant_id refers to it.
  ok("restore_from_trash", args({{"trashId", one("SELECT id FROM trash WHERE entity_type = 'tenant'")}}));
  // The test accepts either way of restoring: if the tenant brought its ticket along, no ticket
  // entry is left in the trash; otherwise it is restored separately. Only the end state has to
  // match.
  if (count(conn(), "SELECT COUNT(*) FROM trash WHERE entity_type = 'ticket'") > 0)
    ok("restore_from_trash", args({{"trashId", one("SELECT id FROM trash WHERE entity_type = 'ticket'")}}));
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace brisel::test
