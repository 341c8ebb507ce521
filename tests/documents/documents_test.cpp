// Documents through the dispatcher against a real vault: sealed bodies,
// listing rules, versioned updates in one savepoint, deletes into the trash.
#include "brisel/core/crypto.hpp"
#include "support/files_vault.hpp"

namespace brisel::test {
namespace {

// create goes through the dispatcher, while body_of and insert work on the table directly. Tests
// can so compare what is stored with what is answered, and set up rows in states that create is
// not used for.
class Documents : public FilesVaultTest {
 protected:
  Json create(Json input) { return ok("create_document", args({{"input", std::move(input)}})); }
  // Opens the stored bytes with the vault's key. A body that does not open gives a marker text, so
  // the comparison in the test fails readably. The row must exist.
  std::string body_of(const std::string& id) {
    auto st = conn().prepare("SELECT content_encrypted FROM documents WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    auto opened = core::decrypt_bytes(st->column_blob(0), key_);
    return opened ? std::string(opened->vec().begin(), opened->vec().end()) : "<sealed otherwise>";
  }
  // Both extra texts start with a comma and must name as many columns as values. They go into the
  // SQL unchanged, so text values bring their own quotes.
  void insert(const std::string& id, const std::string& extra_columns, const std::string& extra_values) {
    exec_ok(conn(), "INSERT INTO documents (id, tenant_id, title, status" + extra_columns + ") VALUES ('" + id +
                        "', 't1', 'Titel " + id + "', 'draft'" + extra_values + ")");
  }
};

TEST_F(Documents, CreateSealsTheBodyAndAnswersFromTheInput) {
  const Json d = create({{"tenant_id", "t1"}, {"title", "Netzplan"}, {"content", "VLAN 10: Büro"}, {"tags", "netz"}});
  ASSERT_TRUE(d.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  // The order counts as well: the answer keeps its members as they were added, where a sorted
  // object would begin with classification.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tenant_id", "title", "content", "tags", "status", "file_path",
                                            "file_size", "mime_type", "created_at", "updated_at", "classification"}));
  EXPECT_EQ(d["classification"], "internal");
  EXPECT_EQ(d["content"], "VLAN 10: Büro");
  EXPECT_EQ(d["status"], "draft");
  EXPECT_EQ(d["file_path"], nullptr);
  EXPECT_EQ(d["file_size"], nullptr);
  // The answer to create has its times in RFC 3339 form, while the listing further down gives the
  // same field in SQLite's form.
  EXPECT_TRUE(is_rfc3339_utc(d["created_at"])) << d["created_at"];
  EXPECT_TRUE(is_rfc3339_utc(d["updated_at"]));

