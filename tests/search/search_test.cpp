// global_search through the real dispatcher on a real vault file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "scan_search.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

// Fills a vault with known records and queries it through the dispatcher. Records are sealed with
// the fixture's own key_, so that the search can open them until a test drops the field key.
class SearchVault : public OpenVaultTest {
 protected:
  std::vector<std::uint8_t> seal(const std::string& text) { return *core::encrypt_bytes(core::bytes_of(text), key_); }

  // The ASSERT leaves only this helper when a statement fails; the calling test goes on, with the
  // failure recorded.
  template <class... Args>
  void put(const std::string& sql, const Args&... a) {
    auto r = conn().execute(sql, a...);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }

  Json search(const std::string& query) { return ok("global_search", args({{"query", query}})); }

  // The hit of `id` in the answer of `query`, or null.
  Json hit(const std::string& query, const std::string& id) {
    const Json answer = search(query);
    for (const auto& h : answer["hits"]) {
      if (h["entity_id"] == id) return h;
    }
    // Kept for the failure message, because the caller gets only a null and could not tell what
    // was found instead.
    last_miss_ = answer.dump();
    return nullptr;
  }
  std::string last_miss_;

  // Keeps the order of the answer, so comparing with a list checks the ranking along with the set
  // of hits.
  std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& h : answer["hits"]) out.push_back(h["entity_id"].get<std::string>());
    return out;
  }

  // Tenants, one record of every kind, secrets sealed with the field key.
  void fill() {
    // 'Mueller' and 'Müller' are separate tenants on purpose: folding changes case but must not
    // turn ü into ue.
    put("INSERT INTO tenants (id, name, color, city) VALUES ('t1', 'Acme GmbH', '#ff0000', 'Bonn'), "
        "('t2', 'Mueller GmbH', NULL, NULL), ('t3', 'Backup Service AG', NULL, NULL), "
        "('t5', 'Filiale 42', NULL, NULL), ('t6', 'Müller IT', NULL, NULL)");
    put("INSERT INTO tenants (id, name, contact_email_encrypted) VALUES ('t4', 'Delta KG', ?1)",
        seal("support@zeta-mail.example"));
    // Some names are decoys for LIKE wildcards. An unescaped "50%" would also match '500 Rabatt',
    // and an unescaped "a_b" would also match 'axb'.
    put("INSERT INTO credentials (id, tenant_id, name, username, tags) VALUES "
        "('c-vpn', 't1', 'Acme VPN', 'vpnuser', NULL), ('c-user', 't1', 'Server', 'jdoe', NULL), "
        "('c-router', 't2', 'Router', NULL, NULL), ('c-tag', 't1', 'Tagged', NULL, '#foo'), "
        "('c-pct', 't1', '50% Rabatt', NULL, NULL), ('c-500', 't1', '500 Rabatt', NULL, NULL), "
        "('c-us', 't1', 'a_b', NULL, NULL), ('c-ux', 't1', 'axb', NULL, NULL), "
        "('c-path', 't1', 'C:\\share', NULL, NULL), ('c-eight', 't1', 'one two three four five six seven eight', "
        "NULL, NULL)");
    // The word "router" appears here only in the sealed note, while c-router carries it in its
    // name. One query thus exercises both kinds of match.
    put("INSERT INTO credentials (id, tenant_id, name, notes_encrypted) VALUES ('c-note', 't1', 'Firewall', ?1)",
        seal("check the router first"));
    // One licence long expired, one far from expiring and one without a date, so "!expired" must
    // pick exactly the first.
    put("INSERT INTO licenses (id, tenant_id, software_name, expires_at, notes) VALUES "
        "('l-old', 't1', 'Office', '2000-01-01', NULL), ('l-new', 't2', 'Antivirus', '2999-01-01', NULL), "
        "('l-none', 't3', 'Veeam Backup', NULL, 'plain licence memo')");
    put("INSERT INTO contracts (id, tenant_id, title, provider) VALUES ('k-acme', 't1', 'Acme Wartung', 'Acme')");
    // i-bad has an unquoted key and is therefore not valid JSON; i-int holds its serial number as
    // a JSON number instead of a string.
    put("INSERT INTO infrastructure (id, tenant_id, type, name, details_json, expires_at) VALUES "
        "('i-ip', 't1', 'server', 'Host A', '{\"ip_address\": \"10.0.0.5\"}', '2001-01-01'), "
        "('i-bad', 't1', 'server', 'Host B', '{ip_address: 10.0.0.7', NULL), "
        "('i-int', 't5', 'server', 'Host C', '{\"serial_number\": 42}', NULL)");
    put("INSERT INTO kb_articles (id, tenant_id, title, content_encrypted) VALUES "
        "('kb-global', NULL, 'Globaler Artikel', ?1), ('kb-acme', 't1', 'Acme Artikel', ?1)",
        seal("inhalt"));
    // tk-enc has no tenant, which the grouping test needs for its last hit.
    put("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk-enc', NULL, 'Drucker Etage 2'), "
        "('tk-both', 't2', 'Scanner')");
    // tk-both holds a sealed and a plain text in the same message, so that each can be searched
    // for on its own, with and without the key.
    put("INSERT INTO ticket_messages (id, ticket_id, body_encrypted, body_text) VALUES "
        "('m1', 'tk-enc', ?1, NULL), ('m2', 'tk-both', ?2, 'plain mango')",
        seal("the toner is empty"), seal("sealed kiwi"));
  }

  // Every row of every table, as text.
  std::string dump_all() {
    std::string out;
    // Table names come from the schema, so a table newly created by a search would show up as
    // well. Sorting by name and rowid makes two dumps comparable as strings.
    for (const auto& t : rows(conn(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      out += "# " + t[0] + "\n";
      for (const auto& r : rows(conn(), "SELECT * FROM \"" + t[0] + "\" ORDER BY rowid")) out += join(r, "|") + "\n";
    }
    return out;
  }
};

TEST_F(SearchVault, FoldFunctionLowerCasesTextOnly) {
  // Blob, integer and NULL all give NULL, so only text values can satisfy a LIKE on the folded
  // column. The hex output shows the exact bytes where a printed sigma or replacement character
  // would be hard to tell apart.
  const auto r = rows(conn(),
                      "SELECT brisel_fold('ÄÖÜ'), brisel_fold(x'41'), brisel_fold(42), brisel_fold(NULL), "
                      "hex(brisel_fold('ΟΔΟΣ')), hex(brisel_fold('ΣΑ')), hex(brisel_fold(CAST(x'41FF42' AS TEXT))), "
                      "brisel_fold('MiXeD 123')");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], "äöü");
  EXPECT_EQ(r[0][1], "<NULL>");
  EXPECT_EQ(r[0][2], "<NULL>");
  EXPECT_EQ(r[0][3], "<NULL>");
  EXPECT_EQ(r[0][4], "CEBFCEB4CEBFCF82");  // ends in the final sigma U+03C2
  EXPECT_EQ(r[0][5], "CF83CEB1");          // a sigma inside a word is U+03C3
  EXPECT_EQ(r[0][6], "61EFBFBD62");        // invalid UTF-8 becomes U+FFFD
  EXPECT_EQ(r[0][7], "mixed 123");
}

