// Knowledge-base articles through the dispatcher: the sealed content, the
// listing and its previews, updates with their versions, the restore of a
// version and the delete into the trash with the hold and key guards.
#include <fstream>
#include <iterator>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/kb/kb.hpp"
#include "support/record_vault.hpp"

namespace brisel::test {
namespace {

// The answer when the field key at the time of writing is no longer the one the command began
// with.
const std::string kConflict = "E_CONFLICT: master password changed while this operation was pending — please retry";
// The same text is expected whether the hold names the article, its tenant or no target at all.
const std::string kHeld = "E_FORBIDDEN: entity is under an active legal hold and cannot be deleted";

// Helpers that run the commands through the dispatcher. Direct SQL serves to inspect the rows or
// to bring them into states the commands do not produce.
class Kb : public RecordVault {
 protected:
  Json create(Json input) { return ok("create_kb_article", args({{"input", std::move(input)}})); }
  // Passing std::nullopt leaves tenant_id out, which makes a global article. The default belongs
  // to t1.
  std::string create_id(const std::string& title, const std::string& content = "Inhalt",
                        std::optional<std::string> tenant = "t1") {
    Json input = {{"title", title}, {"content", content}};
    if (tenant) input["tenant_id"] = *tenant;
    return create(input)["id"];
  }
  // Returns the article as it is after the update, including its new version number.
  Json update(const std::string& id, Json input) {
    return ok("update_kb_article", args({{"id", id}, {"input", std::move(input)}}));
  }
  // An article at version 3 with the version rows 1 and 2 (titles "v1", "v2").
  std::string three_versions() {
    // Each update moves the replaced state into the versions table before the new one takes its
    // place. The current "v3" is therefore in no version row, and its tags are "b".
    const std::string id = create_id("v1", "eins");
    update(id, {{"title", "v2"}, {"content", "zwei"}, {"tags", "a"}});
    update(id, {{"title", "v3"}, {"content", "drei"}, {"tags", "b"}});
    return id;
  }
  std::int64_t audits(const std::string& action) {
    return n("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'kb_article' AND action = '" + action + "'");
  }
  // Both tables as text, for "nothing changed" and "back byte for byte".
  std::string tables() {
    // hex makes the sealed bytes comparable as text, and the fixed order keeps two calls
    // comparable. Sealing the same content again also shows as a change, since each sealing gives
    // other bytes.
    std::string out;
    for (const auto& r : q("SELECT id, tenant_id, title, hex(content_encrypted), tags, version, sync_id, created_at, "
                           "updated_at FROM kb_articles ORDER BY id"))
      out += join(r, "|") + "\n";
    for (const auto& r : q("SELECT id, article_id, title, hex(content_encrypted), version, created_at FROM "
                           "kb_article_versions ORDER BY version"))
      out += join(r, "|") + "\n";
    return out;
  }
};

TEST_F(Kb, CreateStoresTheTrimmedTitleAndOnlyTheSealedContent) {
  // A distinctive text, so that the search through the raw database file at the end cannot hit it
  // by chance.
  const std::string marker = "Geheimer Inhalt 7f3a9c";
  const Json a = create({{"tenant_id", "t1"}, {"title", "  T  "}, {"content", marker}, {"tags", " x, y "}});
  EXPECT_EQ(keys(a), (std::vector<std::string>{"id", "tenant_id", "title", "content", "tags", "version", "created_at",
                                                "updated_at"}));
  EXPECT_EQ(a["title"], "T");
  EXPECT_EQ(a["tenant_id"], "t1");
  EXPECT_EQ(a["content"], marker);
  // Tags are stored as given, while the title above lost its spaces.
  EXPECT_EQ(a["tags"], " x, y ");
  EXPECT_EQ(a["version"], 1);
  EXPECT_EQ(a["created_at"], a["updated_at"]);
  EXPECT_TRUE(is_sqlite_datetime(a["created_at"]));
  const std::string id = a["id"];
  EXPECT_EQ(opened("kb_articles", "content_encrypted", id), marker);
  // sync_id is an identifier of its own, not a copy of id.
  EXPECT_EQ(n("SELECT COUNT(*) FROM kb_articles WHERE sync_id IS NOT NULL AND sync_id <> id"), 1);
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'created' AND entity_type = 'kb_article'"),
            (std::vector<std::vector<std::string>>{{id, "T"}}));