  const std::string id = d["id"];
  // The plain column stays NULL, so the readable body is not stored beside the sealed one.
  EXPECT_EQ(q("SELECT content IS NULL, tags, status FROM documents WHERE id = '" + id + "'"),
            (std::vector<std::vector<std::string>>{{"1", "netz", "draft"}}));
  EXPECT_EQ(body_of(id), "VLAN 10: Büro");
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'created' AND entity_type = 'document' AND entity_id = '" +
              id + "' AND entity_name = 'Netzplan'"),
            1);
  const Json listed = ok("get_documents", args({{"tenantId", "t1"}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["content"], "VLAN 10: Büro");
  EXPECT_TRUE(is_sqlite_datetime(listed[0]["created_at"])) << listed[0]["created_at"];
}

TEST_F(Documents, CreateWithoutBodyNeedsNoKeyAndKeepsTheGivenStatus) {
  // Without a body there is nothing to seal, so creating works without the key; with a body it is
  // refused further down.
  drop_field_key();
  const Json d = create({{"tenant_id", "t1"}, {"title", ""}, {"status", ""}});
  EXPECT_EQ(d["content"], nullptr);
  // An empty status is a value and is kept. The fallback to draft is for a status that is missing
  // or null.
  EXPECT_EQ(d["status"], "");
  EXPECT_EQ(q("SELECT content IS NULL, content_encrypted IS NULL, status, title FROM documents"),
            (std::vector<std::vector<std::string>>{{"1", "1", "", ""}}));
  EXPECT_EQ(err("create_document", args({{"input", {{"tenant_id", "t1"}, {"title", "x"}, {"content", "b"}}}})),
            "E_AUTH: vault locked");
  // The listing asks for the key before it matters whether there are rows: this tenant has none.
  EXPECT_EQ(err("get_documents", args({{"tenantId", "nobody"}})), "E_AUTH: vault locked");
  // The array form of the input, and a tenant that does not exist.
  **app_.field_key.lock() = key_;
  // The array gives the fields by position, tenant and title first. Its nulls count as not given,
  // so the status becomes draft.
  EXPECT_EQ(ok("create_document", args({{"input", Json::array({"t2", "Array", nullptr, nullptr, nullptr})}}))["status"],
            "draft");
  // The unknown tenant is caught by the database's foreign key, and its message is passed on
  // unchanged.
  EXPECT_EQ(err("create_document", args({{"input", {{"tenant_id", "nobody"}, {"title", "x"}}}})),
            "FOREIGN KEY constraint failed");
}

TEST_F(Documents, ListingNewestFirstWithBodyAndFileRules) {
  insert("old", ", updated_at", ", '2024-01-01 10:00:00'");
  insert("new", ", updated_at", ", '2025-06-01 10:00:00'");
  const auto other_key = core::random_key();
  // Sealed under a key the vault does not have, so the listing cannot open it. The row also gets a
  // plain text, to show that it is not used instead.
  auto foreign = core::encrypt_bytes(core::bytes_of("fremd"), other_key);
  ASSERT_TRUE(conn().execute("UPDATE documents SET content = 'alt', content_encrypted = ?1, tags = 'x', file_path = '',"
                             " file_size = 0, mime_type = '' WHERE id = 'old'",
                             *foreign));
  insert("plain", ", content, updated_at", ", 'nur Klartext', '2025-01-01 10:00:00'");
  insert("file", ", file_path, file_size, mime_type, updated_at",
         ", 'attachments/a_b.pdf', 12, 'application/pdf', '2023-01-01 10:00:00'");
  const Json listed = ok("get_documents", args({{"tenantId", "t1"}}));
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::string> order;
  for (const auto& d : listed) order.push_back(d["id"]);
  // The rows were inserted as old, new, plain, file, so this order can only come from their
  // stamps.
  EXPECT_EQ(order, (std::vector<std::string>{"new", "plain", "old", "file"}));
  // Sealed under another key: no body (not the plain column), the rest intact.
  EXPECT_EQ(listed[2]["content"], nullptr);
  EXPECT_EQ(listed[2]["title"], "Titel old");
  EXPECT_EQ(listed[2]["tags"], "x");
  // The row stores an empty path, size 0 and an empty type; the listing gives null for these, as
  // for a document without a file.
  EXPECT_EQ(listed[2]["file_path"], nullptr);
  EXPECT_EQ(listed[2]["file_size"], nullptr);
  EXPECT_EQ(listed[2]["mime_type"], nullptr);
  // This row has no sealed body, and then the plain column is used.
  EXPECT_EQ(listed[1]["content"], "nur Klartext");
  EXPECT_EQ(listed[3]["file_path"], "attachments/a_b.pdf");
  EXPECT_EQ(listed[3]["file_size"], 12);
  EXPECT_EQ(listed[3]["mime_type"], "application/pdf");
  EXPECT_EQ(ok("get_documents", args({{"tenantId", "t2"}})), Json::array());
  EXPECT_EQ(ok("get_documents", args({{"tenantId", "nobody"}})), Json::array());

  // A row that cannot be read fails the whole listing.
  exec_ok(conn(), "UPDATE documents SET status = NULL WHERE id = 'plain'");
  // Index 5 counts the selected columns from 0: id, tenant_id, title, content, tags, status.
  EXPECT_EQ(err("get_documents", args({{"tenantId", "t1"}})), "Invalid column type Null at index: 5, name: status");
}

// The listing sorts its rows without their sealed bodies, which it reads
// apart; the answer keeps the order the statement with the whole rows gave,
// over rows sharing their stamps, and fails on the row that statement
// reached first.
TEST_F(Documents, ListingOrderAndFailingRowAreTheOrderBySqlOnes) {
  // 60 rows over three stamps leave 20 rows to each, and among those the stamp alone settles no
  // order. By i % 3, d1 and d4 get the newest stamp and d2 the oldest.
  const char* const kStamps[] = {"2025-01-01 10:00:00", "2025-06-01 10:00:00", "2024-12-31 23:59:59"};
  for (int i = 0; i < 60; ++i) {
    insert("d" + std::to_string(i), ", updated_at", ", '" + std::string(kStamps[i % 3]) + "'");
  }
  // Just the id is read, but the statement keeps its full column list: rows with equal stamps come
  // out as SQLite's sorting leaves them, and that may depend on what is selected.
  auto sql_order = [&] {
    std::vector<std::string> ids;
    auto st = conn().prepare(
        "SELECT id, tenant_id, title, content, tags, status, COALESCE(file_path, '') AS file_path, "
        "COALESCE(file_size, 0) AS file_size, COALESCE(mime_type, '') AS mime_type, created_at, updated_at, "
        "content_encrypted FROM documents WHERE tenant_id = 't1' ORDER BY updated_at DESC");
    while (*st->step()) ids.push_back(*st->column_text(0));
    return ids;
  };
  std::vector<std::string> listed;
  for (const auto& d : ok("get_documents", args({{"tenantId", "t1"}}))) listed.push_back(d["id"]);
  EXPECT_EQ(listed, sql_order());

  // Two unreadable rows: d2 is read first in storage order, d4 comes first in
  // the listing's order, and its error is the answer.
  exec_ok(conn(), "UPDATE documents SET title = X'00' WHERE id = 'd4'");
  // Taken while d4 is the one broken row, so it is known to be the error of d4.
  const std::string title_error = err("get_documents", args({{"tenantId", "t1"}}));
  exec_ok(conn(), "UPDATE documents SET status = NULL WHERE id = 'd2'");
  const auto order = sql_order();
  // Holds the premise of the last check: d4 really comes before d2 in the listing.
  ASSERT_LT(std::find(order.begin(), order.end(), "d4"), std::find(order.begin(), order.end(), "d2"));
  // If both rows gave the same text, the next line could not tell which of them was reported.
  EXPECT_NE(title_error, "Invalid column type Null at index: 5, name: status");
  EXPECT_EQ(err("get_documents", args({{"tenantId", "t1"}})), title_error);
}

// A sealed body that is not UTF-8 lists with each invalid sequence replaced.
TEST_F(Documents, ListedBodiesAreUtf8) {
  // The byte FF gives one replacement character, EF BF BD, and the cut-off sequence E2 82 gives
  // one for its two bytes together. The literals are split because in \xFFcd the letters c and d
  // would be read as further hex digits of the escape.
  const struct {
    const char* id;
    std::string body;
    std::string listed;
  } kBodies[] = {
      {"ascii", std::string(20 * 1024, 'x'), std::string(20 * 1024, 'x')},
      {"umlauts", "Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
      {"broken",
       "ab\xFF"
       "cd\xE2\x82",
       "ab\xEF\xBF\xBD"
       "cd\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& b : kBodies) {
    insert(b.id, "", "");
    ASSERT_TRUE(conn().execute("UPDATE documents SET content_encrypted = ?1 WHERE id = ?2",
                               *core::encrypt_bytes(core::bytes_of(b.body), key_), std::string(b.id)));
  }
  const Json listed = ok("get_documents", args({{"tenantId", "t1"}}));
  ASSERT_EQ(listed.size(), std::size(kBodies));
  for (const auto& b : kBodies) {
    // Looked up by id, since the rows were inserted without a stamp and their order is not tested
    // here.
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const Json& d) { return d["id"] == b.id; });
    ASSERT_NE(it, listed.end()) << b.id;
    EXPECT_EQ((*it)["content"], b.listed) << b.id;
  }
}

// The body is read apart from its row: whatever kind of value the sealed
// column holds, the listing answers what opening the column's bytes gives.
TEST_F(Documents, ListedBodyOfEveryStoredKind) {
  const std::string large(30 * 1024, 'g');  // spills over several pages
  const auto sealed = [&](const std::string& body) { return *core::encrypt_bytes(core::bytes_of(body), key_); };
  // The cast to TEXT keeps the bytes, so that body still opens. Numbers and an empty blob do not
  // open and give null, not an error and not the plain text. A column that is NULL falls back to
  // the plain text.
  const struct {
    const char* id;
    std::string value;  // SQL for content_encrypted; ?1 is sealed(large), ?2 sealed("kurz")
    Json listed;
  } kKinds[] = {
      {"large", "?1", large},
      {"as_text", "CAST(?2 AS TEXT)", "kurz"},
      {"integer", "123456789012345678", nullptr},
      {"real", "-1.5e300", nullptr},
      {"empty", "X''", nullptr},
      {"null", "NULL", "Klartext"},
  };
  for (const auto& k : kKinds) {
    insert(k.id, ", content", ", 'Klartext'");
    // ?3 makes ?1 and ?2 bindable where the value leaves them out.
    ASSERT_TRUE(conn().execute("UPDATE documents SET content_encrypted = " + k.value + " WHERE id = ?3", sealed(large),
                               sealed("kurz"), std::string(k.id)))
        << k.id;
  }
  const Json listed = ok("get_documents", args({{"tenantId", "t1"}}));
  ASSERT_EQ(listed.size(), std::size(kKinds));
  for (const auto& k : kKinds) {
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const Json& d) { return d["id"] == k.id; });
    ASSERT_NE(it, listed.end()) << k.id;
    EXPECT_EQ((*it)["content"], k.listed) << k.id;
  }
}