// Out of memory inside brisel_fold is the statement's error, not a crash or
// a wrong value, on the ASCII path (our buffer) and the other (the engine's
// copy); the connection works on afterwards.
TEST_F(SearchVault, FoldFunctionOutOfMemoryFailsTheStatement) {
  // Both texts are 1 MiB long: 1,048,576 times 'A', and 524,288 times 'Ü' at two bytes each in
  // UTF-8.
  for (const std::string& text : {std::string(1 << 20, 'A'), [] {
                                    std::string u;
                                    for (int i = 0; i < (1 << 19); ++i) u += "Ü";
                                    return u;
                                  }()}) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn().handle(), "SELECT brisel_fold(?1)", -1, &st, nullptr), SQLITE_OK);
    // SQLITE_STATIC makes no copy, so the text must outlive the statement; it does, as the
    // statement is finalized within the same loop pass.
    ASSERT_EQ(sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC), SQLITE_OK);
    // A negative argument only reads the current limit, which is put back after the step.
    const sqlite3_int64 before = sqlite3_hard_heap_limit64(-1);
    // Leaves 64 KiB above what is in use now, far less than the 1 MiB the folded text takes. The
    // allocation for it has to fail.
    sqlite3_hard_heap_limit64(sqlite3_memory_used() + (64 << 10));
    const int rc = sqlite3_step(st);
    // The limit holds for the whole process, so it is restored before the expectation below
    // allocates anything for its message.
    sqlite3_hard_heap_limit64(before);
    EXPECT_EQ(rc, SQLITE_NOMEM) << text.substr(0, 4);
    sqlite3_finalize(st);
  }
  const auto r = rows(conn(), "SELECT brisel_fold('ÄB')");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], "äb");
}

