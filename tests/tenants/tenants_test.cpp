// The tenant commands through the dispatcher on a real vault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/records/support.hpp"
#include "commands/tenants/tenants.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "support/logged_vault.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

using commands::ContactSealItem;

// A pointer to the plain function args, so braces still convert to its initializer_list parameter
// and one object can be nested in another.
constexpr auto obj = args;

// Tenants are made through the dispatcher, while count(), text() and trash_snapshots() read the
// database directly. A test can thus compare what a command answers with what it left in the
// tables.
class Tenants : public LoggedVaultTest {
 protected:
  std::string create(Json input) {
    auto r = call("create_tenant", obj({{"input", std::move(input)}}));
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["id"].get<std::string>() : std::string();
  }
  // An empty arg selects the query without a bound parameter, so an empty string cannot be bound
  // through this helper. A failed query or a missing value gives -1, which no COUNT(*) yields.
  std::int64_t count(const std::string& sql, const std::string& arg = "") {
    auto n = arg.empty() ? conn().query_int(sql) : conn().query_int(sql, arg);
    EXPECT_TRUE(n) << n.error();
    return n && *n ? **n : -1;
  }
  // Binds arg as ?1, so the statement must contain that placeholder. Only the first row is read;
  // nullopt means none matched, and a test that dereferences the answer relies on the row being
  // there.
  std::optional<std::string> text(const std::string& sql, const std::string& arg) {
    auto st = conn().prepare(sql);
    EXPECT_TRUE(st) << st.error();
    st->bind(1, arg);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->column_text(0);
  }
  // The key is a parameter so that a test can plant copies the vault can open (key_) as well as
  // copies it cannot (a random key).
  std::vector<std::uint8_t> seal(std::string_view s, const core::Key32& k) {
    return *core::encrypt_bytes(core::bytes_of(s), k);
  }
  // The decrypted trash snapshots of one entity type.
  std::vector<Json> trash_snapshots(const std::string& type) {
    std::vector<Json> out;
    auto st = conn().prepare("SELECT entity_data FROM trash WHERE entity_type = ?1");
    st->bind(1, type);
    while (*st->step()) {
      // A stored payload is "enc:" followed by the ciphertext in hex; the four prefix characters
      // are cut off before decoding. Without an ORDER BY the snapshots come in no promised order,
      // so tests with several of them compare what they have in common.
      const std::string payload = *st->column_text(0);
      EXPECT_EQ(payload.substr(0, 4), "enc:");
      auto plain = core::decrypt_bytes(*core::hex_decode(payload.substr(4)), key_);
      EXPECT_TRUE(plain);
      out.push_back(Json::parse(std::string(plain->vec().begin(), plain->vec().end())));
    }
    return out;
  }
};

// --- record and reads -------------------------------------------------------

TEST_F(Tenants, ListIsFavouritesFirstThenByteOrderAndSkipsUnreadableRows) {
  // A vault without tenants answers an empty array, not null or an error.
  EXPECT_EQ(*call("get_tenants"), Json::array());
  const auto alpha = create(obj({{"name", "Alpha"}}));
  const auto beta = create(obj({{"name", "beta"}}));
  create(obj({{"name", "Aaron"}}));
  ASSERT_EQ(*call("toggle_favorite", obj({{"id", alpha}})), true);
  ASSERT_EQ(*call("toggle_favorite", obj({{"id", beta}})), true);
  // Naming the column with NULL bypasses any default, which leaves a flag that cannot be read as a
  // boolean. The list leaves this row out, while get_tenant on it fails with an error naming the
  // column.
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name, is_favorite) VALUES ('nullfav', 'Zed', NULL)"));
  // 9999999999 is above 2147483647, the largest signed 32-bit number. Such a field reads as null
  // and the row stays in the list. The address has no encrypted copy, so the plain column is what
  // shows.
  ASSERT_TRUE(conn().execute(
      "INSERT INTO tenants (id, name, sla_response_hours, contact_email) VALUES ('big', 'Bob', 9999999999, "
      "'legacy@example.com')"));
  auto list = call("get_tenants");
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t["name"]);
  // The two favourites come first, then the others; inside each group 'A' (0x41) sorts before 'B'
  // (0x42) and 'b' (0x62). Zed is absent because of its NULL flag.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Aaron", "Bob"}));
  const Json& bob = (*list)[3];
  EXPECT_EQ(bob["sla_response_hours"], nullptr);
  EXPECT_EQ(bob["contact_email"], "legacy@example.com");
  // Pins the number of members in a tenant answer, so a field that is added or lost shows up here.
  EXPECT_EQ(bob.size(), 26u);
  EXPECT_NE(call("get_tenant", obj({{"id", "nullfav"}})).error().find("is_favorite"), std::string::npos);
  // Ids are compared with their case: the stored id is 'big'.
  EXPECT_EQ(call("get_tenant", obj({{"id", "BIG"}})).error(), "Query returned no rows");
}

