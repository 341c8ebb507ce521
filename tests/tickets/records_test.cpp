// The Ticket record, the row reader's lenient columns, the fingerprint and
// the two queries.
#include <set>

#include "brisel/core/crypto.hpp"
#include "db/field_key.hpp"
#include "fixture.hpp"

namespace brisel::test {
namespace {

// Checks what the ticket queries answer, from the fingerprint and the SQL text of the list filter
// up to a whole thread. Most rows are inserted by SQL, so that they can hold values, keys and row
// ids the commands would not produce. The thread tests then work out the expected answer a second
// way, with a plain statement over whole rows that opens each body itself, and compare it with
// get_ticket. Order, null handling and dropped rows must agree on both sides.
TEST(MessageHash, KnownValues) {
  // The fingerprints are pinned because they are stored with the messages: another algorithm or
  // seed would no longer match the rows already written.
  EXPECT_EQ(commands::message_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(commands::message_hash(""), "30406ea523c53def");
  // Longer than one 8-byte block, so the block loop runs too.
  EXPECT_EQ(commands::message_hash("Guten Tag, der Drucker druckt nicht.").size(), 16u);
}

TEST(TicketListQuery, FiltersAreBoundNeverWritten) {
  // The status placeholder is ?2 after a tenant filter but ?1 when it stands alone, so values must
  // be bound in the order tenant, status, without gaps. The constant 1=1 lets each filter start
  // with AND.
  const auto both = commands::ticket_list_query(true, true);
  EXPECT_NE(both.find("WHERE 1=1 AND tk.tenant_id = ?1 AND tk.status = ?2 ORDER BY tk.updated_at DESC"),
            std::string::npos);
  EXPECT_NE(commands::ticket_list_query(false, true).find("WHERE 1=1 AND tk.status = ?1 ORDER"), std::string::npos);
  EXPECT_NE(commands::ticket_list_query(false, false).find("WHERE 1=1 ORDER BY tk.updated_at DESC"),
            std::string::npos);
}

using TicketRecords = TicketsTest;

TEST_F(TicketRecords, EveryTicketHasItsEighteenMembersInOrder) {
  exec_ok(conn(),
          "INSERT INTO tickets (id, tenant_id, subject, updated_at) VALUES ('a', NULL, 'ohne', '2026-01-01 10:00:00'),"
          " ('b', 't2', 'mit', '2026-01-03 10:00:00')");
  exec_ok(conn(), "INSERT INTO ticket_messages (id, ticket_id, direction) VALUES ('m1', 'b', 'internal')");
  const Json list = ok("get_tickets");
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  // Comparing the whole list catches a missing, renamed or moved member alike. It relies on Json
  // keeping the order in which members were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tenant_id", "tenant_name", "email_account_id", "subject", "status",
                                            "priority", "source", "sender_email", "sender_name", "assigned_to",
                                            "message_count", "closed_at", "created_at", "updated_at", "sla_deadline",
                                            "sla_breached", "first_response_at"}));
  EXPECT_EQ(list[0]["id"], "b");  // newest updated_at first
  EXPECT_EQ(list[0]["tenant_name"], "Andere AG");
  EXPECT_EQ(list[0]["message_count"], 1);  // internal notes count
  EXPECT_EQ(list[1]["tenant_id"], nullptr);
  EXPECT_EQ(list[1]["tenant_name"], nullptr);
  EXPECT_EQ(list[1]["message_count"], 0);
}