TEST_F(SearchVault, BlankQueriesAndBadArguments) {
  // "@" is a tenant filter without a name and counts as blank. Comparing the dump also pins the
  // two keys and their order.
  for (const char* q : {"", "   \t", "@"}) EXPECT_EQ(search(q).dump(), R"({"hits":[],"truncated":false})") << q;
  // A missing argument and one of the wrong type must both name `query` in their message.
  EXPECT_NE(err("global_search").find("`query`"), std::string::npos);
  EXPECT_NE(err("global_search", args({{"query", 5}})).find("`query`"), std::string::npos);
  close_vault();
  // Even a blank query fails on a closed vault: the database is locked before the query is looked
  // at, as in scan_global_search.
  EXPECT_EQ(err("global_search", args({{"query", ""}})), "E_AUTH: database not open");
}

TEST_F(SearchVault, QueryLanguage) {
  fill();
  // Section tag and flag are recognised in any case. l-new expires in 2999 and l-none has no date,
  // which leaves l-old.
  const auto expired = search("#Lizenz !ABGELAUFEN");
  ASSERT_EQ(ids(expired), std::vector<std::string>{"l-old"});
  // With no term to match, the hit gets the lowest score in these tests and names the title column
  // without a snippet.
  EXPECT_EQ(expired["hits"][0]["score"], 10);
  EXPECT_EQ(expired["hits"][0]["match_field"], "software_name");
  EXPECT_TRUE(expired["hits"][0]["snippet"].is_null());
  EXPECT_EQ(expired["hits"][0]["section"], "licenses");
  EXPECT_EQ(expired["hits"][0]["tenant_color"], "#ff0000");

  EXPECT_EQ(ids(search("!expired")), (std::vector<std::string>{"i-ip", "l-old"}));  // by title: Host A, Office
  // Tenants have no expiry date, so restricting the search to them leaves nothing.
  EXPECT_TRUE(search("#kunde !expired")["hits"].empty());
  // Only the contract is expected, although the licence l-old belongs to the same tenant.
  EXPECT_EQ(ids(search("#lizenz #vertrag acme")), std::vector<std::string>{"k-acme"});
  // The tag names no section here and finds the credential whose tags column contains it.
  EXPECT_EQ(ids(search("#foo")), std::vector<std::string>{"c-tag"});
  // The flag must match as a whole word; a longer word that merely starts with it does not list
  // the expired records.
  EXPECT_TRUE(search("!expiredx")["hits"].empty());

  // The tenant filter alone keeps every record of the matching tenants.
  const auto backup = search("@backup");
  // The tenant record comes before its licence, and the other tenants' records are gone.
  EXPECT_EQ(ids(backup), (std::vector<std::string>{"t3", "l-none"}));
  for (const auto& h : backup["hits"]) EXPECT_EQ(h["tenant_id"], "t3");

  // A ninth term is dropped: it would match nothing.
  EXPECT_EQ(ids(search("one two three four five six seven eight nomatch")), std::vector<std::string>{"c-eight"});
  EXPECT_EQ(ids(search("Müller")), std::vector<std::string>{"t6"});
  // Whole answers are compared, so the upper-case umlaut must give the same scores and snippets,
  // not just the same ids.
  EXPECT_EQ(search("Müller"), search("MÜLLER"));

  // LIKE wildcards in terms are literal.
  EXPECT_EQ(ids(search("50%")), std::vector<std::string>{"c-pct"});
  EXPECT_EQ(ids(search("a_b")), std::vector<std::string>{"c-us"});
  // The backslash is itself the escape character of the LIKE, so it has to be doubled in the
  // pattern to be found.
  EXPECT_EQ(ids(search("c:\\share")), std::vector<std::string>{"c-path"});
}