TEST_F(Tenants, ContactDataIsStoredOnlyEncryptedAndOtherKeysFallBack) {
  // Blanks are treated differently by field: the e-mail is trimmed, a phone number of blanks alone
  // becomes null, empty notes stay an empty text, and the address keeps its outer blanks.
  const auto id = create(obj({{"name", "Acme"},
                              {"contact_email", "  info@acme.de "},
                              {"contact_phone", "   "},
                              {"notes", ""},
                              {"address", " Weg 1 "},
                              {"sla_response_hours", 4},
                              {"sla_resolve_hours", 24}}));
  auto t = *call("get_tenant", obj({{"id", id}}));
  EXPECT_EQ(t["contact_email"], "info@acme.de");
  EXPECT_EQ(t["contact_phone"], nullptr);
  EXPECT_EQ(t["notes"], "");
  EXPECT_EQ(t["address"], " Weg 1 ");
  EXPECT_EQ(t["sla_response_hours"], 4);
  EXPECT_EQ(t["sla_resolve_hours"], 24);
  EXPECT_EQ(t["is_favorite"], false);
  // The plain columns stay NULL even for a new tenant. Empty notes are sealed as well: with no
  // plaintext bytes, the 28 are what sealing itself adds, and they keep "empty" apart from "not
  // given". The blank phone number gets no copy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE contact_email IS NULL AND contact_phone IS NULL AND notes IS NULL "
                  "AND contact_email_encrypted IS NOT NULL AND contact_phone_encrypted IS NULL "
                  "AND length(notes_encrypted) = 28"),
            1);
  // Encrypted under another key: not an error, the plain column shows.
  ASSERT_TRUE(conn().execute("UPDATE tenants SET notes_encrypted = ?1, contact_email = 'old@acme.de', "
                             "contact_email_encrypted = ?2 WHERE id = ?3",
                             seal("x", core::random_key()), seal("y", core::random_key()), id));
  // Neither copy opens with the vault's key. The e-mail falls back to the plain value just
  // planted; the notes have a NULL plain column, so nothing is left to show.
  t = *call("get_tenant", obj({{"id", id}}));
  EXPECT_EQ(t["notes"], nullptr);
  EXPECT_EQ(t["contact_email"], "old@acme.de");

  auto a = commands::record_support::encrypt_contact_field(std::string(" x "), key_);
  auto b = commands::record_support::encrypt_contact_field(std::string("x"), key_);
  // Both inputs seal the same text "x" after trimming, yet the bytes differ from call to call.
  // Comparing two sealed values therefore says nothing about their contents; they have to be
  // opened first.
  EXPECT_NE(**a, **b);
  auto opened = core::decrypt_bytes(**a, key_);
  EXPECT_EQ(std::string(opened->vec().begin(), opened->vec().end()), "x");
  // No value in means no value out, not a sealed empty text.
  EXPECT_FALSE(*commands::record_support::encrypt_contact_field(std::nullopt, key_));
}

// --- create and update ------------------------------------------------------