TEST_F(TicketRecords, LenientColumnsAndUnreadableRows) {
  // The text columns hold a BLOB here: the TEXT affinity turns any number into text.
  exec_ok(conn(), "PRAGMA foreign_keys = OFF");
  // The tenant id without a tenant row can only be inserted while foreign keys are off. 'yes' is
  // no number and stays text in sla_breached, and x'3132' would read as "12" if the reader took a
  // BLOB for text.
  exec_ok(conn(),
          "INSERT INTO tickets (id, tenant_id, subject, sla_breached, sla_deadline, first_response_at, updated_at) "
          "VALUES ('gone', 'no-such-tenant', 's', 'yes', x'3132', x'33', '2026-01-05 00:00:00'),"
          " ('two', NULL, 's', 2, NULL, NULL, '2026-01-04 00:00:00'),"
          " ('bad', NULL, 's', 0, NULL, NULL, '2026-01-03 00:00:00')");
  // Switching enforcement back on does not check rows that are already there, so the orphan stays.
  exec_ok(conn(), "PRAGMA foreign_keys = ON");
  // A NULL where text is required makes the row unreadable; the list goes on.
  exec_ok(conn(), "UPDATE tickets SET subject = CAST(x'00ff' AS BLOB) WHERE id = 'bad'");
  const Json list = ok("get_tickets");
  // Three rows went in; 'bad' has a BLOB as its subject and is dropped without failing the list.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["tenant_id"], "no-such-tenant");
  EXPECT_EQ(list[0]["tenant_name"], nullptr);
  // Text in the flag column reads as false, while any non-zero integer, such as the 2 of the
  // second row, reads as true.
  EXPECT_EQ(list[0]["sla_breached"], false);
  // A BLOB in an optional text column is answered as null and the row is kept, unlike the required
  // subject.
  EXPECT_EQ(list[0]["sla_deadline"], nullptr);
  EXPECT_EQ(list[0]["first_response_at"], nullptr);
  EXPECT_EQ(list[1]["sla_breached"], true);
}