TEST_F(SearchVault, MatchingAndScores) {
  fill();
  // One query, the record to look for among its hits, and what that hit must say. A null snippet
  // with masked set means the match lies in a text that is not shown.
  struct Case {
    std::string query, id, field;
    int score;
    Json snippet;
    bool masked;
  };
  // The scores step down with the quality of the match: 100 for the whole title, 80 for its
  // beginning, 60 inside it, 40 in another plain field and 20 in a secret text. "mango" and "memo"
  // are stored unencrypted and are masked all the same.
  const Case cases[] = {
      {"acme vpn", "c-vpn", "name", 100, "Acme VPN", false},
      {"acme", "c-vpn", "name", 80, "Acme VPN", false},
      {"vpn", "c-vpn", "name", 60, "Acme VPN", false},
      {"jdoe", "c-user", "username", 40, "jdoe", false},
      {"router", "c-note", "notes", 20, nullptr, true},
      {"mueller router", "c-router", "name", 60, "Router", false},
      {"zeta-mail", "t4", "contact_email", 40, "support@zeta-mail.example", false},
      {"10.0.0", "i-ip", "ip_address", 40, "10.0.0.5", false},
      {"toner", "tk-enc", "messages", 20, nullptr, true},
      {"kiwi", "tk-both", "messages", 20, nullptr, true},
      {"mango", "tk-both", "messages", 20, nullptr, true},
      {"memo", "l-none", "notes", 20, nullptr, true},
      {"42", "i-int", "serial_number", 40, "42", false},
      {"acme artikel", "kb-acme", "title", 100, "Acme Artikel", false},
  };
  for (const auto& c : cases) {
    const Json h = hit(c.query, c.id);
    // Stops before the fields are read, since a null hit has none.
    ASSERT_FALSE(h.is_null()) << c.query << " misses " << c.id << ": " << last_miss_;
    EXPECT_EQ(h["match_field"], c.field) << c.query;
    EXPECT_EQ(h["score"], c.score) << c.query;
    EXPECT_EQ(h["snippet"], c.snippet) << c.query;
    EXPECT_EQ(h["masked"], c.masked) << c.query;
  }
  const Json vpn = hit("vpn", "c-vpn");
  // The dump pins the set of keys and their order, which comparing single fields would not.
  EXPECT_EQ(vpn.dump(),
            R"({"entity_type":"credential","entity_id":"c-vpn","tenant_id":"t1","tenant_name":"Acme GmbH",)"
            R"("tenant_color":"#ff0000","title":"Acme VPN","subtitle":"vpnuser","section":"credentials",)"
            R"("match_field":"name","snippet":"Acme VPN","masked":false,"score":60})");

  // Not found: secret texts need terms of three characters, a global article
  // is never found, invalid details_json gives no ip_address.
  for (const auto& [query, id] : std::vector<std::pair<std::string, std::string>>{
           {"ro", "c-note"}, {"to", "tk-enc"}, {"globaler artikel", "kb-global"}, {"10.0.0", "i-bad"}})
    EXPECT_TRUE(hit(query, id).is_null()) << query << " finds " << id;
  // The tenant's router c-router is missing: a tenant name alone does not make its records hits,
  // though it can supply one of several terms, as "mueller router" shows.
  EXPECT_EQ(ids(search("mueller")), std::vector<std::string>{"t2"});

  // Without the field key nothing encrypted is opened.
  drop_field_key();
  EXPECT_TRUE(hit("router", "c-note").is_null());
  EXPECT_TRUE(hit("zeta-mail", "t4").is_null());
  // The plain half of the message stays searchable without the key, even though the sealed half
  // can no longer be read.
  EXPECT_FALSE(hit("mango", "tk-both").is_null());
}

TEST_F(SearchVault, GroupsTenantRecordsFirstAndTicketsWithoutTenantLast) {
  fill();
  const auto answer = search("a");  // short: no secret texts
  ASSERT_FALSE(answer["hits"].empty());
  // This is tk-enc, whose subject 'Drucker Etage 2' contains the letter.
  EXPECT_TRUE(answer["hits"].back()["tenant_id"].is_null());
  // Acme's group opens with the tenant itself and holds at most eight hits.
  std::vector<std::string> acme;
  for (const auto& h : answer["hits"]) {
    if (h["tenant_id"] == "t1") acme.push_back(h["entity_id"]);
  }
  // At least twelve records of t1 contain an "a", counting the tenant itself, so the group is
  // really cut and truncated must be set.
  ASSERT_EQ(acme.size(), 8u);
  EXPECT_EQ(acme.front(), "t1");
  EXPECT_TRUE(answer["truncated"].get<bool>());
}