TEST_F(Tenants, CreateRefusals) {
  // Names are compared trimmed and without regard to case, so "  acme " already occupies "ACME".
  // The refusal quotes the name as it was given.
  create(obj({{"name", "  acme "}}));
  EXPECT_EQ(call("create_tenant", obj({{"input", obj({{"name", "ACME"}})}})).error(),
            "E_CONFLICT: tenant 'ACME' already exists");
  // An empty name is accepted once. Two blanks trim to the same empty text and therefore collide
  // with it.
  create(obj({{"name", ""}}));
  EXPECT_EQ(call("create_tenant", obj({{"input", obj({{"name", "  "}})}})).error(),
            "E_CONFLICT: tenant '  ' already exists");
  create(obj({{"name", "\tacme"}, {"unknown", 1}}));  // a tab is not trimmed by the duplicate rule

  // The limit is 1,000,000 bytes, so one more 'x' is too long. Both fields exceed it here, and the
  // answer names only the first one checked.
  const std::string mb(1'000'000, 'x');
  EXPECT_EQ(call("create_tenant", obj({{"input", obj({{"name", mb + "x"}, {"address", mb + "x"}})}})).error(),
            "Feld 'name' ist zu lang (max. 1 MB)");
  std::string wide;
  // Each euro sign takes three bytes in UTF-8: 400,000 of them are 1,200,000 bytes. The refusal
  // shows that bytes are counted, not characters.
  for (int i = 0; i < 400'000; ++i) wide += "\u20ac";
  EXPECT_EQ(call("create_tenant", obj({{"input", obj({{"name", "N"}, {"notes", wide}, {"address", mb + mb}})}})).error(),
            "Feld 'notes' ist zu lang (max. 1 MB)");
  // Exactly 1,000,000 bytes still passes.
  create(obj({{"name", "Exact"}, {"custom_fields", mb}}));
  // The hours are whole numbers; a fraction is refused and not rounded.
  EXPECT_FALSE(call("create_tenant", obj({{"input", obj({{"name", "S"}, {"sla_response_hours", 12.5}})}})));

  (**app_.field_key.lock()).reset();
  // The notes are one byte too long, but the missing field key is reported: the lock check comes
  // before the length check.
  EXPECT_EQ(call("create_tenant", obj({{"input", obj({{"name", "L"}, {"notes", mb + "x"}})}})).error(),
            "E_AUTH: vault locked");
}

TEST_F(Tenants, UpdateRecordsTheVersionBeforeTheChange) {
  const auto id = create(obj({{"name", "Old"}, {"contact_email", "a@b.de"}}));
  const auto before = *text("SELECT updated_at FROM tenants WHERE id = ?1", id);

  auto t = call("update_tenant", obj({{"id", id}, {"input", obj({{"name", "New"}, {"contact_email", "  c@d.de "},
                                                                  {"notes", "n"}, {"vat_rate", 19}})}}));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ((*t)["name"], "New");
  EXPECT_EQ((*t)["contact_email"], "c@d.de");
  EXPECT_EQ((*t)["vat_rate"], 19.0);
  // The list follows the command's own field order and not the input's, which gives notes before
  // vat_rate.
  EXPECT_EQ(*text("SELECT changed_fields FROM entity_versions WHERE entity_id = ?1", id),
            "name,contact_email,vat_rate,notes");
  auto snap = Json::parse(*text("SELECT snapshot FROM entity_versions WHERE entity_id = ?1", id));
  // The snapshot is taken before the change is written, so version 1 holds the old name.
  EXPECT_EQ(snap["name"], "Old");

  // Nothing given: no version, no change, still an audit entry.
  ASSERT_TRUE(call("update_tenant", obj({{"id", id}, {"input", obj({{"name", nullptr}})}})));
  // A null member counts as not given. With no field left to change, the version count stays at 1,
  // while the audit log has an entry for each of the two calls.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_versions WHERE entity_id = ?1", id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'updated' AND entity_id = ?1", id), 2);

  // Unlike null, a blank text is a change: it clears the address, sets the encrypted column to
  // NULL and writes version 2.
  ASSERT_TRUE(call("update_tenant", obj({{"id", id}, {"input", obj({{"contact_email", "  "}})}})));
  EXPECT_EQ(*text("SELECT changed_fields FROM entity_versions WHERE entity_id = ?1 AND version = 2", id),
            "contact_email");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE contact_email_encrypted IS NULL AND id = ?1", id), 1);
  (void)before;

  const std::string mb(1'000'000, 'x');
  // With both fields too long, custom_fields is reported although the input gives notes first, so
  // the checks too run in a fixed order.
  EXPECT_EQ(call("update_tenant", obj({{"id", id}, {"input", obj({{"notes", mb + "x"}, {"custom_fields", mb + "x"}})}}))
                .error(),
            "Feld 'custom_fields' ist zu lang (max. 1 MB)");
  const std::string logos = paths::path_text(dir_.path() / "logos");
  // Four ways to miss the folder: an absolute path elsewhere, a ".." that climbs out again, a bare
  // file name, and a subfolder. Only a file directly inside logos is accepted.
  for (const std::string& bad : std::vector<std::string>{"/etc/passwd", logos + "/../x.png", "logo.png", logos + "/sub/x.png"})
    EXPECT_EQ(call("update_tenant", obj({{"id", id}, {"input", obj({{"logo_path", bad}})}})).error(),
              "E_VALIDATION: logo_path must lie in the logos folder of the data directory")
        << bad;
  // No logo was uploaded in this test, so the check concerns the path alone and not whether the
  // file exists.
  EXPECT_TRUE(call("update_tenant", obj({{"id", id}, {"input", obj({{"logo_path", logos + "/" + id + ".png"}})}})));
  EXPECT_TRUE(call("update_tenant", obj({{"id", id}, {"input", obj({{"logo_path", ""}})}})));
  // 2147483648 is one more than a signed 32-bit number holds. As input it is refused, whereas a
  // value that large already in the table reads as null.
  EXPECT_FALSE(call("update_tenant", obj({{"id", id}, {"input", obj({{"sla_resolve_hours", 2147483648LL}})}})));
  EXPECT_EQ(call("update_tenant", obj({{"id", "missing"}, {"input", obj({{"name", "x"}})}})).error(),
            "Query returned no rows");
}

// --- contact sealing --------------------------------------------------------

TEST_F(Tenants, SealingVerifiesTheCopyBeforeClearingThePlainValue) {
  // Three starting points: t1 has an address without a copy and a blank phone number, t2 gets a
  // copy that contradicts its address, and t3 gets one that agrees with it.
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name, contact_email, contact_phone) VALUES "
                             "('t1', 'A', 'a@x.de', ' '), ('t2', 'B', 'b@x.de', '01'), ('t3', 'C', 'c@x.de', NULL)"));
  ASSERT_TRUE(conn().execute("UPDATE tenants SET contact_email_encrypted = ?1 WHERE id = 't2'", seal("other", key_)));
  // The copy differs from the plain value only in its outer blanks. It counts as a match, so t3
  // can be cleared without writing a new copy.
  ASSERT_TRUE(conn().execute("UPDATE tenants SET contact_email_encrypted = ?1 WHERE id = 't3'", seal(" c@x.de ", key_)));

  auto report = commands::cleanup_contact_pii(conn(), key_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->plaintext_cleared, 3u);  // t1 both, t3 e-mail
  // Only the e-mail of t1 needs a new copy. Its blank phone number is cleared without one, and t3
  // already has a matching copy.
  EXPECT_EQ(report->copies_written, 1u);
  EXPECT_EQ(report->tenants_kept, 1u);
  // A tenant is handled as a whole: the phone number '01' had no conflict, but it stays plain and
  // unsealed because the e-mail copy of t2 deviates.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE id = 't2' AND contact_email = 'b@x.de' AND contact_phone = '01' "
                  "AND contact_phone_encrypted IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE contact_email IS NULL AND contact_phone IS NULL "
                  "AND contact_phone_encrypted IS NULL AND id IN ('t1', 't3')"),
            2);
  EXPECT_NE(log_text().find("Kontakt-Cleanup: Mandant t2: contact_email: verschluesselte Kopie weicht ab"),
            std::string::npos);

  // Each item holds the plain value, its column and the existing copy. The e-mail could be sealed
  // on its own, but the phone copy is under another key, so the call fails and the e-mail stays
  // plain too.
  auto r = commands::seal_contact_pii(conn(), key_, "t2", {std::string("b@x.de"), "contact_email", std::nullopt},
                                      {std::string("01"), "contact_phone", seal("01", core::random_key())});
  EXPECT_EQ(r.error(), "contact_phone: verschluesselte Kopie nicht lesbar");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE id = 't2' AND contact_email = 'b@x.de'"), 1);
  // The column name is checked against the contact fields, so a caller cannot clear some other
  // column through this function.
  EXPECT_EQ(commands::seal_contact_pii(conn(), key_, "t2", {std::string("x"), "name", std::nullopt},
                                       {std::nullopt, "contact_phone", std::nullopt})
                .error(),
            "E_VALIDATION: 'name' is not a contact field");
}

