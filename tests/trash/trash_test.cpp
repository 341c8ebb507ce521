// The trash through the dispatcher on a real vault: payload format, the
// delete helper, listing with purge, permanent deletion, emptying and restore.
#include <gtest/gtest.h>

#include "commands/trash/batch.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

using namespace commands;
using std::chrono::days;
using std::chrono::sys_days;

// --- payload ---------------------------------------------------------------------

TEST(TrashPayload, RoundTripsAndRefusesEachMalformedVariant) {
  // The empty text still produces a full payload: the four characters of the "enc:" prefix plus 56
  // hex digits, which are the 28 bytes that encryption adds to whatever it seals.
  const core::Key32 key = core::random_key();
  auto empty = encrypt_trash_payload("", key);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 4u + 56u);
  EXPECT_EQ(*decrypt_trash_payload(*empty, key), "");

  // The snapshot carries a non-ASCII letter because the length rule counts bytes, not characters.
  // Ü takes two bytes in UTF-8, so this text has 27 bytes and its payload 4 + 2 * (28 + 27) = 114
  // characters.
  const std::string snap = R"({"id":"x","name":"Ümlaut"})";
  auto a = encrypt_trash_payload(snap, key), b = encrypt_trash_payload(snap, key);
  // Sealing the same text twice gives different payloads, so stored payloads can't be compared as
  // strings. Any test that compares entries has to decrypt them first, as the batch test below
  // does.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 4 + 2 * (28 + snap.size()));
  EXPECT_EQ(a->find_first_of("ABCDEF"), std::string::npos);  // lower-case hex
  EXPECT_EQ(*decrypt_trash_payload(*a, key), snap);
  // Only the hex part is raised to upper case, starting after the four prefix characters. The
  // prefix itself is case-sensitive: with "ENC:" the payload would count as plain text and come
  // back undecrypted.
  std::string upper = *a;
  for (std::size_t i = 4; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(*decrypt_trash_payload(upper, key), snap);

  // Whatever doesn't begin with exactly "enc:" is returned unchanged, including texts shorter than
  // the prefix. Rows stored as plain JSON stay readable because of this rule.
  for (const char* plain : {"", "e", "enc", "ENC:abcd", "{\"id\":1}"}) EXPECT_EQ(*decrypt_trash_payload(plain, key), plain);

  // Index 10 lies in the hex part, past the prefix. The swap always yields a different but valid
  // hex digit, so decoding succeeds and the failure must come from decryption.
  std::string flipped = *a;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  // The cases follow the decoding stages: hex first, then decryption, then UTF-8. Positions in hex
  // errors count from behind the prefix, so in "enc:abzz" the first bad digit is at 2. The last
  // two cases seal bad bytes under the right key to get past decryption: 0xC3 opens a two-byte
  // sequence that never finishes, while 0xFF can't start one at all.
  const struct {
    std::string payload;
    std::string error;
  } bad[] = {
      {"enc:", "E_CRYPTO: trash decryption failed (wrong key?)"},
      {"enc:abc", "E_CRYPTO: trash hex decoding failed: Odd number of digits"},
      {"enc:abzz", "E_CRYPTO: trash hex decoding failed: Invalid character 'z' at position 2"},
      {flipped, "E_CRYPTO: trash decryption failed (wrong key?)"},
      {*encrypt_trash_payload(snap, core::random_key()), "E_CRYPTO: trash decryption failed (wrong key?)"},
      {"enc:" + core::hex_encode(*core::encrypt_bytes(std::vector<std::uint8_t>{'a', 0xC3}, key)),
       "E_CRYPTO: trash UTF-8 decoding failed: incomplete utf-8 byte sequence from index 1"},
      {"enc:" + core::hex_encode(*core::encrypt_bytes(std::vector<std::uint8_t>{'a', 'b', 0xFF}, key)),
       "E_CRYPTO: trash UTF-8 decoding failed: invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& c : bad) EXPECT_EQ(decrypt_trash_payload(c.payload, key).error(), c.error) << c.payload;
}

// Plural type words map to the singular one, and a word that isn't recognised, here because of its
// capital letter, passes through as it is. Callers therefore can't take the result as proof that
// the type exists.
TEST(TrashPayload, EntityTypeWordsAndSnapshotMembers) {
  EXPECT_EQ(canonical_entity_type("credentials"), "credential");
  EXPECT_EQ(canonical_entity_type("infrastructure"), "infrastructure");
  EXPECT_EQ(canonical_entity_type("infrastructures"), "infrastructure");
  EXPECT_EQ(canonical_entity_type("Credentials"), "Credentials");
  // A tenant_id at the top level wins over the one inside "ticket". A number there counts as
  // absent and the nested one is used, but an empty string counts as present: it ends the search
  // and yields no tenant.
  EXPECT_EQ(snapshot_tenant_id(Json::parse(R"({"tenant_id":"t1","ticket":{"tenant_id":"t2"}})")), "t1");
  EXPECT_EQ(snapshot_tenant_id(Json::parse(R"({"tenant_id":5,"ticket":{"tenant_id":"t2"}})")), "t2");
  EXPECT_EQ(snapshot_tenant_id(Json::parse(R"({"tenant_id":"","ticket":{"tenant_id":"t2"}})")), std::nullopt);
  EXPECT_EQ(snapshot_tenant_id(Json::parse("[1]")), std::nullopt);
  // The display name skips members that aren't strings, so the number under "name" is passed over
  // and "title" is taken ahead of "software_name".
  EXPECT_EQ(snapshot_display_name(Json::parse(R"({"name":3,"title":"T","software_name":"S"})")), "T");
  // Lower ranks are restored first. Infrastructure has to rank before its connections, since a
  // connection refers to two infrastructure rows.
  EXPECT_EQ(restore_priority("ticket"), 0);
  EXPECT_EQ(restore_priority("infrastructure"), 1);
  EXPECT_EQ(restore_priority("infra_connection"), 2);
  EXPECT_EQ(restore_priority("dr_test"), 3);
}

// Only calendar dates are subtracted. From 5 March to 4 April is 26 + 4 = 30 days, and an entry
// that expires late today has 0 days left. Past dates give negative values and aren't clamped.
TEST(TrashDays, RemainingFromTheDatePart) {
  const sys_days today = sys_days(std::chrono::year(2024) / 3 / 5);
  EXPECT_EQ(days_remaining("2024-04-04 10:00:00", today), 30);
  EXPECT_EQ(days_remaining("2024-04-04T10:00:00Z", today), 30);
  EXPECT_EQ(days_remaining("2024-04-04", today), 30);
  EXPECT_EQ(days_remaining("2024-03-01 00:00:00", today), -4);
  EXPECT_EQ(days_remaining("2024-03-05 23:59:59", today), 0);
  // Text that isn't a real date followed by an accepted separator falls back to 30 days. That
  // covers 30 February, which has the right shape but doesn't exist, and a valid date with a stray
  // letter behind it. Since 30 is also the fallback, the -4 and 0 cases above are the ones that
  // prove the date is read.
  for (const char* junk : {"", "soon", "2024-02-30 00:00:00", "2024-03-05x", "05.03.2024"})
    EXPECT_EQ(days_remaining(junk, today), 30) << junk;
}

// --- snapshots and the delete helper -----------------------------------------------

TEST_F(TrashVault, SnapshotHoldsEveryColumnWithEncryptedOnesAsUpperHex) {
  tenant("t1", "Acme");
  credential("c1", "t1");
  auto snap = fetch_entity_snapshot(conn(), "credentials", "c1");
  ASSERT_TRUE(snap) << snap.error();
  const Json j = Json::parse(*snap);
  // The count pins the full column list of credentials, so a column added to that table has to be
  // reflected here. The check on the first key relies on Json keeping members in insertion order.
  EXPECT_EQ(j.size(), 26u);
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_EQ(j["notes_encrypted"], "");
  EXPECT_EQ(j["port"], 8443);
  // SQLite's hex() writes upper case, which makes it a direct reference for the snapshot. This
  // differs from the payload around the snapshot, whose hex is lower case.
  EXPECT_EQ(j["password_encrypted"].get<std::string>(), q("SELECT hex(password_encrypted) FROM credentials")[0][0]);
  EXPECT_EQ(j["password_encrypted"].get<std::string>().find_first_of("abcdef"), std::string::npos);
  // Snapshots work from a fixed set of tables, and the name is checked before any row is looked
  // up: no record "x" exists in these tables, yet the answer is the validation error, not the
  // missing-row one.
  for (const char* table : {"tenants", "problems", "trash"})
    EXPECT_EQ(fetch_entity_snapshot(conn(), table, "x").error(),
              std::string("E_VALIDATION: table '") + table + "' not allowed for trash serialization");
  EXPECT_EQ(fetch_entity_snapshot(conn(), "credentials", "nope").error(), "Query returned no rows");
}

TEST_F(TrashVault, DeleteMovesTheRecordIntoTheTrashInOneStep) {
  tenant("t1", "Acme");
  credential("c1", "t1");
  ASSERT_TRUE(trash_delete("credential", "c1"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM credentials"), 0);
  // A difference of exactly 30.0 days means that both stamps were derived from the same moment.
  // Two separate clock readings could fall in different seconds and miss it.
  const auto row = q("SELECT entity_type, entity_id, substr(entity_data, 1, 4), julianday(expires_at) - "
                     "julianday(deleted_at) FROM trash");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "credential");
  EXPECT_EQ(row[0][2], "enc:");
  EXPECT_EQ(row[0][3], "30.0");
  EXPECT_EQ(q("SELECT action, entity_type, entity_id, entity_name FROM audit_log")[0],
            (std::vector<std::string>{"deleted", "credential", "c1", "Router"}));

  // A delete that the database refuses (the tenant still has a credential)
  // leaves neither a trash row nor a change.
  credential("c2", "t1");
  // Credential c2 still refers to t1, so the database refuses the delete. The trash row for the
  // tenant must disappear along with it; the one row counted below is c1's from the earlier
  // delete.
  auto refused = trash_delete("tenant", "t1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("FOREIGN KEY"), std::string::npos) << refused.error();
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM tenants"), 1);

  // Held: refused before anything is written.
  sql("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', 'credential', "
      "'c2')");
  EXPECT_EQ(trash_delete("credential", "c2").error(), "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");
  EXPECT_EQ(n("SELECT COUNT(*) FROM credentials"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 1);
}

// Several records moved in one batch leave what one move per record leaves:
// the same trash rows and snapshots, the same audit entries, in the same order.
TEST_F(TrashVault, BatchMovesAsOneMovePerRecordDoes) {
  // The batch mixes the variants one entry can have: a snapshot read from the table, a snapshot
  // handed in, hold check and audit switched off, extra SQL, and a plural type word. Running it
  // record by record first gives the result that the batch functions are measured against.
  tenant("t1", "Acme");
  for (const char* id : {"c1", "c2", "c3"}) credential(id, "t1", std::string("Router ") + id);
  sql("INSERT INTO infrastructure (id, tenant_id, type, name) VALUES ('i1', 't1', 'server', 'Core'), "
      "('i2', 't1', 'switch', 'Edge')");
  sql("INSERT INTO infra_connections (id, tenant_id, from_id, to_id, connection_type) VALUES "
      "('k1', 't1', 'i1', 'i2', 'fiber'), ('k2', 't1', 'i2', 'i1', 'ethernet')");

  std::vector<TrashDelete> batch;
  batch.push_back({"credential", "c1", std::nullopt, ""});
  // This entry brings its own snapshot text, so that text goes into the trash instead of one read
  // from the row. The entries with std::nullopt have theirs read from the table, which is why a
  // missing record fails further down.
  TrashDelete link{"infra_connection", "k1", std::string(R"({"id":"k1","label":null})"), ""};
  link.check_hold = false;
  link.audit = false;
  batch.push_back(link);
  // The extra statement clears the connections at either end of i1 before the item itself goes. By
  // then k1 has already been moved, while k2 is simply deleted: it gets no trash row, which is why
  // the expected count is five.
  batch.push_back({"infrastructure",
                   "i1",
                   std::nullopt,
                   "name",
                   true,
                   true,
                   {"DELETE FROM infra_connections WHERE from_id = ?1 OR to_id = ?1"}});
  batch.push_back({"credential", "c2", std::nullopt, "username"});
  batch.push_back({"credentials", "c3", std::nullopt, ""});

  // Collects what a move leaves behind in a comparable form: trash rows and audit entries in
  // insertion order, then the remaining record counts. Payloads are decrypted because each
  // encryption differs, and the lifetime is taken as a difference of days so that the time of the
  // run doesn't matter.
  const auto outcome = [&] {
    std::vector<std::vector<std::string>> all;
    for (auto row : q("SELECT entity_type, entity_id, entity_data, julianday(expires_at) - julianday(deleted_at) "
                      "FROM trash ORDER BY rowid")) {
      row[2] = trash_payload_text(row[2], key_);
      all.push_back(row);
    }
    for (const auto& row : q("SELECT action, entity_type, entity_id, entity_name FROM audit_log ORDER BY rowid"))
      all.push_back(row);
    all.push_back({std::to_string(n("SELECT COUNT(*) FROM credentials")),
                   std::to_string(n("SELECT COUNT(*) FROM infrastructure")),
                   std::to_string(n("SELECT COUNT(*) FROM infra_connections"))});
    return all;
  };
  const auto before = outcome();

  // ROLLBACK TO undoes the work but keeps the savepoint open, so one savepoint serves three runs
  // from the same starting state. The comparison with the earlier outcome proves that the first
  // run was fully undone before the batch starts.
  sql("SAVEPOINT oracle");
  for (const auto& del : batch) ASSERT_TRUE(move_to_trash(conn(), key_, del));
  const auto one_by_one = outcome();
  sql("ROLLBACK TO oracle");
  ASSERT_EQ(outcome(), before);
  ASSERT_TRUE(move_all_to_trash(conn(), key_, batch));
  EXPECT_EQ(outcome(), one_by_one);
  EXPECT_EQ(one_by_one.size(), 5u + 4u + 1u);  // five trash rows, four audit entries (the link has none), the counts
  // All three credentials are gone, of the infrastructure only i2 is left, and no connection
  // remains: k1 was moved and k2 fell to the extra statement of i1.
  EXPECT_EQ(one_by_one.back(), (std::vector<std::string>{"0", "1", "0"}));
  sql("ROLLBACK TO oracle");
  // Inside a savepoint the caller holds: the same rows and entries again.
  ASSERT_TRUE(move_all_to_trash_in_savepoint(conn(), key_, batch));
  EXPECT_EQ(outcome(), one_by_one);
  sql("ROLLBACK TO oracle");
  sql("RELEASE oracle");

  // A record the batch cannot move answers what moving it alone answers, and
  // leaves the records before it where they were.
  sql("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', 'credential', "
      "'c2')");
  const std::string refusal = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";
  // Index 3 is c2, the held credential. In the batch, c1, k1 and i1 come before it, so the refusal
  // has to undo three moves; the comparison with the starting state at the end checks that for all
  // the failures here.
  EXPECT_EQ(move_to_trash(conn(), key_, batch[3]).error(), refusal);
  EXPECT_EQ(move_all_to_trash(conn(), key_, batch).error(), refusal);
  sql("DELETE FROM legal_holds");
  batch[1].entity_type = "gadget";
  EXPECT_EQ(move_all_to_trash(conn(), key_, batch).error(), "E_VALIDATION: unknown trash entity type 'gadget'");
  // This replaces the whole entry, including the snapshot it carried. Without one the row must be
  // read, and "ghost" has none.
  batch[1] = {"credential", "ghost", std::nullopt, ""};
  EXPECT_EQ(move_all_to_trash(conn(), key_, batch).error(), "Query returned no rows");
  EXPECT_EQ(outcome(), before);
  // An empty batch is a success and writes nothing, so callers needn't test for it.
  EXPECT_TRUE(move_all_to_trash(conn(), key_, {}));
  EXPECT_EQ(outcome(), before);
}

// --- listing, purge, permanent deletion -----------------------------------------

TEST_F(TrashVault, ListingIsNewestFirstAndPurgesExpiredEntriesWithTheirFiles) {
  tenant("t1", "Acme");
  const std::string older = trash_row("credential", "c-old", R"({"id":"c-old","tenant_id":"t1","name":"A"})");
  const std::string newer = trash_row("license", "l-new", R"({"id":"l-new","tenant_id":"t1","software_name":"B"})");
  // The expiry is set 30 days after the date passed to get_trash below, so that days_remaining has
  // a fixed value. The deletion dates are spread out as well, because rows written within the same
  // second would have no defined newest-first order.
  sql("UPDATE trash SET deleted_at = '2024-01-01 10:00:00', expires_at = '2999-01-31 10:00:00' WHERE id = '" + older +
      "'");
  sql("UPDATE trash SET deleted_at = '2024-01-02 10:00:00' WHERE id = '" + newer + "'");
  // This row holds plain JSON without the "enc:" prefix. It has to be listed with its text
  // unchanged, next to entries that are decrypted for the listing.
  sql("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES ('legacy', 'vendor', 'v1', "
      "'{\"id\":\"v1\"}', datetime('now', '+1 day'))");
  sql("UPDATE trash SET deleted_at = '2023-12-01 00:00:00' WHERE id = 'legacy'");
  test::write_file(dir_ / "attachments" / "gone.pdf", "pdf");
  trash_row("document", "d1", R"({"id":"d1","tenant_id":"t1","file_path":"attachments/gone.pdf"})",
            "datetime('now', '-1 minute')");

  // The date handed in only serves to compute days_remaining. The purge goes by the real clock:
  // "legacy" expires tomorrow, long before 2999, and is still listed, while the document that
  // expired a minute ago is gone.
  auto today = sys_days(std::chrono::year(2999) / 1 / 1);
  auto listed = get_trash(app_, today);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0]["id"], newer);
  EXPECT_EQ((*listed)[1]["id"], older);
  EXPECT_EQ((*listed)[2]["id"], "legacy");
  EXPECT_EQ((*listed)[1]["days_remaining"], 30);
  EXPECT_EQ((*listed)[2]["entity_data"], "{\"id\":\"v1\"}");
  EXPECT_EQ(Json::parse((*listed)[0]["entity_data"].get<std::string>())["software_name"], "B");
  // The order of the members is checked too, not just their presence, so reordering the fields in
  // the listing breaks this test.
  std::vector<std::string> keys;
  for (auto it = (*listed)[0].begin(); it != (*listed)[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "entity_type", "entity_id", "entity_data", "deleted_at",
                                            "expires_at", "days_remaining"}));
  EXPECT_FALSE(fs::exists(dir_ / "attachments" / "gone.pdf"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash WHERE entity_id = 'd1'"), 0);

  // Through the dispatcher, with today's date.
  auto again = call("get_trash");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->size(), 3u);
}

TEST_F(TrashVault, HeldExpiredEntryStaysThroughPurgeEmptyingAndPermanentDeletion) {
  tenant("t1", "Acme");
  // The entry expired two days ago, is typed with the plural word and belongs to t1. The hold
  // names only the tenant, so it can be matched only through the tenant_id inside the encrypted
  // snapshot.
  const std::string held =
      trash_row("credentials", "c1", R"({"id":"c1","tenant_id":"t1","name":"A"})", "datetime('now', '-2 days')");
  trash_row("credential", "c2", R"({"id":"c2","tenant_id":"t2","name":"B"})");
  sql("INSERT INTO legal_holds (id, title, hold_reason, tenant_id) VALUES ('h', 'T', 'R', 't1')");

  auto listed = call("get_trash");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& e : *listed)
    if (e["id"] == held) {
      EXPECT_LT(e["days_remaining"].get<int>(), 0);
    }
  EXPECT_EQ(call("permanently_delete", args({{"trashId", held}})).error(),
            "Entity is under legal hold and cannot be deleted");
  // The number returned counts the entries removed, not those found: c2 goes, the held one stays,
  // and the audit text reports the same 1.
  EXPECT_EQ(*call("empty_trash"), 1);
  EXPECT_EQ(q("SELECT id FROM trash"), (std::vector<std::vector<std::string>>{{held}}));
  EXPECT_EQ(q("SELECT details FROM audit_log WHERE action = 'trash_emptied'")[0][0], "1 Eintr\u00e4ge");

  // A hold on the record under its singular word covers the plural-typed row.
  sql("UPDATE legal_holds SET is_active = 0");
  sql("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h2', 'T', 'R', 'credential', "
      "'c1')");
  // With the tenant hold inactive, the hold on the record alone must keep the entry. Once that is
  // inactive too, the same call purges it, which shows that nothing but the hold was in the way.
  auto purged = purge_expired_trash(conn(), key_);
  ASSERT_TRUE(purged);
  EXPECT_EQ(*purged, 0);
  sql("UPDATE legal_holds SET is_active = 0");
  EXPECT_EQ(*purge_expired_trash(conn(), key_), 1);
}

TEST_F(TrashVault, PermanentDeletionRemovesConfinedUnreferencedFilesOnly) {
  const fs::path outside = dir_ / "outside.txt";
  test::write_file(outside, "keep");
  test::write_file(dir_ / "attachments" / "a.bin", "a");
  test::write_file(dir_ / "attachments" / "live.bin", "live");
  test::write_file(dir_ / "attachments" / "b.bin", "b");
  sql("INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path) VALUES ('x', 'ticket_message', 'm', "
      "'live.bin', 'attachments/live.bin')");
  // Each attachment path stands for one rule. A plain path is deleted, a missing file is no error,
  // a file that a live attachments row still names is kept, paths that leave the vault folder or
  // are absolute are refused, and a path that isn't a string is skipped. None of them stops the
  // deletion of the entry.
  Json ticket = {{"ticket", {{"id", "k1"}, {"subject", "S"}}},
                 {"messages", Json::array()},
                 {"attachments", Json::array({{{"file_path", "attachments/a.bin"}},
                                              {{"file_path", "attachments/missing.bin"}},
                                              {{"file_path", "attachments/live.bin"}},
                                              {{"file_path", "../outside.txt"}},
                                              {{"file_path", "attachments/../outside.txt"}},
                                              {{"file_path", outside.string()}},
                                              {{"file_path", "logs/../attachments/b.bin"}},
                                              {{"file_path", 7}}})}};
  const std::string id = trash_row("ticket", "k1", ticket.dump());
  EXPECT_EQ(*call("permanently_delete", args({{"trashId", id}})), Json(nullptr));
  EXPECT_FALSE(fs::exists(dir_ / "attachments" / "a.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "attachments" / "live.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "attachments" / "b.bin"));  // a ".." component anywhere is refused
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  // The audit entry records the id of the trash row, not the ticket's own id "k1". Restoring does
  // the same, whereas moving a record into the trash logs the record's id.
  EXPECT_EQ(q("SELECT entity_type, entity_id FROM audit_log WHERE action = 'permanently_deleted'"),
            (std::vector<std::vector<std::string>>{{"ticket", id}}));
  // Again: answers null, writes no second audit entry.
  EXPECT_EQ(*call("permanently_delete", args({{"trashId", id}})), Json(nullptr));
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'permanently_deleted'"), 1);

  // An entry that no longer decrypts is still removed.
  sql("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES ('old', 'document', 'd', '" +
      *encrypt_trash_payload("{}", core::random_key()) + "', datetime('now', '+1 day'))");
  auto listed = call("get_trash");
  // If decryption fails, the listing hands out the stored ciphertext instead of failing as a
  // whole, so one unreadable entry can't hide the others and can still be picked for deletion.
  EXPECT_EQ((*listed)[0]["entity_data"].get<std::string>().substr(0, 4), "enc:");
  EXPECT_EQ(*call("permanently_delete", args({{"trashId", "old"}})), Json(nullptr));
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
}

TEST_F(TrashVault, EmptyTrashOnEmptyAndLockedVault) {
  EXPECT_EQ(*call("get_trash"), Json::array());
  EXPECT_EQ(*call("empty_trash"), 0);
  // Emptying a trash that holds nothing is still logged, with a count of 0.
  EXPECT_EQ(q("SELECT action, entity_type, details FROM audit_log"),
            (std::vector<std::vector<std::string>>{{"trash_emptied", "trash", "0 Eintr\u00e4ge"}}));
  (**app_.field_key.lock()).reset();
  for (const char* cmd : {"get_trash", "empty_trash"})
    EXPECT_EQ(call(cmd).error(), "E_AUTH: field key not available (vault locked?)");
  (**app_.db.lock()).reset();
  // The field key is already gone at this point, so the answer shows that restoring reports the
  // missing database first. The call after it shows that arguments are checked earlier still,
  // before either of the two.
  EXPECT_EQ(call("restore_from_trash", args({{"trashId", "x"}})).error(), "E_AUTH: database not open");
  EXPECT_EQ(call("permanently_delete").error(),
            "invalid args `trashId` for command `permanently_delete`: command permanently_delete missing required key "
            "trashId");
}

// --- restore ---------------------------------------------------------------------

TEST_F(TrashVault, DeletedAndRestoredCredentialIsIdenticalInEveryColumn) {
  tenant("t1", "Acme");
  credential("c1", "t1");
  // The columns get values of their own, among them an old created_at, so that a restore which
  // fell back to defaults or the current time would show up. The password is compared through
  // hex() to cover its exact bytes.
  sql("UPDATE credentials SET tags = 'a,b', strength = 80, classification = 'secret', "
      "rotation_required = 1, created_at = '2020-01-01 00:00:00' WHERE id = 'c1'");
  const auto before = q("SELECT *, hex(password_encrypted) FROM credentials");
  ASSERT_TRUE(trash_delete("credential", "c1"));
  const std::string tid = trash_id_of("c1");
  EXPECT_EQ(*call("restore_from_trash", args({{"trashId", tid}})), "OK");
  EXPECT_EQ(q("SELECT *, hex(password_encrypted) FROM credentials"), before);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(q("SELECT entity_type, entity_id, entity_name FROM audit_log WHERE action = 'restored'"),
            (std::vector<std::vector<std::string>>{{"credential", tid, "Router"}}));
  // A successful restore consumes the trash entry, so a second attempt finds no row.
  EXPECT_EQ(call("restore_from_trash", args({{"trashId", tid}})).error(), "Query returned no rows");
}

TEST_F(TrashVault, RestoreRefusals) {
  tenant("t1", "Acme");
  const std::string plural = trash_row("credentials", "c1", R"({"id":"c1","tenant_id":"t1","name":"P","created_at":"x","updated_at":"x"})");
  const std::string orphan = trash_row("license", "l1", R"({"id":"l1","tenant_id":"gone","software_name":"S"})");
  // The password is well-formed hex sealed under another key, so it fails at decryption. The entry
  // below it has an odd number of digits and fails earlier, at the hex check; the two errors must
  // stay distinct.
  const std::string stale = trash_row(
      "credential", "c2",
      R"({"id":"c2","tenant_id":"t1","name":"N","password_encrypted":")" + sealed_hex("pw", core::random_key()) + "\"}");
  const std::string badhex = trash_row("credential", "c3", R"({"id":"c3","tenant_id":"t1","name":"N","notes_encrypted":"ABC"})");
  const std::string held = trash_row("credential", "c4", R"({"id":"c4","tenant_id":"t1","name":"H"})");
  sql("INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', 'credential', "
      "'c4')");
  // Two separate conflicts with the live tenant t1, "Acme": this snapshot has the same id under
  // another name, the next one another id with the same name.
  const std::string same_id = trash_row("tenant", "t1", R"({"id":"t1","name":"Other"})");
  const std::string same_name = trash_row("tenant", "t9", R"({"id":"t9","name":"Acme"})");
  const std::string unknown = trash_row("widget", "w", R"({"id":"w"})");
  sql("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES ('notjson', 'vendor', 'v', "
      "'{oops', datetime('now', '+1 day'))");

  auto ok = call("restore_from_trash", args({{"trashId", plural}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "OK");
  EXPECT_EQ(q("SELECT entity_type FROM audit_log WHERE action = 'restored'")[0][0], "credential");
  const struct {
    std::string id;
    std::string error;
  } cases[] = {
      {orphan, "E_CONFLICT: the tenant of this entry no longer exists (deleted or merged) \u2014 restore the tenant from "
               "the trash first"},
      {stale, "E_CRYPTO: trash field 'password_encrypted' cannot be decrypted \u2014 the entry likely predates a master "
              "password change and cannot be restored"},
      {badhex, "E_CRYPTO: trash field 'notes_encrypted' is not valid hex"},
      {held, "E_FORBIDDEN: entity is under legal hold and cannot be restored"},
      {same_id, "E_CONFLICT: tenant with this ID already exists. Was it already restored?"},
      {same_name, "E_CONFLICT: a tenant with the name 'Acme' already exists. Please rename or delete the existing one "
                  "first."},
      {unknown, "E_VALIDATION: restore of 'widget' is not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("restore_from_trash", args({{"trashId", c.id}})).error(), c.error);
  EXPECT_FALSE(call("restore_from_trash", args({{"trashId", "notjson"}})));
  // Nine entries went in and only the plural-typed one was restored, so eight remain: a refused
  // restore keeps its entry. The last check makes sure that no failure left a transaction open,
  // which would disturb the next command.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 8);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'restored'"), 1);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(TrashVault, PerTypeRestoreDefaultsGuardsAndConflicts) {
  tenant("t1", "Acme");
  // A ticket whose tenant and mail account are gone, with a message lacking its direction.
  Json ticket = {{"ticket", {{"id", "k1"}, {"tenant_id", "gone"}, {"email_account_id", "gone"}, {"subject", "S"},
                             {"created_at", "x"}, {"updated_at", "x"}}},
                 {"messages", Json::array({{{"id", "m1"}, {"created_at", "2024-01-01 00:00:00"}}})},
                 {"attachments", Json::array({{{"id", "a1"}, {"entity_id", "m1"}, {"file_name", "f"},
                                               {"file_path", "attachments/f"}, {"created_at", "x"}}})}};
  // The restore step is called directly here, without the command around it. A ticket whose tenant
  // and mail account no longer exist loses both links and is kept, unlike the license above, which
  // the command refuses.
  ASSERT_TRUE(restore_trashed_entity(conn(), "ticket", ticket, key_));
  EXPECT_EQ(q("SELECT tenant_id, email_account_id, status, priority, source FROM tickets")[0],
            (std::vector<std::string>{"<NULL>", "<NULL>", "open", "normal", "manual"}));
  // The message names no ticket, so its ticket_id comes from the ticket it is stored with, and a
  // missing direction becomes "inbound".
  EXPECT_EQ(q("SELECT ticket_id, direction FROM ticket_messages")[0], (std::vector<std::string>{"k1", "inbound"}));
  EXPECT_EQ(q("SELECT entity_type FROM attachments")[0][0], "ticket_message");
  EXPECT_EQ(restore_trashed_entity(conn(), "ticket", ticket, key_).error(),
            "E_CONFLICT: tickets with this ID already exists. Was it already restored?");

  ASSERT_TRUE(restore_trashed_entity(
      conn(), "invoice",
      Json{{"id", "i1"}, {"tenant_id", "t1"}, {"invoice_number", "R-1"}, {"created_at", "x"}, {"updated_at", "x"}},
      key_));
  // Missing amounts become 0.0, but a missing vat_rate stays NULL, so an unknown rate isn't turned
  // into a rate of zero.
  EXPECT_EQ(q("SELECT net_amount, vat_rate, vat_amount, gross_amount, currency, status FROM invoices")[0],
            (std::vector<std::string>{"0.0", "<NULL>", "0.0", "0.0", "EUR", "draft"}));
  ASSERT_TRUE(restore_trashed_entity(conn(), "email_account",
                                     Json{{"id", "e1"},
                                          {"label", "L"},
                                          {"imap_host", "i"},
                                          {"smtp_host", "s"},
                                          {"email_address", "a@b"},
                                          {"username", "u"},
                                          {"created_at", "x"},
                                          {"updated_at", "x"}},
                                     key_));
  EXPECT_EQ(q("SELECT imap_port, imap_tls, smtp_port, smtp_tls, poll_interval_seconds, is_active FROM email_accounts")[0],
            (std::vector<std::string>{"993", "1", "587", "1", "300", "1"}));
  // Integers written as 2.0 count as absent; hex of either case gives the same bytes, odd hex gives NULL.
  ASSERT_TRUE(restore_trashed_entity(conn(), "kb_article",
                                     Json{{"id", "kb1"},
                                          {"title", "T"},
                                          {"version", 2.0},
                                          {"content_encrypted", "abCD"},
                                          {"created_at", "x"},
                                          {"updated_at", "x"},
                                          {"versions", "[]"}},
                                     key_));
  EXPECT_EQ(q("SELECT version, hex(content_encrypted) FROM kb_articles")[0], (std::vector<std::string>{"1", "ABCD"}));
  ASSERT_TRUE(restore_trashed_entity(conn(), "backup_solution",
                                     Json{{"id", "b1"},
                                          {"tenant_id", "t1"},
                                          {"infra_id", "nope"},
                                          {"name", "B"},
                                          {"type", "nas"},
                                          {"notes_encrypted", "ABC"},
                                          {"rpo_hours", 2.0},
                                          {"created_at", "x"},
                                          {"updated_at", "x"}},
                                     key_));
  // An infra_id that matches no row becomes NULL instead of breaking the restore. The odd-length
  // hex becomes NULL here as well, while restore_from_trash refuses such an entry outright, so
  // that check belongs to the command and not to this step.
  EXPECT_EQ(q("SELECT infra_id, notes_encrypted, rpo_hours, integrity_check_status, type FROM backup_solutions")[0],
            (std::vector<std::string>{"<NULL>", "<NULL>", "<NULL>", "pending", "nas"}));
  EXPECT_EQ(restore_trashed_entity(conn(), "Credential", Json::object(), key_).error(),
            "E_VALIDATION: restore of 'Credential' is not supported");
  // The command does restore tenants, but by another path; this step only takes the other types,
  // and it matches type words exactly.
  EXPECT_EQ(restore_trashed_entity(conn(), "tenant", Json::object(), key_).error(),
            "E_VALIDATION: restore of 'tenant' is not supported");
  // An infrastructure item links its backup solutions back unless they point elsewhere.
  ASSERT_TRUE(restore_trashed_entity(conn(), "infrastructure",
                                     Json{{"id", "inf1"},
                                          {"tenant_id", "t1"},
                                          {"name", "FW"},
                                          {"created_at", "x"},
                                          {"updated_at", "x"},
                                          {"backup_solution_ids", Json::array({"b1", 5, "zz"})}},
                                     key_));
  // b1 had lost its link when "nope" didn't resolve, so the item may claim it. The number and the
  // unknown id in the list are passed over without an error.
  EXPECT_EQ(q("SELECT infra_id FROM backup_solutions")[0][0], "inf1");
}

// Children of a tenant come back in rank order; each failing one becomes a
// warning in the order tried, keeps its trash row and leaves no rows behind.
TEST_F(TrashVault, TenantRestoreBringsBackItsChildrenInRankOrder) {
  // One value serves all the failing children: valid hex, but sealed under a key that isn't the
  // vault's, so that each fails at decryption.
  const std::string bad = sealed_hex("x", core::random_key());
  auto child = [&](const std::string& type, const std::string& id, Json extra) {
    extra["id"] = id;
    extra["tenant_id"] = "t1";
    return trash_row(type, id, extra.dump());
  };
  // Inserted against the rank order; the failing ones carry a stale encrypted member.
  child("dr_test", "dr1", {{"findings_encrypted", bad}});
  // This backup solution refers to inf1 and is written to the trash before it. Restored in
  // insertion order it would find no such item and lose the link, as an unknown infra_id does in
  // the test above.
  child("backup_solution", "b1", {{"name", "B"}, {"type", "nas"}, {"infra_id", "inf1"}, {"created_at", "x"}, {"updated_at", "x"}});
  child("infrastructure", "inf1", {{"name", "FW"}, {"created_at", "x"}, {"updated_at", "x"}});
  child("time_entry", "te1", {{"notes_encrypted", bad}});
  child("credentials", "c1", {{"name", "C"}, {"created_at", "x"}, {"updated_at", "x"}});
  child("licenses", "l1", {{"notes_encrypted", bad}});
  // A knowledge-base article whose second version fails: neither it nor its first version stays.
  child("kb_article", "kb1", {{"title", "T"}, {"created_at", "x"}, {"updated_at", "x"},
                              {"versions", Json::array({{{"id", "v1"}, {"title", "T"}, {"created_at", "x"}},
                                                        {{"id", "v2"}, {"created_at", "x"}}})}});
  // Neither this entry nor the next one may be touched. This one belongs to t2; the next one names
  // t1, but under a key that can't open it, so it can't be recognised as a child and gives no
  // warning either.
  trash_row("credential", "other", R"({"id":"other","tenant_id":"t2","name":"O"})");
  sql("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES ('undecryptable', 'credential', "
      "'u', '" + *encrypt_trash_payload(R"({"id":"u","tenant_id":"t1"})", core::random_key()) +
      "', datetime('now', '+1 day'))");
  const std::string tenant_entry = trash_row(
      "tenant", "t1",
      R"({"id":"t1","name":"Acme","contact_email":" a@b.de ","is_favorite":true,"sla_response_hours":1.5,)"
      R"("notes_encrypted":"","created_at":"2020-01-01 00:00:00","updated_at":"2020-01-02 00:00:00"})");

  auto answer = call("restore_from_trash", args({{"trashId", tenant_entry}}));
  ASSERT_TRUE(answer) << answer.error();
  const std::string stale =
      ": E_CRYPTO: trash field '{}_encrypted' cannot be decrypted \u2014 the entry likely predates a master password "
      "change and cannot be restored";
  auto warn = [&](const std::string& type, const std::string& field) {
    std::string s = stale;
    s.replace(s.find("{}"), 2, field);
    return type + s;
  };
  // The warnings follow the restore ranks although the entries were written in nearly the opposite
  // order. Each begins with the type word as stored, so "licenses" stays plural.
  EXPECT_EQ(answer->get<std::string>(),
            "Wiederhergestellt mit Warnungen: " + warn("licenses", "notes") +
                "; kb_article: NOT NULL constraint failed: kb_article_versions.title; " + warn("time_entry", "notes") +
                "; " + warn("dr_test", "findings"));
  // Values of the wrong type don't carry over: true isn't an integer, so is_favorite falls back to
  // 0, and 1.5 hours becomes NULL. The empty notes_encrypted turns into NULL, and the plain
  // contact_email column is left empty because the address moves to its encrypted column.
  EXPECT_EQ(q("SELECT name, is_favorite, sla_response_hours, notes_encrypted, contact_email, created_at FROM tenants")[0],
            (std::vector<std::string>{"Acme", "0", "<NULL>", "<NULL>", "<NULL>", "2020-01-01 00:00:00"}));
  auto sealed = conn().prepare("SELECT contact_email_encrypted FROM tenants");
  ASSERT_TRUE(sealed->step());
  auto email = core::decrypt_bytes(sealed->column_blob(0), key_);
  ASSERT_TRUE(email);
  EXPECT_EQ(std::string(email->vec().begin(), email->vec().end()), "a@b.de");
  EXPECT_EQ(n("SELECT COUNT(*) FROM credentials WHERE id = 'c1'"), 1);
  EXPECT_EQ(q("SELECT infra_id FROM backup_solutions")[0][0], "inf1");  // infrastructure came first
  EXPECT_EQ(n("SELECT COUNT(*) FROM kb_articles") + n("SELECT COUNT(*) FROM kb_article_versions"), 0);
  // Left in the trash are the four children that failed, the entry of the other tenant and the one
  // that can't be decrypted. The tenant, inf1, b1 and c1 have gone.
  EXPECT_EQ(q("SELECT entity_id FROM trash ORDER BY entity_id"),
            (std::vector<std::vector<std::string>>{{"dr1"}, {"kb1"}, {"l1"}, {"other"}, {"te1"}, {"u"}}));
  // The whole restore is logged once, for the tenant; the children that came back with it get no
  // entries of their own.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'restored'"), 1);
}

}  // namespace
}  // namespace brisel::test