TEST_F(SearchVault, NothingIsWritten) {
  fill();
  // Taken after fill, so the comparison covers the searches alone, including those that open
  // sealed texts.
  const std::string before = dump_all();
  for (const char* q : {"#Lizenz !ABGELAUFEN", "@backup", "acme vpn", "router", "toner", "zeta-mail", "!expired"})
    search(q);
  EXPECT_EQ(dump_all(), before);
}

TEST_F(SearchVault, AFailingRowFailsTheWholeSearch) {
  fill();
  // The table accepts a NULL id, but a hit needs one as text. The name matches "acme", so the
  // search must reach this row and answer with the error instead of leaving the row out.
  put("INSERT INTO credentials (id, tenant_id, name) VALUES (NULL, 't1', 'Acme broken')");
  EXPECT_EQ(err("global_search", args({{"query", "acme"}})), "Invalid column type Null at index: 0, name: id");
}

// Large sections: the 1,000-row window of a statement must not hide what
// matches plainly or what belongs to the filtered tenant.
TEST_F(SearchVault, RowWindowKeepsPlainMatchesAndTheFilteredTenant) {
  put("BEGIN");
  // 1,200 rows exceed the window of 1,000. Every filler tenant has a contact address, which makes
  // it a candidate for any term, and all the filler credentials belong to f0.
  for (int i = 0; i < 1200; ++i) {
    const std::string id = "f" + std::to_string(i);
    put("INSERT INTO tenants (id, name, contact_email) VALUES (?1, ?2, 'x@y.example')", id, "Filler " + std::to_string(i));
    put("INSERT INTO credentials (id, tenant_id, name) VALUES (?1, 'f0', ?2)", "c" + id, "Cred " + std::to_string(i));
  }
  // Inserted after the fillers, so a window taken in insertion order would end before reaching it.
  put("INSERT INTO tenants (id, name, contact_email) VALUES ('target', 'Zielkunde', 'z@y.example')");
  put("INSERT INTO tenants (id, name) VALUES ('acme', 'Acme')");
  put("INSERT INTO credentials (id, tenant_id, name) VALUES ('c-acme', 'acme', 'Acme Login')");
  put("COMMIT");

  EXPECT_FALSE(hit("zi", "target").is_null()) << last_miss_;
  // Filtering by tenant only after the rows are fetched could lose c-acme behind the 1,200
  // credentials of f0.
  EXPECT_EQ(ids(search("@acme")), (std::vector<std::string>{"acme", "c-acme"}));

  // A statement of the connection still stepping does not disturb a search.
  auto open = conn().prepare("SELECT id FROM tenants");
  ASSERT_TRUE(open);
  // One step without reaching the end keeps the read open during the search below.
  ASSERT_TRUE(*open->step());
  EXPECT_FALSE(hit("zielkunde", "target").is_null());
}

// Rows the engine deletes without telling the update hook: a REPLACE's
// conflicting row, a DELETE of a whole table.
TEST_F(SearchVault, RowsDeletedWithoutTheHookAreForgotten) {
  put("INSERT INTO tenants (id, name) VALUES ('t1', 'Kunde')");
  put("BEGIN");
  // More notes than the 1,000-row window, each with a number in both its name and its sealed text.
  for (int i = 0; i < 1100; ++i)
    put("INSERT INTO credentials (id, tenant_id, name, notes_encrypted) VALUES (?1, 't1', ?2, ?3)",
        "c" + std::to_string(i), "Zugang " + std::to_string(i), seal("notiz " + std::to_string(i)));
  put("COMMIT");
  EXPECT_EQ(search("zugang 5"), *scan_global_search(app_, "zugang 5"));  // the index is built

  // The new c5 has another name and no note, so its old entries for "zugang" and "notiz" both have
  // to go.
  put("INSERT OR REPLACE INTO credentials (id, tenant_id, name) VALUES ('c5', 't1', 'Ersetzt 5')");
  // The old name, the new name, and two broad terms that must no longer count c5.
  for (const char* query : {"zugang 5", "ersetzt", "zugang", "notiz"}) {
    auto scanned = scan_global_search(app_, query);
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(search(query), *scanned) << query;
  }
  // Without a WHERE clause SQLite can clear the table in one go instead of row by row. The tenant
  // 'Kunde' contains neither word, so no hit at all may remain.
  put("DELETE FROM credentials");
  EXPECT_EQ(search("zugang")["hits"].size(), 0u);
  EXPECT_EQ(search("notiz")["hits"].size(), 0u);
}

}  // namespace
}  // namespace brisel::test