TEST_F(Tenants, SnapshotScrubRunsUntilNothingIsLeftBehind) {
  auto insert = [&](const std::string& id, const Json& snap) {
    ASSERT_TRUE(conn().execute("INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot) "
                               "VALUES (?1, 'tenant', 't', 1, ?2)",
                               id, snap.dump()));
  };
  // The planted copies are upper-case hex, and the scrub is expected to write its own copies in
  // the same form.
  auto upper = [](std::vector<std::uint8_t> b) {
    auto h = core::hex_encode(b);
    for (auto& c : h) c = static_cast<char>(std::toupper(c));
    return h;
  };
  // The copy opens and matches, so the plain address can go. The null phone number holds nothing
  // to lose, and its member is removed as well.
  insert("v1", obj({{"name", "A"}, {"contact_email", "a@x.de"}, {"contact_email_encrypted", upper(seal("a@x.de", key_))},
                    {"contact_phone", nullptr}}));
  // An empty copy counts as none: the address must be sealed into the snapshot before the plain
  // member is dropped.
  insert("v2", obj({{"contact_email", "b@x.de"}, {"contact_email_encrypted", ""}}));
  // This copy cannot be opened with key_, so nothing proves that the address is preserved; the
  // snapshot keeps its plain value.
  insert("v3", obj({{"contact_email", "c@x.de"}, {"contact_email_encrypted", upper(seal("c", core::random_key()))}}));
  ASSERT_TRUE(conn().execute("INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot) "
                             "VALUES ('v4', 'tenant', 't', 1, 'not json')"));

  auto report = commands::cleanup_contact_pii(conn(), key_);
  ASSERT_TRUE(report) << report.error();
  // v1 and v2 are cleaned and v3 is kept. v4 is not JSON and appears in neither number.
  EXPECT_EQ(report->snapshots_cleaned, 2u);
  EXPECT_EQ(report->snapshots_kept, 1u);
  auto v1 = Json::parse(*text("SELECT snapshot FROM entity_versions WHERE id = ?1", "v1"));
  EXPECT_FALSE(v1.contains("contact_email"));
  EXPECT_FALSE(v1.contains("contact_phone"));
  auto v2 = Json::parse(*text("SELECT snapshot FROM entity_versions WHERE id = ?1", "v2"));
  auto sealed = core::hex_decode(v2["contact_email_encrypted"].get<std::string>());
  auto plain = core::decrypt_bytes(*sealed, key_);
  EXPECT_EQ(std::string(plain->vec().begin(), plain->vec().end()), "b@x.de");
  EXPECT_EQ(v2["contact_email_encrypted"].get<std::string>(), upper(*sealed));
  // The marker that the work is finished is withheld as long as a snapshot such as v3 is kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'tenant_contact_plaintext_cleanup_v1'"), 0);

  ASSERT_TRUE(conn().execute("DELETE FROM entity_versions WHERE id = 'v3'"));
  // With v3 gone nothing stands in the way any more. The marker is compared exactly: 'Done' does
  // not pass for 'done', so the cleanup runs again and writes its own spelling.
  ASSERT_TRUE(conn().execute("INSERT INTO settings (key, value) VALUES ('tenant_contact_plaintext_cleanup_v1', 'Done')"));
  report = commands::cleanup_contact_pii(conn(), key_);
  // v1 and v2 were cleaned by the first run and are not counted again. v4 is still there and does
  // not hold back the marker.
  EXPECT_EQ(report->snapshots_cleaned, 0u);
  EXPECT_EQ(*text("SELECT value FROM settings WHERE key = ?1", "tenant_contact_plaintext_cleanup_v1"), "done");
}

// --- delete -------------------------------------------------------------------