TEST_F(TicketRecords, FiltersOfTheList) {
  exec_ok(conn(),
          "INSERT INTO tickets (id, tenant_id, subject, status) VALUES ('a', 't1', 's', 'open'), "
          "('b', 't1', 's', 'closed'), ('c', 't2', 's', 'open'), ('d', 't2', 's', '')");
  // Collects the ids in a set, so these checks are about which tickets match and not about their
  // order.
  auto ids = [&](Json a) {
    std::set<std::string> s;
    for (const auto& t : ok("get_tickets", std::move(a))) s.insert(t["id"].get<std::string>());
    return s;
  };
  EXPECT_EQ(ids(args({{"tenantId", "t1"}, {"status", "open"}})), (std::set<std::string>{"a"}));
  EXPECT_EQ(ids(args({{"status", "open"}})), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(ids(args({{"status", ""}})), (std::set<std::string>{"d"}));
  // Status is compared exactly: "Closed" does not find ticket b, which is 'closed'.
  EXPECT_EQ(ids(args({{"status", "Closed"}})), (std::set<std::string>{}));
  // Bound as a value, the quote and the OR are just part of a tenant id that no ticket has.
  EXPECT_EQ(ids(args({{"tenantId", "t1' OR '1'='1"}})), (std::set<std::string>{}));
}

TEST_F(TicketRecords, OneTicketWithItsThread) {
  EXPECT_EQ(err("get_ticket", args({{"id", "nope"}})), "Query returned no rows");
  const std::string id = ticket("Drucker");
  EXPECT_EQ(ok("get_ticket", args({{"id", id}}))["messages"], Json::array());

  message(id, "erste");
  const auto other = core::random_key();
  auto sealed = core::encrypt_bytes(core::bytes_of("fremd"), other);
  ASSERT_TRUE(sealed);
  // Both rows share one blob sealed under a foreign key, so only the plain column decides:
  // 'legacy' falls back to its text, 'lost' has none and reads as null. The 2099 dates place them
  // after the message just written.
  auto st = conn().prepare(
      "INSERT INTO ticket_messages (id, ticket_id, direction, body_text, body_encrypted, created_at) VALUES "
      "('legacy', ?1, 'inbound', 'alter Klartext', ?2, '2099-01-01 00:00:00'), "
      "('lost', ?1, 'inbound', NULL, ?2, '2099-01-02 00:00:00')");
  ASSERT_TRUE(st);
  st->bind(1, id).bind(2, *sealed);
  ASSERT_TRUE(st->run());
  exec_ok(conn(), "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path, file_size, mime_type) "
                  "VALUES ('att', 'ticket_message', 'legacy', 'a.txt', 'attachments/a.txt', 1, 'text/plain')");
  const Json thread = ok("get_ticket", args({{"id", id}}));
  ASSERT_EQ(thread["messages"].size(), 3u);
  EXPECT_EQ(thread["messages"][0]["body_text"], "erste");
  EXPECT_EQ(thread["messages"][1]["body_text"], "alter Klartext");
  EXPECT_EQ(thread["messages"][1]["attachment_count"], 1);
  EXPECT_EQ(thread["messages"][2]["body_text"], nullptr);
  // The count includes the message whose body cannot be opened.
  EXPECT_EQ(thread["ticket"]["message_count"], 3);

  // After locking, the two queries fail with different errors: get_ticket reports the locked
  // vault, get_tickets the closed database.
  lock_vault();
  EXPECT_EQ(err("get_ticket", args({{"id", id}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("get_tickets"), "E_AUTH: database not open");
}

// The thread reads each sealed body apart from its row. Its order (ties
// included) and every message stay what the statement reading whole rows
// gave, with the body opened as before: a blob that opens as UTF-8 text,
// else the legacy plain column.
TEST_F(TicketRecords, ThreadIsTheWholeRowStatementsOrderAndBodies) {
  const std::string id = ticket("Langer Verlauf");
  const auto other = core::random_key();
  const auto seal = [](const std::string& text, const core::Key32& key) {
    return *core::encrypt_bytes(core::bytes_of(text), key);
  };
  // The stamps are out of order and shared by 16 of the 48 rows each, so the thread can be neither
  // in writing order nor free of ties.
  const char* const kStamps[] = {"2026-01-02 10:00:00", "2026-01-01 10:00:00", "2026-01-03 10:00:00"};
  auto st = conn().prepare(
      "INSERT INTO ticket_messages (id, ticket_id, direction, body_text, body_encrypted, created_at) "
      "VALUES (?1, ?2, 'inbound', ?3, ?4, ?5)");
  ASSERT_TRUE(st);
  for (int i = 0; i < 48; ++i) {
    std::optional<std::string> legacy = "alt " + std::to_string(i);
    std::optional<std::vector<std::uint8_t>> sealed;
    // Six kinds of body take turns: a long one, one with multi-byte text, one that opens to
    // invalid UTF-8, one under a foreign key, an empty blob and no blob. The kinds that reset
    // legacy have no plain text to fall back on, so the empty blob ends as null.
    switch (i % 6) {
      case 0: sealed = seal(std::string(9'000 + i, 'b'), key_); break;  // over several pages
      case 1: sealed = seal("Gr\xC3\xBC\xC3\x9F" + std::to_string(i), key_), legacy.reset(); break;
      case 2: sealed = seal("\xFF\xFE", key_); break;  // not UTF-8
      case 3: sealed = seal("fremd", other); break;
      case 4: sealed = std::vector<std::uint8_t>{}, legacy.reset(); break;
      case 5: break;
    }
    st->reset();
    st->bind_all("m" + std::to_string(i), id, legacy, sealed, kStamps[i % 3]);
    ASSERT_TRUE(st->run());
  }
  // A sealed body stored as text is no sealed body.
  exec_ok(conn(), "UPDATE ticket_messages SET body_encrypted = CAST(body_encrypted AS TEXT) WHERE id = 'm6'");

  std::vector<std::pair<std::string, Json>> expected;
  auto whole = conn().prepare(
      "SELECT tm.id, tm.body_text, tm.body_encrypted FROM ticket_messages tm WHERE tm.ticket_id = ?1 "
      "ORDER BY tm.created_at ASC");
  whole->bind(1, id);
  while (*whole->step()) {
    std::optional<std::vector<std::uint8_t>> sealed;
    // The type is checked first because a column of type TEXT must count as no sealed body, even
    // though its bytes could still be read as a blob.
    if (whole->column_type(2) == db::ColumnType::Blob) sealed = whole->column_blob(2);
    const auto body = db::decrypt_text_or_fallback(sealed, whole->column_text(1), key_);
    expected.emplace_back(*whole->column_text(0), body ? Json(*body) : Json(nullptr));
  }
  ASSERT_EQ(expected.size(), 48u);
  std::vector<std::pair<std::string, Json>> listed;
  const Json thread = ok("get_ticket", args({{"id", id}}));
  for (const auto& m : thread["messages"]) listed.emplace_back(m["id"], m["body_text"]);
  // Comparing pairs in sequence checks the order and the bodies at once.
  EXPECT_EQ(listed, expected);
  // The oracle itself saw every kind: opened bodies, fallbacks and nulls.
  const auto has = [&](const std::string& msg, const Json& body) {
    return std::find(expected.begin(), expected.end(), std::pair<std::string, Json>(msg, body)) != expected.end();
  };
  // The number gives the kind: 12 % 6 is 0, a long body of 9'000 + 12 letters; 8 % 6 is 2, which
  // opens but is no UTF-8 and falls back to "alt 8"; 10 % 6 is 4, with neither body. m6 would be a
  // long body too, but its blob was turned into text.
  EXPECT_TRUE(has("m12", std::string(9'012, 'b')));
  // The 7 is added separately because a hex escape takes in every hex digit that follows, so
  // "\x9F7" would be one escape too large for a char.
  EXPECT_TRUE(has("m7", std::string("Gr\xC3\xBC\xC3\x9F") + "7"));
  EXPECT_TRUE(has("m8", "alt 8"));
  EXPECT_TRUE(has("m6", "alt 6"));
  EXPECT_TRUE(has("m9", "alt 9"));
  EXPECT_TRUE(has("m10", nullptr));
}

// Messages of one second follow their row ids, whatever their ids or the
// order they were written in: the order the engine's sorter gave them when
// the thread was sorted after being read, and the one reading along the
// thread's index gives now. The rows get their row ids out of writing order,
// and another ticket's messages lie between them.
TEST_F(TicketRecords, ThreadTiesFollowTheRowIdAsTheSorterGaveThem) {
  const std::string id = ticket("Gleichzeitig");
  const std::string other = ticket("Daneben");
  struct Row {
    int rowid;
    const char* id;
    const std::string* ticket;
    const char* stamp;
  };
  // Row ids, message ids and writing order all disagree, so a thread sorted by the wrong one of
  // them shows. Row id 20 belongs to the other ticket and must not appear.
  const Row kRows[] = {
      {50, "a-spaet", &id, "2026-01-01 10:00:00"},   {10, "z-frueh", &id, "2026-01-01 10:00:00"},
      {30, "m-mitte", &id, "2026-01-01 10:00:00"},   {20, "fremd", &other, "2026-01-01 10:00:00"},
      {40, "b-vorher", &id, "2026-01-01 09:59:59"},  {5, "c-nachher", &id, "2026-01-01 10:00:01"},
      {60, "d-zuletzt", &id, "2026-01-01 10:00:00"},
  };
  auto st = conn().prepare(
      "INSERT INTO ticket_messages (rowid, id, ticket_id, direction, created_at) VALUES (?1, ?2, ?3, 'inbound', ?4)");
  ASSERT_TRUE(st);
  for (const auto& r : kRows) {
    st->reset();
    st->bind_all(r.rowid, r.id, *r.ticket, r.stamp);
    ASSERT_TRUE(st->run());
  }
  const Json thread = ok("get_ticket", args({{"id", id}}));
  std::vector<std::string> listed;
  for (const auto& m : thread["messages"]) listed.push_back(m["id"]);
  // Time decides first: b-vorher leads with row id 40 and c-nachher comes last with row id 5. The
  // four messages of 10:00:00 lie between them by row id 10, 30, 50, 60.
  EXPECT_EQ(listed, (std::vector<std::string>{"b-vorher", "z-frueh", "m-mitte", "a-spaet", "d-zuletzt", "c-nachher"}));

  // The same rows sorted by the engine after reading them by ticket alone.
  const std::string sorted =
      "SELECT tm.id FROM ticket_messages tm INDEXED BY idx_ticket_messages_ticket WHERE tm.ticket_id = '" + id +
      "' ORDER BY tm.created_at ASC";
  // INDEXED BY holds the engine to the index on the ticket, and the fourth column of the query
  // plan must show a separate sort. Without that check the comparison below could run along the
  // same index as get_ticket and prove nothing.
  bool sorts = false;
  for (const auto& r : rows(conn(), "EXPLAIN QUERY PLAN " + sorted)) sorts |= r[3] == "USE TEMP B-TREE FOR ORDER BY";
  EXPECT_TRUE(sorts);
  std::vector<std::string> by_sorter;
  for (const auto& r : rows(conn(), sorted)) by_sorter.push_back(r[0]);
  EXPECT_EQ(listed, by_sorter);
}

// The thread is written as its text while the rows are read. That text is
// byte for byte the dump of the TicketMessage objects the whole-row
// statement gives (texts that need escaping or are no valid UTF-8 in every
// member, bodies of every kind, rows left out for a column of the wrong
// type), with the ticket's own record in front.
TEST_F(TicketRecords, ThreadTextIsTheDumpOfTheMessageObjects) {
  const std::string id = ticket("Zitat \" und \\ Pfad");
  // Covers quotes, control characters, multi-byte text, broken and cut-off UTF-8 and an embedded
  // NUL, which needs a std::string built from parts. "Stra\xC3\x9F" is split from its "e" because
  // e is a hex digit and would be drawn into the escape.
  const std::string odd[] = {"schlicht",
                             "Zitat \" und \\ Pfad nach acht Bytes \"",
                             "Zeile\nneu\tTab\x01\x1f\x7f",
                             "Ger\xC3\xA4t Stra\xC3\x9F"
                             "e \xF0\x9F\x97\x91 dann \"",
                             "kaputt \xC3\x28 \xFF",
                             "abgeschnitten \xE2\x82",
                             std::string(20, 'a') + '\0' + std::string(20, 'b')};
  auto st = conn().prepare(
      "INSERT INTO ticket_messages (id, ticket_id, direction, sender_email, sender_name, subject, body_text, "
      "body_html, body_encrypted, message_id, in_reply_to, is_edited, edited_at, created_at, message_hash) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  ASSERT_TRUE(st);
  const auto other = core::random_key();
  for (int i = 0; i < 42; ++i) {
    const std::string& text = odd[i % 7];
    // Gives NULL in every third row, shifted by k, so that the optional columns are not all empty
    // in the same rows.
    const auto maybe = [&](int k) { return (i + k) % 3 ? std::optional<std::string>(text) : std::nullopt; };
    std::optional<std::vector<std::uint8_t>> sealed;
    // Every fourth row has no blob and every fifth is sealed under the foreign key. The sealed
    // text is two places further on than the plain one, so it shows which was used: row 1 opens to
    // odd[3] while its body_text is odd[1]. Row 2 seals the broken odd[4] and has to fall back.
    if (i % 4 != 3) sealed = *core::encrypt_bytes(core::bytes_of(odd[(i + 2) % 7]), i % 5 ? key_ : other);
    st->reset();
    st->bind_all("m" + std::to_string(i) + text, id, i % 2 ? "inbound" : text, maybe(0), maybe(1), maybe(2), maybe(0),
                 maybe(1), sealed, maybe(2), maybe(0), i % 3, maybe(1),
                 "2026-01-0" + std::to_string(1 + i % 4) + " 10:00:00", maybe(2));
    ASSERT_TRUE(st->run());
  }
  exec_ok(conn(),
          "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path) VALUES "
          "('a1', 'ticket_message', 'm1Zitat \" und \\ Pfad nach acht Bytes \"', 'a', 'a'), "
          "('a2', 'ticket_message', 'm0schlicht', 'b', 'b')");
  // Columns that are not what the record needs leave their row out.
  exec_ok(conn(), "UPDATE ticket_messages SET sender_name = CAST('blob' AS BLOB) WHERE id LIKE 'm5%'");
  exec_ok(conn(), "UPDATE ticket_messages SET is_edited = 'ja' WHERE id LIKE 'm6%'");
  exec_ok(conn(), "UPDATE ticket_messages SET created_at = CAST(created_at AS BLOB) WHERE id LIKE 'm7%'");
  exec_ok(conn(), "UPDATE ticket_messages SET message_hash = x'00' WHERE id LIKE 'm8%'");

  // The expected ticket part comes from the list, because both queries must give the same record.
  Json ticket_record;
  for (const auto& t : ok("get_tickets")) {
    if (t["id"] == id) ticket_record = t;
  }
  Json messages = Json::array();
  auto whole = conn().prepare(
      "SELECT tm.id, tm.ticket_id, tm.direction, tm.sender_email, tm.sender_name, tm.subject, tm.body_text, "
      "tm.body_html, tm.body_encrypted, tm.message_id, tm.in_reply_to, tm.is_edited, tm.edited_at, tm.created_at, "
      "(SELECT COUNT(*) FROM attachments WHERE entity_type = 'ticket_message' AND entity_id = tm.id), "
      "tm.message_hash FROM ticket_messages tm WHERE tm.ticket_id = ?1 ORDER BY tm.created_at ASC");
  ASSERT_TRUE(whole);
  whole->bind(1, id);
  while (*whole->step()) {
    // Three outcomes: a JSON string, a JSON null where NULL is allowed, and nullopt for a type
    // that makes the whole row unreadable.
    const auto text = [&](int col, bool may_be_null) -> std::optional<Json> {
      const auto type = whole->column_type(col);
      if (type == db::ColumnType::Null && may_be_null) return Json(nullptr);
      if (type != db::ColumnType::Text) return std::nullopt;
      return Json(*whole->column_text(col));
    };
    // One entry per column: 1 may be NULL, 0 must be text, and -1 marks the sealed body and
    // is_edited, which are no text and are handled apart.
    const int nullable[] = {0, 0, 0, 1, 1, 1, 1, 1, -1, 1, 1, -1, 1, 0};
    std::vector<Json> cols;
    // The edited flag must be a real integer here; text such as 'ja' drops the row, whereas the
    // ticket list reads text in sla_breached as false.
    bool readable = whole->column_type(11) == db::ColumnType::Integer;
    for (int col = 0; col < 14 && readable; ++col) {
      if (nullable[col] < 0) {
        // An empty placeholder keeps the index in cols equal to the column number, which the
        // assignments below rely on.
        cols.emplace_back();
        continue;
      }
      auto v = text(col, nullable[col] == 1);
      readable = v.has_value();
      if (v) cols.push_back(std::move(*v));
    }
    const auto hash = text(15, true);
    if (!readable || !hash) continue;
    std::optional<std::vector<std::uint8_t>> sealed;
    if (whole->column_type(8) == db::ColumnType::Blob) sealed = whole->column_blob(8);
    const auto body = db::decrypt_text_or_fallback(sealed, whole->column_text(6), key_);
    // Members must be added in the order of the answer, because the texts are compared byte for
    // byte.
    Json m = Json::object();
    const char* const names[] = {"id", "ticket_id", "direction", "sender_email", "sender_name", "subject"};
    for (int col = 0; col < 6; ++col) m[names[col]] = cols[col];
    m["body_text"] = body ? Json(*body) : Json(nullptr);
    m["body_html"] = cols[7];
    m["message_id"] = cols[9];
    m["in_reply_to"] = cols[10];
    m["is_edited"] = whole->column_int(11) != 0;
    m["edited_at"] = cols[12];
    m["created_at"] = cols[13];
    m["attachment_count"] = whole->column_int(14);
    m["message_hash"] = *hash;
    messages.push_back(std::move(m));
  }
  EXPECT_EQ(messages.size(), 38u);  // m5 to m8 left out
  Json expected = Json::object();
  expected["ticket"] = ticket_record;
  expected["messages"] = messages;

  // Called directly because the test needs the answer object itself, to read its carried text and
  // wipe it afterwards.
  auto answer = commands::get_ticket(app_, id);
  ASSERT_TRUE(answer) << answer.error();
  // The replace handler turns invalid UTF-8 into the replacement character, where the default one
  // would throw on the broken texts. The indent of -1 gives the compact form on one line.
  EXPECT_EQ(answer_text(*answer), expected.dump(-1, ' ', false, Json::error_handler_t::replace));
  // The count comes from the stored rows, so it is 42 although only 38 messages are listed.
  EXPECT_EQ(answer_value(*answer)["ticket"]["message_count"], 42);
  // Once sent, the carried text is wiped.
  wipe_answer_text(*answer);
  EXPECT_EQ(answer_text(*answer), "");
}

}  // namespace
}  // namespace brisel::test