TEST_F(Documents, UpdateVersionsTheNamedFieldsAndAnswersTheStoredRow) {
  const std::string id = create({{"tenant_id", "t1"}, {"title", "Alt"}, {"content", "v1"}, {"tags", "a"}})["id"];
  const std::int64_t audits = n("SELECT COUNT(*) FROM audit_log");

  // tags is null here, which counts as not given: the old value stays, and changed_fields leaves
  // it out.
  const Json u = ok("update_document", args({{"id", id}, {"title", "Neu"}, {"content", "v2"}, {"tags", nullptr}}));
  EXPECT_EQ(u["title"], "Neu");
  // The answer to an update does not carry the body; the listing below shows that the new one was
  // stored.
  EXPECT_EQ(u["content"], nullptr);
  EXPECT_EQ(u["tags"], "a");
  EXPECT_TRUE(is_sqlite_datetime(u["updated_at"]));
  EXPECT_EQ(body_of(id), "v2");
  EXPECT_EQ(ok("get_documents", args({{"tenantId", "t1"}}))[0]["content"], "v2");
  EXPECT_EQ(q("SELECT version, changed_fields FROM entity_versions WHERE entity_type = 'document'"),
            (std::vector<std::vector<std::string>>{{"1", "title,content"}}));
  const std::string snapshot = q("SELECT snapshot FROM entity_versions")[0][0];
  // The snapshot holds the title from before the update, so a version describes the state that was
  // replaced.
  EXPECT_NE(snapshot.find("\"title\":\"Alt\""), std::string::npos) << snapshot;

  // An empty string is a value, unlike null, so it clears the tags and is recorded as a change.
  ok("update_document", args({{"id", id}, {"tags", ""}, {"status", "final"}}));
  EXPECT_EQ(q("SELECT tags, status FROM documents"), (std::vector<std::vector<std::string>>{{"", "final"}}));
  EXPECT_EQ(q("SELECT changed_fields FROM entity_versions ORDER BY version")[1][0], "tags,status");

  // Only the id: no version, the row as it stands.
  EXPECT_EQ(ok("update_document", args({{"id", id}}))["status"], "final");
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 2);
  EXPECT_EQ(err("update_document", args({{"id", "missing"}, {"title", "x"}})), "Query returned no rows");
  // The failed update of an unknown id left no version behind.
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 2);
  // Updates are recorded as versions; they add nothing to the audit log.
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log"), audits);
  EXPECT_TRUE(err("update_document", args({{"id", id}, {"title", 5}})).starts_with("invalid args `title`"));
}