TEST_F(Tenants, DeleteMovesEveryRecordIntoItsOwnTrashEntry) {
  const auto id = create(obj({{"name", "Acme"}}));
  // SQLite normally checks foreign keys only on a connection that asks for it. With the check on,
  // the delete must remove rows in an order the schema's references allow.
  ASSERT_TRUE(conn().exec("PRAGMA foreign_keys = ON"));
  ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', ?1, 'one')", id));
  ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name) VALUES ('c2', ?1, 'two')", id));
  ASSERT_TRUE(conn().execute("INSERT INTO kb_articles (id, tenant_id, title) VALUES ('k1', ?1, 'Art')", id));
  // An article without a tenant belongs to nobody's delete and has to survive.
  ASSERT_TRUE(conn().execute("INSERT INTO kb_articles (id, tenant_id, title) VALUES ('k0', NULL, 'Free')"));
  // Versions are no trash entries of their own: all three must end up inside the snapshot of
  // article k1.
  for (const char* v : {"v1", "v2", "v3"})
    ASSERT_TRUE(conn().execute(
        "INSERT INTO kb_article_versions (id, article_id, title, version) VALUES (?1, 'k1', 'Art', 1)", v));
  ASSERT_TRUE(conn().execute("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk', ?1, 'Help')", id));
  // The two-byte blob comes back as the text "0102", since JSON has no binary type and the
  // snapshot writes it as hex.
  ASSERT_TRUE(conn().execute(
      "INSERT INTO ticket_messages (id, ticket_id, body_encrypted) VALUES ('m1', 'tk', x'0102')"));
  ASSERT_TRUE(conn().execute("INSERT INTO risk_assessments (id, tenant_id, category, risk_name) VALUES "
                             "('r1', ?1, 'c', 'Risk')",
                             id));
  // Both rows concern records that are moved to the trash, yet only the credential's history goes;
  // the entry of the risk assessment stays.
  ASSERT_TRUE(conn().execute("INSERT INTO audit_log (id, action, entity_type, entity_id) VALUES "
                             "('a1', 'x', 'credential', 'c1'), ('a2', 'x', 'risk_assessment', 'r1')"));
  // s1 names the same credential as a1 and differs by its event_hash. That value marks a link of
  // the chain, and such rows are kept.
  ASSERT_TRUE(conn().execute("INSERT INTO audit_log (id, action, entity_type, entity_id, event_hash) VALUES "
                             "('s1', 'x', 'credential', 'c1', 'hash'), ('s2', 'x', 'tenant', ?1, 'hash')",
                             id));
  // An inactive hold does not stop the delete, and its row is removed along with the tenant.
  ASSERT_TRUE(conn().execute("INSERT INTO legal_holds (id, title, hold_reason, tenant_id, is_active) VALUES "
                             "('old', 'T', 'R', ?1, 0)",
                             id));

  auto r = call("delete_tenant", obj({{"id", id}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE id = ?1", id), 0);
  EXPECT_EQ(trash_snapshots("tenant").size(), 1u);
  // The snapshot has 32 members where the answer of get_tenant has 26, so the two forms are not
  // interchangeable.
  EXPECT_EQ(trash_snapshots("tenant")[0].size(), 32u);
  auto creds = trash_snapshots("credential");
  ASSERT_EQ(creds.size(), 2u);
  for (const auto& c : creds) EXPECT_EQ(c["tenant_id"], id);
  auto kb = trash_snapshots("kb_article");
  ASSERT_EQ(kb.size(), 1u);
  EXPECT_EQ(kb[0]["versions"].size(), 3u);
  auto tk = trash_snapshots("ticket");
  ASSERT_EQ(tk.size(), 1u);
  // A ticket snapshot is nested, with the row under "ticket" and its messages beside it, while
  // credentials and articles have their columns at the top level.
  EXPECT_EQ(tk[0]["ticket"]["tenant_id"], id);
  EXPECT_EQ(tk[0]["messages"][0]["body_encrypted"], "0102");
  EXPECT_EQ(trash_snapshots("risk_assessment")[0]["tenant_id"], id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kb_articles WHERE id = 'k0'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ticket_messages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM legal_holds"), 0);
  // Plain history goes, chained security events and unrelated rows stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE id IN ('a1')"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE id IN ('a2', 's1', 's2')"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'deleted' AND entity_id = ?1", id), 1);

  EXPECT_EQ(call("delete_tenant", obj({{"id", id}})).error(), "Query returned no rows");
  // One tenant, two credentials, one article, one ticket and one risk assessment make six. The
  // refused second delete adds nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 6);
}

TEST_F(Tenants, RestoringTheTrashedTenantBringsItsRecordsBack) {
  // The address and the notes are stored only in encrypted form, so reading them after the restore
  // shows that the sealed columns survived the way through the trash.
  const auto id = create(obj({{"name", "Acme"}, {"contact_email", "a@acme.de"}, {"notes", "n"}}));
  ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', ?1, 'one')", id));
  ASSERT_TRUE(conn().execute("INSERT INTO kb_articles (id, tenant_id, title) VALUES ('k1', ?1, 'Art')", id));
  ASSERT_TRUE(conn().execute("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk', ?1, 'Help')", id));
  ASSERT_TRUE(call("delete_tenant", obj({{"id", id}})));
  auto trash_id = text("SELECT id FROM trash WHERE entity_type = 'tenant' AND entity_id = ?1", id);
  ASSERT_TRUE(trash_id);
  // Only the tenant's own entry is named, although the delete made separate entries for the
  // credential, the article and the ticket. The restore has to find and bring back those too.
  auto r = call("restore_from_trash", obj({{"trashId", *trash_id}}));
  ASSERT_TRUE(r) << r.error();
  auto t = call("get_tenant", obj({{"id", id}}));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ((*t)["contact_email"], "a@acme.de");
  EXPECT_EQ((*t)["notes"], "n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE tenant_id = ?1", id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kb_articles WHERE tenant_id = ?1", id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE tenant_id = ?1", id), 1);
}

TEST_F(Tenants, DeleteIsRefusedUnderAnyHoldOfTheTenant) {
  const auto id = create(obj({{"name", "Acme"}}));
  ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', ?1, 'one')", id));
  struct Case {
    const char* what;
    std::string sql;
  };
  // Four ways a hold can reach the tenant: by naming it, by carrying its tenant_id while naming an
  // unrelated record, by naming nothing and so covering everything, and by naming one of its
  // records. is_active is left to its default, which counts as active.
  const Case cases[] = {
      {"tenant", "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES ('h', 'T', 'R', "
                 "'tenant', ?1)"},
      {"tenant id", "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id, tenant_id) VALUES "
                    "('h', 'T', 'R', 'credential', 'zz', ?1)"},
      {"global", "INSERT INTO legal_holds (id, title, hold_reason) VALUES ('h', 'T', 'R')"},
      {"child record", "INSERT INTO legal_holds (id, title, hold_reason, entity_type, entity_id) VALUES "
                       "('h', 'T', 'R', 'credential', 'c1')"},
  };
  for (const auto& c : cases) {
    // The global case has no placeholder, so the id is bound only where the statement contains
    // one.
    if (std::string(c.sql).find("?1") != std::string::npos) ASSERT_TRUE(conn().execute(c.sql, id));
    else ASSERT_TRUE(conn().execute(c.sql));
    EXPECT_EQ(call("delete_tenant", obj({{"id", id}})).error(),
              "E_FORBIDDEN: tenant is under an active legal hold and cannot be deleted")
        << c.what;
    // Each hold has to cause the refusal on its own; one left over would hide a case that no
    // longer works.
    ASSERT_TRUE(conn().execute("DELETE FROM legal_holds"));
  }
  // None of the four refused calls may have put anything in the trash.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 0);
  // A failure inside the transaction leaves everything as it was.
  ASSERT_TRUE(conn().exec("CREATE TRIGGER no_hold_delete BEFORE DELETE ON legal_holds BEGIN SELECT RAISE(ABORT, 'nope'); "
                          "END; INSERT INTO legal_holds (id, title, hold_reason, tenant_id, is_active) "
                          "VALUES ('h', 'T', 'R', 'x', 0);"));
  // The hold is inactive, so it does not refuse the delete up front. The command gets as far as
  // clearing the holds, where the trigger aborts it. The trigger reacts to DELETE only, which is
  // why this UPDATE goes through.
  ASSERT_TRUE(conn().execute("UPDATE legal_holds SET tenant_id = ?1", id));
  EXPECT_EQ(call("delete_tenant", obj({{"id", id}})).error(), "E_DB: cleanup legal_holds failed: nope");
  // The trash is empty and the credential and the tenant are still there: one failed step undoes
  // the whole delete.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trash"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE id = ?1", id), 1);
}

// --- merge and favourites -----------------------------------------------------

TEST_F(Tenants, MergeMovesEveryReferenceOrNothing) {
  // Neither id exists, and still the answer is that they are identical: this check comes before
  // the lookups.
  EXPECT_EQ(call("merge_tenants", obj({{"sourceId", "a"}, {"targetId", "a"}})).error(),
            "E_VALIDATION: source and target tenant are identical");
  const auto src = create(obj({{"name", "Dup"}}));
  const auto dst = create(obj({{"name", "Main"}}));
  EXPECT_EQ(call("merge_tenants", obj({{"sourceId", "nope"}, {"targetId", dst}})).error(),
            "E_NOT_FOUND: source tenant not found");
  EXPECT_EQ(call("merge_tenants", obj({{"sourceId", src}, {"targetId", "nope"}})).error(),
            "E_NOT_FOUND: target tenant not found");
  ASSERT_TRUE(conn().execute("INSERT INTO credentials (id, tenant_id, name) VALUES ('c1', ?1, 'x')", src));
  // Both tenants get a job for the same connector. Moving the source's job would give the target
  // two, which the table's UNIQUE rule forbids, so the merge must fail.
  ASSERT_TRUE(conn().execute("INSERT INTO rmm_sync_jobs (tenant_id, connector) VALUES (?1, 'ninja')", src));
  ASSERT_TRUE(conn().execute("INSERT INTO rmm_sync_jobs (tenant_id, connector) VALUES (?1, 'ninja')", dst));
  auto r = call("merge_tenants", obj({{"sourceId", src}, {"targetId", dst}}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UNIQUE"), std::string::npos) << r.error();
  // The credential has no conflict of its own, but it still belongs to the source after the
  // failure.
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE tenant_id = ?1", src), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants"), 2);
  // A failed merge must also close its transaction, or the statements that follow would run inside
  // it.
  EXPECT_FALSE(conn().in_transaction());

  // Takes away the only conflict, so the same merge can now succeed.
  ASSERT_TRUE(conn().execute("DELETE FROM rmm_sync_jobs WHERE tenant_id = ?1", dst));
  ASSERT_TRUE(conn().execute("INSERT INTO infrastructure (id, tenant_id, name, type) VALUES ('i1', ?1, 'a', 'server'), "
                             "('i2', ?1, 'b', 'server')",
                             src));
  ASSERT_TRUE(conn().execute("INSERT INTO infra_connections (id, tenant_id, from_id, to_id) VALUES "
                             "('ic', ?1, 'i1', 'i2')",
                             src));
  r = call("merge_tenants", obj({{"sourceId", src}, {"targetId", dst}}));
  ASSERT_TRUE(r) << r.error();
  // The source owns five rows by now: a credential, a sync job, two infrastructure rows and a
  // connection. The message says 4, so the number is not a count of all rows that name the tenant.
  EXPECT_EQ(*r, "4 Eintraege von 'Dup' nach 'Main' verschoben");
  EXPECT_EQ(count("SELECT COUNT(*) FROM infra_connections WHERE tenant_id = ?1", dst), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE id = ?1", src), 0);
  // The source goes to the trash as a tenant entry and is not simply dropped. at(0) throws when
  // there is none, where [0] would read past the end.
  EXPECT_EQ(trash_snapshots("tenant").at(0)["id"], src);
  // The audit entry is filed under the target, the id that still exists after the merge.
  EXPECT_EQ(*text("SELECT entity_name FROM audit_log WHERE action = 'merged' AND entity_id = ?1", dst),
            "Dup \u2192 Main (4 Eintraege)");
}

TEST_F(Tenants, ToggleFavourite) {
  const auto id = create(obj({{"name", "A"}}));
  // Any value other than 0 should count as set. 5 therefore toggles to false, and only the next
  // call gives true.
  ASSERT_TRUE(conn().execute("UPDATE tenants SET is_favorite = 5 WHERE id = ?1", id));
  EXPECT_EQ(*call("toggle_favorite", obj({{"id", id}})), false);
  EXPECT_EQ(*call("toggle_favorite", obj({{"id", id}})), true);
  EXPECT_EQ(call("toggle_favorite", obj({{"id", "none"}})).error(), "Query returned no rows");
}

// --- logos --------------------------------------------------------------------

TEST_F(Tenants, LogoFormatsLimitsAndPaths) {
  const auto id = create(obj({{"name", "A"}}));
  const auto up = [&](const std::string& tenant, const fs::path& src) {
    return call("upload_tenant_logo", obj({{"tenantId", tenant}, {"sourcePath", paths::path_text(src)}}));
  };
  const fs::path logos = dir_.path() / "logos";
  struct Case {
    const char* file;
    const char* stored;
  };
  // The stored extension is the source's in lower case, and png when there is none. ".png" falls
  // under the second rule too: std::filesystem takes a leading dot as part of the name, not as an
  // extension. "jpeg" is kept and not shortened to "jpg".
  for (const Case c : {Case{"Logo.PNG", "png"}, Case{"logo", "png"}, Case{".png", "png"}, Case{"l.jpeg", "jpeg"},
                       Case{"l.ico", "ico"}}) {
    write_file(dir_ / c.file, "img");
    auto r = up(id, dir_ / c.file);
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    // The file is named after the tenant id, so apart from the extension nothing of the source's
    // name is kept.
    EXPECT_EQ(*r, paths::path_text(logos / (id + "." + c.stored))) << c.file;
  }
  // The file does not exist, yet the format is what gets refused: the extension is checked before
  // the file is read.
  EXPECT_EQ(up(id, dir_ / "missing.bmp").error(),
            "E_VALIDATION: only image formats allowed (PNG, JPG, GIF, SVG, WebP)");
  // 5 MB means 5 * 1024 * 1024 = 5,242,880 bytes. Exactly that many pass, and one more is refused.
  write_file(dir_ / "big.png", std::string(5'242'880, 'x'));
  EXPECT_TRUE(up(id, dir_ / "big.png"));
  write_file(dir_ / "big.png", std::string(5'242'881, 'x'));
  EXPECT_EQ(up(id, dir_ / "big.png").error(), "E_VALIDATION: logo must not exceed 5 MB");
  // The id becomes part of the file name, so "../escape" would lead out of the logos folder. It is
  // refused for its form, before the lookup that would answer "tenant not found".
  EXPECT_EQ(up("../escape", dir_ / "Logo.PNG").error(), "E_VALIDATION: invalid tenant id");
  EXPECT_EQ(up("unknown", dir_ / "Logo.PNG").error(), "E_NOT_FOUND: tenant not found");
  EXPECT_TRUE(up(id, dir_ / "nothing.png").error().starts_with("E_IO: "));

  EXPECT_EQ(*call("remove_tenant_logo", obj({{"tenantId", id}})), nullptr);
  // The last successful upload was big.png, so logo_path names the .png file and only that one is
  // deleted. Logos stored earlier under other extensions remain.
  EXPECT_FALSE(fs::exists(logos / (id + ".png")));
  EXPECT_TRUE(fs::exists(logos / (id + ".jpeg")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE logo_path IS NULL AND id = ?1", id), 1);
  // A stored path outside the folder is never deleted.
  write_file(dir_ / "keep.png", "x");
  // Planted by SQL because update_tenant refuses a path outside the logos folder.
  ASSERT_TRUE(conn().execute("UPDATE tenants SET logo_path = ?1 WHERE id = ?2", paths::path_text(dir_ / "keep.png"), id));
  EXPECT_EQ(*call("remove_tenant_logo", obj({{"tenantId", id}})), nullptr);
  EXPECT_TRUE(fs::exists(dir_ / "keep.png"));
  // An unknown tenant is no error here, unlike in the upload.
  EXPECT_EQ(*call("remove_tenant_logo", obj({{"tenantId", "none"}})), nullptr);
}

TEST_F(Tenants, LogoIsAlways0600AndNeverWrittenThroughALink) {
  const auto id = create(obj({{"name", "A"}}));
  const fs::path logos = dir_.path() / "logos";
  const auto up = [&](const fs::path& src) {
    return call("upload_tenant_logo", obj({{"tenantId", id}, {"sourcePath", paths::path_text(src)}}));
  };
  // With an empty umask nothing narrows the mode of a new file from outside, so 0600 has to come
  // from the upload itself. The umask belongs to the whole process and is put back after the loop.
  const mode_t old_umask = ::umask(000);
  // The source's own mode, whether open to everybody or read-only, must not carry over to the
  // stored logo.
  for (const mode_t source_mode : {0644u, 0666u, 0600u, 0444u}) {
    write_file(dir_ / "src.png", "img");
    ::chmod((dir_ / "src.png").c_str(), source_mode);
    ASSERT_TRUE(up(dir_ / "src.png"));
    struct stat st{};
    ASSERT_EQ(::stat((logos / (id + ".png")).c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions along with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << source_mode;
  }
  ::umask(old_umask);

  // A link planted at the logo's name: refused, its target untouched.
  TempDir elsewhere;
  write_file(elsewhere / "victim", "keep");
  // create_symlink fails on a name that exists, so the logo from the loop has to go first.
  fs::remove(logos / (id + ".png"));
  fs::create_symlink(elsewhere / "victim", logos / (id + ".png"));
  EXPECT_EQ(up(dir_ / "src.png").error(),
            "E_IO: write to " + paths::path_text(logos / (id + ".png")) + " refused: it is a symbolic link");
  EXPECT_EQ(read_file(elsewhere / "victim"), "keep");
  // The logos folder itself replaced by a link: refused as well.
  fs::remove(logos / (id + ".png"));
  // fs::remove deletes a folder only when it is empty, which is why the planted link inside it is
  // removed first.
  fs::remove(logos);
  fs::create_symlink(elsewhere.path(), logos);
  EXPECT_EQ(up(dir_ / "src.png").error(), "E_IO: write to " + paths::path_text(logos / (id + ".png")) +
                                              " refused: folder " + paths::path_text(logos) + " is a symbolic link");
  // The refusal comes before anything is created: no logo was written into the folder the link
  // points to.
  EXPECT_FALSE(fs::exists(elsewhere / (id + ".png")));
}

// --- browser intake -------------------------------------------------------------

TEST_F(Tenants, BrowserIntake) {
  EXPECT_EQ(*call("get_tenants_for_extension"), Json::array());
  EXPECT_EQ(call("save_from_browser", obj({{"input", obj({{"url", "https://x"}})}})).error(),
            "E_NOT_FOUND: no tenant available");
  const auto beta = create(obj({{"name", "beta"}}));
  const auto alpha = create(obj({{"name", "Alpha"}}));
  // Inserted by SQL because create_tenant would refuse 'alpha' as a duplicate of 'Alpha'.
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name) VALUES ('lower', 'alpha')"));
  ASSERT_TRUE(call("toggle_favorite", obj({{"id", beta}})));
  auto list = *call("get_tenants_for_extension");
  // Each entry is a pair of id and name. The favourite leads, then 'Alpha' comes before 'alpha' by
  // byte value.
  EXPECT_EQ(list[0], Json::array({beta, "beta"}));
  EXPECT_EQ(list[1][1], "Alpha");
  EXPECT_EQ(list[2][1], "alpha");

  auto r = call("save_from_browser",
                obj({{"input", obj({{"url", "https://host:8443/login"}, {"password", "pw"}, {"tenantId", alpha}})}}));
  ASSERT_TRUE(r) << r.error();
  // The input says "tenantId", which this command does not read; its key is "tenant_id". Without a
  // tenant it takes beta, the first in the list, and not the alpha that was meant.
  EXPECT_EQ((*r)["tenant_name"], "beta");
  EXPECT_EQ((*r)["message"], "Gespeichert bei beta");
  const std::string cid = (*r)["credential_id"];
  // With no title given, the name is taken from the address: the scheme and the path are cut off
  // and the port stays.
  EXPECT_EQ(*text("SELECT name FROM credentials WHERE id = ?1", cid), "host:8443");
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE strength IS NOT NULL AND type = 'web' AND id = ?1", cid), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'created' AND entity_type = 'credential' "
                  "AND entity_id = ?1",
                  cid),
            1);
  // An empty title is a given title, so the name stays empty and no host is put in its place. With
  // "tenant_id" spelled as expected, the credential goes to alpha.
  r = call("save_from_browser", obj({{"input", obj({{"url", "/x"}, {"title", ""}, {"tenant_id", alpha}})}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*text("SELECT name FROM credentials WHERE id = ?1", (*r)["credential_id"].get<std::string>()), "");
  // Without a password there is neither a ciphertext nor a strength, but password_changed_at is
  // set all the same.
  EXPECT_EQ(count("SELECT COUNT(*) FROM credentials WHERE password_encrypted IS NULL AND strength IS NULL "
                  "AND password_changed_at IS NOT NULL AND tenant_id = ?1",
                  alpha),
            1);
  // An empty tenant_id is looked up like any other id and finds nothing; only a missing one falls
  // back to the first tenant.
  EXPECT_EQ(call("save_from_browser", obj({{"input", obj({{"url", "x"}, {"tenant_id", ""}})}})).error(),
            "E_NOT_FOUND: tenant not found");
  EXPECT_EQ(commands::host_label_from_url(""), "Webzugang");
  EXPECT_EQ(commands::host_label_from_url("ftp://h/x"), "ftp:");
  EXPECT_EQ(commands::host_label_from_url("a https://b"), "a b");
  lock_vault();
  EXPECT_EQ(call("get_tenants_for_extension").error(), "E_AUTH: vault locked");
  // The database is closed as well, but the message speaks of the field key.
  EXPECT_EQ(call("save_from_browser", obj({{"input", obj({{"url", "x"}})}})).error(),
            "E_AUTH: vault locked - field key not available");
}

// --- sender matching -------------------------------------------------------------

TEST_F(Tenants, SenderMatching) {
  const auto exact = create(obj({{"name", "Exact"}, {"contact_email", "Boss@Firma.de"}}));
  // Two tenants share one address, so neither a sender with exactly that address nor another one
  // at dup.de can be assigned.
  const auto twin1 = create(obj({{"name", "T1"}, {"contact_email", "same@dup.de"}}));
  create(obj({{"name", "T2"}, {"contact_email", "same@dup.de"}}));
  const auto free = create(obj({{"name", "Free"}, {"contact_email", "me@gmail.com"}}));
  ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name, contact_email) VALUES ('legacy', 'L', 'x@legacy.de'), "
                             "('sub', 'S', 'x@mail.firma.de'), ('d1', 'D1', 'a@three.de'), ('d2', 'D2', 'b@three.de'), "
                             "('d3', 'D3', 'c@three.de'), ('suffix', 'X', 'x@notfirma.de')"));
  using R = std::optional<std::string>;
  struct Case {
    const char* sender;
    R expected;
  };
  const Case cases[] = {
      {"  boss@FIRMA.de ", exact}, {"other@firma.de", exact},    {"x@legacy.de", R("legacy")},
      {"same@dup.de", R()},        {"new@dup.de", R()},           {"y@three.de", R()},
      {"you@gmail.com", R()},      {"me@gmail.com", free},        {"a@b@legacy.de", R("legacy")},
      {"nobody", R()},             {"", R()},                     {"x@eu.gmail.com", R()},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::lookup_sender_tenant(app_, c.sender), c.expected) << c.sender;
  // One fetch run's lookups give the same answers from addresses opened
  // once: a tenant added during the run is seen only by the next run.
  {
    commands::SenderLookups run(app_);
    for (const auto& c : cases) EXPECT_EQ(run.tenant_of(c.sender), c.expected) << c.sender;
    ASSERT_TRUE(conn().execute("INSERT INTO tenants (id, name, contact_email) VALUES ('late', 'Sp', 'x@late.de')"));
    EXPECT_EQ(run.tenant_of("x@late.de"), R());
    // A new object reads the addresses again and therefore finds the tenant that the older one
    // missed.
    EXPECT_EQ(commands::SenderLookups(app_).tenant_of("x@late.de"), R("late"));
  }
  (void)twin1;
  const auto log = log_text();
  // The log gives the number of candidates: two for the shared address at dup.de, and three for
  // the domain three.de below.
  EXPECT_NE(log.find("Ticket-Zuordnung: contact_email mehrdeutig (2 Mandanten) \u2014 keine Auto-Zuordnung"),
            std::string::npos);
  EXPECT_NE(log.find("Ticket-Zuordnung: Domain mehrdeutig (3 Mandanten) \u2014 keine Auto-Zuordnung"),
            std::string::npos);
  app_.db.poison_for_test();
  // This address matched a tenant before. With the database handle poisoned the lookup answers "no
  // tenant" instead of passing on a failure.
  EXPECT_EQ(commands::lookup_sender_tenant(app_, "boss@firma.de"), std::nullopt);
}

}  // namespace
}  // namespace brisel::test