  // An empty content is sealed too; a global article has no tenant.
  const Json empty = create({{"title", "Leer"}, {"content", ""}});
  EXPECT_EQ(empty["tenant_id"], nullptr);
  EXPECT_EQ(empty["tags"], nullptr);
  EXPECT_EQ(empty["content"], "");
  EXPECT_EQ(opened("kb_articles", "content_encrypted", empty["id"]), "");

  // New rows may still sit in the write-ahead log. The checkpoint moves them into the main file,
  // as otherwise the search below could miss the text merely because the row is not there yet.
  exec_ok(conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
  std::ifstream f(db_path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // An empty read would make the search succeed without having looked at anything.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(marker), std::string::npos);
}

TEST_F(Kb, BadInputIsRefusedAndWritesNothing) {
  const std::string blank = "E_VALIDATION: title must not be empty";
  struct Case {
    const char* what;
    Json input;
    std::string error;  // the whole text, or "input" for the argument error naming it
  };
  // The blank title is refused by the command, and the missing or mistyped members by the argument
  // check. The unknown tenant gets as far as the database, whose foreign key message comes back
  // unchanged.
  const std::vector<Case> cases = {
      {"blank title", {{"title", " \t  "}, {"content", "x"}}, blank},
      {"no title", {{"content", "x"}}, "input"},
      {"no content", {{"title", "T"}}, "input"},
      {"number as title", {{"title", 5}, {"content", "x"}}, "input"},
      {"null content", {{"title", "T"}, {"content", nullptr}}, "input"},
      {"unknown tenant", {{"tenant_id", "nobody"}, {"title", "T"}, {"content", "x"}}, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string e = err("create_kb_article", args({{"input", c.input}}));
    // The argument error carries further detail, so only the part naming the argument and the
    // command is compared.
    if (c.error == "input") {
      EXPECT_NE(e.find("invalid args `input` for command `create_kb_article`"), std::string::npos) << e;
    } else {
      EXPECT_EQ(e, c.error);
    }
  }
  const std::string id = create_id("A");
  // Taken after the one successful create. The two refused updates must leave the rows, the
  // version and the sealed bytes as they are.
  const std::string before = tables();
  EXPECT_EQ(err("update_kb_article", args({{"id", id}, {"input", {{"title", "\t"}, {"content", "x"}}}})), blank);
  EXPECT_NE(err("update_kb_article", args({{"id", id}, {"input", {{"title", "T"}}}})).find("`input`"),
            std::string::npos);
  EXPECT_EQ(tables(), before);
  // The single entry belongs to "A"; the refused creates above left none.
  EXPECT_EQ(audits("created"), 1);

  // The blank title is answered before the lock; a good one meets the lock.
  drop_field_key();
  EXPECT_EQ(err("create_kb_article", args({{"input", {{"title", "  "}, {"content", "x"}}}})), blank);
  EXPECT_EQ(err("create_kb_article", args({{"input", {{"title", "T"}, {"content", "x"}}}})), "E_AUTH: vault locked");
  EXPECT_EQ(err("update_kb_article", args({{"id", id}, {"input", {{"title", "T"}, {"content", "x"}}}})),
            "E_AUTH: vault locked");
  EXPECT_EQ(err("get_kb_articles"), "E_AUTH: vault locked");
  EXPECT_EQ(err("delete_kb_article", args({{"id", id}})), "E_AUTH: vault locked");
  // The version list holds numbers, titles and times but no content, so it works without the field
  // key. It still needs the open database, as the last check shows. It is empty here because no
  // update of the article succeeded.
  EXPECT_EQ(ok("get_kb_article_versions", args({{"id", id}})), Json::array());
  close_vault();
  EXPECT_EQ(err("get_kb_article_versions", args({{"id", id}})), "E_AUTH: database not open");
}

TEST_F(Kb, ListKeepsGlobalAndTenantArticlesApartAndCutsPreviewsByCharacter) {
  // Each umlaut takes two bytes in UTF-8. 151 of them are 302 bytes, and a preview of 150
  // characters is the first 300 bytes plus "...". A cut at 150 bytes would keep just 75
  // characters.
  std::string ae;
  for (int i = 0; i < 151; ++i) ae += "\xC3\xA4";
  struct Case {
    const char* what;
    std::string content;
    Json preview;
  };
  // Exactly 150 characters stay whole and get no dots; the cut starts at 151.
  const std::vector<Case> cases = {
      {"150 characters", std::string(150, 'a'), std::string(150, 'a')},
      {"151 characters", std::string(151, 'a'), std::string(150, 'a') + "..."},
      {"151 umlauts", ae, ae.substr(0, 300) + "..."},
      {"empty", "", ""},
  };
  // The name of the case doubles as the title, so its row can be found again below.
  for (const auto& c : cases) create_id(c.what, c.content);
  const std::string global = create_id("Global", "für alle", std::nullopt);
  create_id("Andere", "x", "t2");

  const Json listed = ok("get_kb_articles", args({{"tenantId", "t1"}}));
  // The size matches the cases alone, so neither the global article nor the one of t2 is in the
  // list.
  ASSERT_EQ(listed.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Looked up by title, because articles created within the same second have no dependable
    // order.
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const Json& j) { return j["title"] == c.what; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ((*it)["preview"], c.preview);
    EXPECT_EQ(keys(*it), (std::vector<std::string>{"id", "tenant_id", "title", "tags", "version", "preview",
                                                    "created_at", "updated_at"}));
  }
  const Json globals = ok("get_kb_articles");
  ASSERT_EQ(globals.size(), 1u);
  EXPECT_EQ(globals[0]["id"], global);
  // A null tenantId means the same as a missing one: the global articles, not those of every
  // tenant.
  EXPECT_EQ(ok("get_kb_articles", args({{"tenantId", nullptr}})), globals);
  // An unknown tenant gives an empty list, not an error.
  EXPECT_EQ(ok("get_kb_articles", args({{"tenantId", "none"}})), Json::array());

  // Newest update first.
  sql("UPDATE kb_articles SET updated_at = '2020-01-01 00:00:00' WHERE tenant_id = 't1'");
  // The times are set by hand, since the rows above were created too close together to be told
  // apart by their stamps.
  sql("UPDATE kb_articles SET updated_at = '2030-01-01 00:00:00' WHERE title = 'empty'");
  EXPECT_EQ(ok("get_kb_articles", args({{"tenantId", "t1"}}))[0]["title"], "empty");

  // A content sealed under another key: listed with a null preview, read as "".
  const auto foreign = core::encrypt_bytes(core::bytes_of(std::string("fremd")), core::random_key());
  // Sealed with a random key, the blob is well formed but does not open with the vault's key. The
  // list and the single read treat that differently: null marks a preview that could not be made,
  // while the article itself is still returned with its title.
  ASSERT_TRUE(foreign);
  ASSERT_TRUE(conn().execute("UPDATE kb_articles SET content_encrypted = ?1 WHERE id = ?2", *foreign, global));
  EXPECT_EQ(ok("get_kb_articles")[0]["preview"], nullptr);
  const Json read = ok("get_kb_article", args({{"id", global}}));
  EXPECT_EQ(read["content"], "");
  EXPECT_EQ(read["title"], "Global");
  // A row of the wrong shape is left out of the list, the others stay.
  sql("UPDATE kb_articles SET version = 'zwei' WHERE title = 'empty'");
  // One row fewer: the text 'zwei' cannot be read as a version number, and that row alone drops
  // out.
  EXPECT_EQ(ok("get_kb_articles", args({{"tenantId", "t1"}})).size(), cases.size() - 1);
  EXPECT_EQ(err("get_kb_article", args({{"id", "missing"}})), "E_NOT_FOUND: article not found");
}

TEST_F(Kb, UpdateKeepsTheReplacedStateAndOnlyChangesTitleContentAndTags) {
  const std::string id = create_id("Gleich", "Text");
  // There is one article at this point, so the statement needs no condition.
  sql("UPDATE kb_articles SET tags = 'alt'");
  const std::string sealed = q("SELECT hex(content_encrypted) FROM kb_articles")[0][0];
  // Unchanged values still count as an update: the version goes from 1 to 2 and a version row is
  // written. The tenant_id in the input is ignored, and the article stays with t1.
  const Json same = update(id, {{"title", "Gleich"}, {"content", "Text"}, {"tags", "alt"}, {"tenant_id", "t2"}});
  EXPECT_EQ(same["version"], 2);
  EXPECT_EQ(same["content"], "Text");
  EXPECT_EQ(same["tags"], "alt");
  EXPECT_EQ(same["tenant_id"], "t1");
  EXPECT_EQ(n("SELECT COUNT(*) FROM kb_article_versions WHERE article_id = '" + id + "' AND version = 1"), 1);
  // The version row holds the replaced ciphertext byte for byte; the new one has a fresh nonce.
  EXPECT_EQ(q("SELECT hex(content_encrypted) FROM kb_article_versions")[0][0], sealed);
  EXPECT_NE(q("SELECT hex(content_encrypted) FROM kb_articles")[0][0], sealed);
  // Tags left out of the input are cleared, not kept, so a caller has to send them along each
  // time.
  const Json cleared = update(id, {{"title", " Neu "}, {"content", "Anders"}});
  EXPECT_EQ(cleared["tags"], nullptr);
  EXPECT_EQ(cleared["title"], "Neu");
  EXPECT_EQ(cleared["version"], 3);
  EXPECT_EQ(q("SELECT entity_name FROM audit_log WHERE action = 'updated' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"Gleich"}, {"Neu"}}));

  const std::string before = tables();
  EXPECT_EQ(err("update_kb_article", args({{"id", "missing"}, {"input", {{"title", "T"}, {"content", "x"}}}})),
            "E_NOT_FOUND: article not found");
  EXPECT_EQ(tables(), before);
  // A failed update must end its transaction. If it stayed open, the writes of the next command
  // would join it and not be committed on their own.
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(audits("updated"), 2);
  // A following write of another command is committed.
  ok("create_tenant", args({{"input", {{"name", "Danach"}}}}));
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(n("SELECT COUNT(*) FROM tenants WHERE name = 'Danach'"), 1);
}

TEST_F(Kb, VersionsListTheReplacedStatesAndARestoreIsTheNextVersion) {
  const std::string fresh = create_id("Neu");
  // An article that was never updated has no replaced states to list.
  EXPECT_EQ(ok("get_kb_article_versions", args({{"id", fresh}})), Json::array());
  const std::string id = three_versions();
  // Newest first, and without the current state: an article at version 3 lists 2 and 1.
  const Json versions = ok("get_kb_article_versions", args({{"id", id}}));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(keys(versions[0]), (std::vector<std::string>{"version", "title", "created_at"}));
  EXPECT_EQ(versions[0]["version"], 2);
  EXPECT_EQ(versions[0]["title"], "v2");
  EXPECT_EQ(versions[1]["version"], 1);
  EXPECT_EQ(versions[1]["title"], "v1");

  const std::string before = tables();
  // Version 3 is the current state and has no version row, so it cannot be restored. A missing
  // article gives the same answer.
  EXPECT_EQ(err("restore_kb_article_version", args({{"id", id}, {"version", 3}})), "E_NOT_FOUND: version not found");
  EXPECT_EQ(err("restore_kb_article_version", args({{"id", "missing"}, {"version", 1}})),
            "E_NOT_FOUND: version not found");
  // Text, a fraction and 2^32, which is one more than 32 bits can hold, are refused as arguments
  // before the article is looked up.
  for (const Json& bad : {Json("2"), Json(1.5), Json(4294967296.0)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_NE(err("restore_kb_article_version", args({{"id", id}, {"version", bad}})).find("invalid args `version`"),
              std::string::npos);
  }
  EXPECT_EQ(tables(), before);

  // The article was at 3. Its state moves into version row 3, title and content come from row 1,
  // and the number goes on to 4 instead of back to 1. Tags stay "b", because the version rows hold
  // none.
  const Json restored = ok("restore_kb_article_version", args({{"id", id}, {"version", 1}}));
  EXPECT_EQ(restored["version"], 4);
  EXPECT_EQ(restored["title"], "v1");
  EXPECT_EQ(restored["content"], "eins");
  EXPECT_EQ(restored["tags"], "b");
  EXPECT_EQ(restored["tenant_id"], "t1");
  // A restore removes nothing: the rows 1 and 2 stay, and the replaced state joins them.
  EXPECT_EQ(q("SELECT version, title FROM kb_article_versions WHERE article_id = '" + id + "' ORDER BY version DESC"),
            (std::vector<std::vector<std::string>>{{"3", "v3"}, {"2", "v2"}, {"1", "v1"}}));
  // The restored state is the version row's ciphertext, not a new sealing.
  EXPECT_EQ(n("SELECT COUNT(*) FROM kb_articles a JOIN kb_article_versions v ON v.article_id = a.id AND v.version = 1 "
              "WHERE a.content_encrypted = v.content_encrypted"),
            1);
  // The entry has an empty name and gives the restored number in its details.
  EXPECT_EQ(q("SELECT entity_id, entity_name, details FROM audit_log WHERE action = 'restored'"),
            (std::vector<std::vector<std::string>>{{id, "", "Version 1"}}));

  // A version that no longer opens comes back with an empty content.
  const auto foreign = core::encrypt_bytes(core::bytes_of(std::string("fremd")), core::random_key());
  ASSERT_TRUE(foreign);
  // Version numbers repeat between articles, but "Neu" has no version rows, so this touches one
  // row.
  ASSERT_TRUE(conn().execute("UPDATE kb_article_versions SET content_encrypted = ?1 WHERE version = 2", *foreign));
  // The restore goes through in spite of the unreadable content and returns an empty text for it.
  EXPECT_EQ(ok("restore_kb_article_version", args({{"id", id}, {"version", 2}}))["content"], "");
}

TEST_F(Kb, DeleteMovesTheArticleAndItsVersionsIntoTheTrashAndTheTrashBringsThemBack) {
  const std::string id = three_versions();
  // This gives three version rows, and the missing tags put a NULL into the row that has to
  // survive the trip through the trash.
  update(id, {{"title", "v4"}, {"content", "vier"}});
  ASSERT_EQ(n("SELECT COUNT(*) FROM kb_article_versions"), 3);
  // The reference for the restore at the end, with ids, times and sealed bytes of both tables.
  const std::string before = tables();
  const std::string hex = q("SELECT hex(content_encrypted) FROM kb_articles")[0][0];

  EXPECT_EQ(ok("delete_kb_article", args({{"id", id}})), nullptr);
  // Counts cannot be negative, so a sum of zero means that both tables are empty.
  EXPECT_EQ(n("SELECT COUNT(*) FROM kb_articles") + n("SELECT COUNT(*) FROM kb_article_versions"), 0);
  EXPECT_EQ(q("SELECT entity_type, julianday(expires_at) - julianday(deleted_at) FROM trash"),
            (std::vector<std::vector<std::string>>{{"kb_article", "30.0"}}));
  const Json snap = trash_snapshot(id);
  // The snapshot is the article's row with the tenant's name, a category and the version rows
  // added. The nested versions carry no article_id, since the article around them supplies it.
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"id", "tenant_id", "title", "content_encrypted", "tags", "version",
                                                   "sync_id", "created_at", "updated_at", "tenant_name", "category",
                                                   "versions"}));
  // The content stays sealed in the trash: the snapshot holds the hex of the ciphertext, not the
  // text.
  EXPECT_EQ(snap["content_encrypted"], hex);
  EXPECT_EQ(snap["tenant_name"], "Kunde");
  EXPECT_EQ(snap["category"], "kb_article");
  ASSERT_EQ(snap["versions"].size(), 3u);
  EXPECT_EQ(keys(snap["versions"][0]), (std::vector<std::string>{"id", "title", "content_encrypted", "version",
                                                                  "created_at"}));
  EXPECT_EQ(q("SELECT entity_id, entity_name FROM audit_log WHERE action = 'deleted'"),
            (std::vector<std::vector<std::string>>{{id, "v4"}}));

  const std::string trash_id = q("SELECT id FROM trash")[0][0];
  // The article returns with its old id, times and version rows, and the content opens as before
  // because the sealed bytes are unchanged.
  ASSERT_TRUE(call("restore_from_trash", args({{"trashId", trash_id}})));
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(ok("get_kb_article", args({{"id", id}}))["content"], "vier");

  // The delete passes on the database's own message for a missing row, unlike the read and the
  // update with their E_NOT_FOUND.
  EXPECT_EQ(err("delete_kb_article", args({{"id", "missing"}})), "Query returned no rows");
  // The restore took the entry out of the trash, and the failed delete added none.
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
}

TEST_F(Kb, HoldsAndAFailingHoldCheckRefuseTheDelete) {
  const std::string id = three_versions();
  const std::string before = tables();
  struct Case {
    const char* what;
    Json hold;
  };
  // The scope widens from one article to its tenant and then to everything: a hold created without
  // a target covers every record.
  const std::vector<Case> cases = {
      {"the article", args({{"entityType", "kb_article"}, {"entityId", id}})},
      {"its tenant", args({{"tenantId", "t1"}})},
      {"every record", args({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the cases are const and the title and reason still have to be added.
    Json hold = c.hold;
    hold["title"] = "Prüfung";
    hold["holdReason"] = "Streit";
    const std::string hold_id = ok("create_legal_hold", hold)["id"];
    EXPECT_EQ(err("delete_kb_article", args({{"id", id}})), kHeld);
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
    // Released within the pass, so that the next hold is tested alone and the delete at the end
    // can go through.
    ok("release_legal_hold", args({{"id", hold_id}}));
  }
  // With the table out of reach the check itself fails. The delete must then be refused with the
  // database error, not carried out as though no hold existed.
  sql("ALTER TABLE legal_holds RENAME TO legal_holds_unreadable");
  EXPECT_EQ(err("delete_kb_article", args({{"id", id}})), "E_DB: legal hold check failed: no such table: legal_holds");
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(audits("deleted"), 0);
  sql("ALTER TABLE legal_holds_unreadable RENAME TO legal_holds");
  // The same article can be deleted once the table is back and the holds are released, so the
  // refusals above came from nothing else.
  EXPECT_EQ(ok("delete_kb_article", args({{"id", id}})), nullptr);
}

TEST_F(Kb, AKeyChangedBeforeTheWriteWritesNothing) {
  const std::string id = create_id("Stand", "alt");
  const std::string before = tables();
  // Passed as the last argument of the commands, it swaps the field key after a command has
  // started and before it writes.
  auto replace_key = [this] { **app_.field_key.lock() = core::random_key(); };
  auto restore_key = [this] { **app_.field_key.lock() = key_; };
  // The commands are called directly here, because the hook is a C++ argument and not part of the
  // dispatcher's input.
  const commands::KbArticleInput input{"t1", "Neu", "neu", std::nullopt};
  EXPECT_EQ(commands::create_kb_article(app_, input, replace_key).error(), kConflict);
  // The key goes back after each command, so that the next one starts with the right key and its
  // conflict comes from its own swap.
  restore_key();
  EXPECT_EQ(commands::update_kb_article(app_, id, input, replace_key).error(), kConflict);
  restore_key();
  EXPECT_EQ(commands::delete_kb_article(app_, id, replace_key).error(), kConflict);
  restore_key();
  // Without the refusal, a create or an update could store content sealed under a key that the
  // vault no longer uses.
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(n("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM audit_log WHERE action <> 'created'"), 0);
}

TEST_F(Kb, AFailedAuditEntryOnlyWarns) {
  // The trigger aborts each insert into audit_log, so the commands below succeed only if a failed
  // entry does not undo their own write.
  sql("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  // In place before the first command, so that its warning is captured too.
  StderrCapture log;
  const std::string id = create_id("Trotzdem");
  update(id, {{"title", "Trotzdem"}, {"content", "x"}});
  // Version 3 follows from the create at 1, the update at 2 and this restore.
  EXPECT_EQ(ok("restore_kb_article_version", args({{"id", id}, {"version", 1}}))["version"], 3);
  const std::string text = log.text();
  const std::string warning = "WARN  brisel_lib::commands::kb] Audit log warning: audit refused";
  std::size_t warnings = 0;
  // Continues behind each match. Three warnings are expected, one each for the create, the update
  // and the restore.
  for (auto at = text.find(warning); at != std::string::npos; at = text.find(warning, at + warning.size())) ++warnings;
  EXPECT_EQ(warnings, 3u) << text;
  EXPECT_EQ(n("SELECT COUNT(*) FROM kb_articles WHERE version = 3"), 1);
}

TEST_F(Kb, TheTenantDeleteStoresTheSameArticleSnapshot) {
  const std::string id = three_versions();
  const std::string single = create_id("Einzeln");
  // Deleted singly, before the tenant, so its snapshot comes from the article command and can
  // serve as the model.
  ok("delete_kb_article", args({{"id", single}}));
  const Json one = trash_snapshot(single);
  ok("delete_tenant", args({{"id", "t1"}}));
  // The tenant delete gives the article a trash entry of its own, found under the article's id.
  const Json from_tenant = trash_snapshot(id);
  // Same members in the same order, whichever command wrote the entry.
  EXPECT_EQ(keys(from_tenant), keys(one));
  EXPECT_EQ(from_tenant["tenant_name"], "Kunde");
  // Two rows for an article at version 3: the version history goes into the trash on this path as
  // well.
  EXPECT_EQ(from_tenant["versions"].size(), 2u);
  EXPECT_EQ(n("SELECT COUNT(*) FROM kb_articles") + n("SELECT COUNT(*) FROM kb_article_versions"), 0);
}

}  // namespace
}  // namespace brisel::test