TEST_F(Documents, AFailingStatementLeavesTheDocumentAndItsVersionsUnchanged) {
  const std::string id = create({{"tenant_id", "t1"}, {"title", "Stabil"}, {"content", "Inhalt"}})["id"];
  // The trigger fires when status is written and RAISE(ABORT) undoes that statement alone. Changes
  // made by earlier statements of the same update, and its version, go back only if the command
  // rolls back its savepoint.
  exec_ok(conn(), "CREATE TRIGGER refuse_status BEFORE UPDATE OF status ON documents BEGIN "
                  "SELECT RAISE(ABORT, 'status refused'); END");
  EXPECT_EQ(err("update_document", args({{"id", id}, {"title", "Kaputt"}, {"content", "neu"}, {"status", "x"}})),
            "status refused");
  EXPECT_EQ(q("SELECT title, status FROM documents"), (std::vector<std::vector<std::string>>{{"Stabil", "draft"}}));
  EXPECT_EQ(body_of(id), "Inhalt");
  EXPECT_EQ(n("SELECT COUNT(*) FROM entity_versions"), 0);
  // A transaction left open here would take later commands on this connection into it.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Documents, DeleteMovesIntoTheTrashUnlessHeld) {
  const std::string id = create({{"tenant_id", "t1"}, {"title", "Weg damit"}, {"content", "geheim"}})["id"];
  const std::string held = create({{"tenant_id", "t1"}, {"title", "Beweis"}})["id"];
  // The hold names the second document, so the same command can be seen to delete one and refuse
  // the other.
  exec_ok(conn(), "INSERT INTO legal_holds (id, title, entity_type, entity_id, hold_reason) VALUES ('h1', 'Fall', "
                  "'document', '" + held + "', 'Prüfung')");

  EXPECT_EQ(ok("delete_document", args({{"id", id}})), nullptr);
  EXPECT_EQ(n("SELECT COUNT(*) FROM documents WHERE id = '" + id + "'"), 0);
  // The enc: prefix shows that the deleted row is kept in the trash in sealed form.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash WHERE entity_type = 'document' AND entity_id = '" + id +
              "' AND entity_data LIKE 'enc:%'"),
            1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted' AND entity_name = 'Weg damit'"), 1);

  // A held document is refused before anything moves: the counts below still find it in its table
  // and one entry in the trash.
  EXPECT_EQ(err("delete_document", args({{"id", held}})),
            "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted");
  EXPECT_EQ(err("delete_document", args({{"id", "missing"}})), "Query returned no rows");
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM documents"), 1);

  // Restored from the trash, the body opens again.
  const std::string trash_id = q("SELECT id FROM trash")[0][0];
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", trash_id}})));
  // body_of uses the vault's key, so the way through the trash has kept the body sealed under that
  // key.
  EXPECT_EQ(body_of(id), "geheim");
}

}  // namespace
}  // namespace brisel::test
