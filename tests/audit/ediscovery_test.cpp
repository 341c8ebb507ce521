// E-discovery search, export records and their content hash.
#include "audit/audit_fixture.hpp"
#include "commands/audit/ediscovery.hpp"

namespace brisel::test {
namespace {

// Checks the e-discovery commands against a small vault with known rows in four sources:
// credentials, tickets, documents and the audit log. The search tests run search_for_discovery
// through search() and compare whole answers or just the ids in order. The export tests then rest
// on that search: an export must return the same results, store a hash of the search answer and
// leave an audit entry. Later tests rename tables or close the vault, which is why each test
// starts from the rows that SetUp inserts.
class Discovery : public AuditVault {
 protected:
  void SetUp() override {
    AuditVault::SetUp();
    // The tenant with the empty id is there on purpose: it owns c3, so a tenantId of "" can be
    // told apart from no tenantId at all.
    exec_ok(conn(), "INSERT INTO tenants (id, name) VALUES ('t1', 'Acme'), ('t2', 'Beta'), ('', 'Leer')");
    exec_ok(conn(),
            "INSERT INTO credentials (id, tenant_id, name, url, username, password_encrypted, created_at) VALUES "
            "('c1', 't1', 'Router Admin', 'https://r.example', 'root', x'736563726574', '2025-01-10 09:00:00'),"
            "('c2', 't2', 'Mail', NULL, 'mailer', NULL, '2025-01-11 09:00:00'),"
            "('c3', '', 'Leer-Zugang', NULL, NULL, NULL, '2025-01-12 09:00:00')");
    exec_ok(conn(),
            "INSERT INTO tickets (id, tenant_id, subject, status, sender_email, created_at) VALUES "
            "('k1', 't1', 'Router defekt', 'open', 'kunde@acme.example', '2025-01-10 12:00:00'),"
            "('k2', NULL, 'Größe ändern', 'closed', NULL, '2025-01-15 12:00:00')");
    // The title lacks the word Router, so a hit on d1 for that word proves that the content was
    // searched.
    exec_ok(conn(),
            "INSERT INTO documents (id, tenant_id, title, content, created_at) VALUES "
            "('d1', 't1', 'Handbuch', 'Der Router steht im Keller', '2025-01-10 15:00:00')");
    exec_ok(conn(),
            "INSERT INTO audit_log (id, action, entity_type, entity_id, entity_name, details, created_at) VALUES "
            "('a1', 'updated', 'credential', 'c1', 'Router Admin', 'Passwort geaendert', '2025-01-10 16:00:00')");
  }
  Json search(const std::string& query, Json extra = Json::object()) {
    extra["query"] = query;
    return ok("search_for_discovery", extra);
  }
  // Keeps the order of the results, so comparing ids also checks their order.
  static std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& r : answer["results"]) out.push_back(r["entity_id"].get<std::string>());
    return out;
  }
  using Ids = std::vector<std::string>;
};

TEST_F(Discovery, ResultObjectsAndTheFixedSourceOrder) {
  // The list names audit_log first and has stray spaces, yet credentials come first in the answer,
  // so the argument only selects sources. d1 matches by content but reports its title as
  // match_text. The audit entry carries its own id as entity_id, puts the record it is about into
  // the source_ fields and has no tenant_id key.
  const Json a = search("router", args({{"entityTypes", " audit_log,credentials , documents,tickets"}}));
  EXPECT_EQ(a.dump(),
            R"({"query":"router","results":[)"
            R"({"created_at":"2025-01-10 09:00:00","entity_id":"c1","entity_type":"credential","match_text":"Router Admin","tenant_id":"t1","url":"https://r.example","username":"root"},)"
            R"({"created_at":"2025-01-10 12:00:00","entity_id":"k1","entity_type":"ticket","match_text":"Router defekt","sender_email":"kunde@acme.example","status":"open","tenant_id":"t1"},)"
            R"({"created_at":"2025-01-10 15:00:00","entity_id":"d1","entity_type":"document","match_text":"Handbuch","tenant_id":"t1"},)"
            R"({"action":"updated","created_at":"2025-01-10 16:00:00","details":"Passwort geaendert","entity_id":"a1","entity_type":"audit_log","match_text":"Router Admin","source_entity_id":"c1","source_entity_type":"credential"}],)"
            R"("total_results":4})");
  EXPECT_EQ(search("router"), a);  // absent: all four
}

TEST_F(Discovery, SourceSelectionPatternsAndFilters) {
  struct Case {
    std::string query;
    Json extra;
    Ids want;
  };
  // An empty or blank entityTypes selects no source, unlike an absent one, which selects all four.
  // Names must match exactly after trimming, and a repeated name adds no repeated rows. The query
  // works as a LIKE pattern, so _ and % are wildcards, and only ASCII letters ignore case: "größe"
  // finds "Größe", "GRÖße" does not. Dates compare as text: "2025-01-10 09:00:00" sorts after
  // "2025-01-10", so a bare day as dateTo drops that whole day, and an empty dateTo drops
  // everything.
  const Case cases[] = {
      {"", args({{"entityTypes", ""}}), {}},
      {"", args({{"entityTypes", " , ,"}}), {}},
      {"", args({{"entityTypes", "Tickets,ticket"}}), {}},
      {"", args({{"entityTypes", "\u00a0tickets\u3000,tickets"}}), {"k1", "k2"}},
      {"", args({{"entityTypes", "credentials"}}), {"c1", "c2", "c3"}},
      {"secret", Json::object(), {}},  // encrypted columns are never searched
      {"keller", args({{"entityTypes", "documents"}}), {"d1"}},  // plain content is matched
      {"_", args({{"entityTypes", "credentials"}}), {"c1", "c2", "c3"}},
      {"r%t", args({{"entityTypes", "credentials"}}), {"c1"}},
      {"ROUTER", args({{"entityTypes", "tickets"}}), {"k1"}},
      {"GRÖSSE", args({{"entityTypes", "tickets"}}), {}},
      {"GRÖße", args({{"entityTypes", "tickets"}}), {}},
      {"größe", args({{"entityTypes", "tickets"}}), {"k2"}},
      {"Größe", args({{"entityTypes", "tickets"}}), {"k2"}},
      {"' OR 1=1 --", Json::object(), {}},
      {"router", args({{"tenantId", "t2"}}), {"a1"}},  // audit entries have no tenant
      {"", args({{"tenantId", ""}, {"entityTypes", "credentials,tickets"}}), {"c3"}},
      {"", args({{"tenantId", "t1' OR '1'='1"}, {"entityTypes", "credentials"}}), {}},
      {"", args({{"dateFrom", ""}, {"entityTypes", "tickets"}}), {"k1", "k2"}},
      {"", args({{"dateTo", ""}}), {}},
      {"", args({{"dateTo", "2025-01-10"}, {"entityTypes", "credentials,tickets"}}), {}},
      {"", args({{"dateFrom", "2025-01-10"}, {"dateTo", "2025-01-10 23:59:59"}}), {"c1", "k1", "d1", "a1"}},
      {"", args({{"tenantId", "t1"}, {"dateFrom", "2025-01-10 10:00:00"}, {"dateTo", "2025-01-10 13:00:00"}}), {"k1"}},
      {"", args({{"dateFrom", "2025-01-10 15:30:00"}, {"dateTo", "2025-01-11 00:00:00"}, {"tenantId", nullptr}}),
       {"a1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + c.extra.dump());
    const Json a = search(c.query, c.extra);
    EXPECT_EQ(ids(a), c.want);
    EXPECT_EQ(a["total_results"], c.want.size());
  }
  // The query comes back with its spaces, although source names are trimmed. This matters because
  // the query is part of the hashed answer.
  EXPECT_EQ(search("  router ")["query"], "  router ");
}

TEST_F(Discovery, ContentHashVectors) {
  // With no bytes to mix in, the result is the start value itself, 16 digits without padding.
  // Three bytes are enough to fill all 32 digits of the 128-bit state.
  EXPECT_EQ(commands::discovery_content_hash(""), "cbf29ce484222325");
  EXPECT_EQ(commands::discovery_content_hash("abc"), "13cc2c14124cb461e71fa2190541574b");
  // Leading zero digits are dropped: find a text whose hash is shorter.
  bool shorter = false;
  // A single byte is enough: the 64-bit start value times the 41-bit multiplier stays below 105
  // bits, at most 27 digits. So the text "0" already gives a hash shorter than 32, and the loop
  // ends there.
  for (int i = 0; i < 4096 && !shorter; ++i) shorter = commands::discovery_content_hash(std::to_string(i)).size() < 32;
  EXPECT_TRUE(shorter);
}

TEST_F(Discovery, ExportRecordsTheSearchAndItsHash) {
  // A tab, a newline, a quote, a backslash, a control character and a non-ASCII letter are where
  // JSON writers can differ. The hash covers bytes, so one different escape would change it.
  exec_ok(conn(), "UPDATE tickets SET sender_email = 'tab' || char(9) || 'x' || char(10) || 'q\"\\' || char(1) || 'é' "
                  "WHERE id = 'k1'");
  const Json e = ok("export_discovery_results",
                    args({{"title", "Akte 7"}, {"queryParams", "router"}, {"entityTypes", "tickets, credentials"}}));
  // The same arguments as the export, so this answer must be the one that was hashed. Its two hits
  // are c1 and k1.
  const Json search_answer = search("router", args({{"entityTypes", "tickets, credentials"}}));
  // The reference: Python's canonical JSON of the same answer, hashed apart.
  const std::string want = python(
      "import json\n"
      "a = json.loads(" + py_bytes(search_answer.dump()) + ".decode())\n"
      "t = json.dumps(a, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode()\n"
      "h = 0xcbf29ce484222325\n"
      "for b in t: h = ((h ^ b) * 0x100000001b3) % (1 << 128)\n"
      "print(format(h, 'x'))\n");
  EXPECT_EQ(e["file_hash"], want);
  EXPECT_EQ(e["record_count"], 2);
  EXPECT_EQ(e["results"], search_answer["results"]);
  EXPECT_EQ(e["title"], "Akte 7");
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  // The hash covers the search answer, not this envelope, so title and id are not part of it.
  EXPECT_EQ(keys, (std::vector<std::string>{"file_hash", "id", "record_count", "results", "title"}));

  // Repeating the export must give the same hash under a new id. The audit entry written by the
  // first export cannot get in the way, because audit_log is not among the sources named.
  const Json again = ok("export_discovery_results",
                        args({{"title", "Akte 7"}, {"queryParams", "router"}, {"entityTypes", "tickets, credentials"}}));
  EXPECT_EQ(again["file_hash"], e["file_hash"]);
  EXPECT_NE(again["id"], e["id"]);

  const Json empty = ok("export_discovery_results", args({{"title", "Leer"}, {"queryParams", "nichts-da"}}));
  EXPECT_EQ(empty["record_count"], 0);
  EXPECT_EQ(empty["results"], Json::array());
  // An export without hits is still recorded, and its hash covers an empty array, not null. The
  // literal shows the hashed form: sorted keys and no spaces.
  EXPECT_EQ(empty["file_hash"],
            commands::discovery_content_hash(R"({"query":"nichts-da","results":[],"total_results":0})"));

  // The filters are stored as they were passed, with the space in entity_types, and absent ones
  // become NULL. The stored hash must equal the one from Python, not just the one returned.
  EXPECT_EQ(rows(conn(),
                 "SELECT title, query_params, entity_types, date_from, date_to, tenant_id, record_count, "
                 "export_format, file_hash, exported_by FROM discovery_exports WHERE id = '" +
                     e["id"].get<std::string>() + "'"),
            (std::vector<std::vector<std::string>>{{"Akte 7", "router", "tickets, credentials", "<NULL>", "<NULL>",
                                                    "<NULL>", "2", "json", want, "<NULL>"}}));
  EXPECT_EQ(rows(conn(), "SELECT action, entity_type, entity_name, details FROM audit_log WHERE entity_id = '" +
                             e["id"].get<std::string>() + "'"),
            (std::vector<std::vector<std::string>>{{"exported", "discovery_export", "Akte 7", "2 Datensaetze"}}));
}

TEST_F(Discovery, ExportList) {
  EXPECT_EQ(ok("get_discovery_exports"), Json::array());
  // The two hits for "x" are c1, through its url, and k1, through its sender address. The short
  // dateFrom "2025" lets both pass, since it sorts before any longer text that begins with it.
  const Json e = ok("export_discovery_results",
                    args({{"title", "A"}, {"queryParams", "x"}, {"dateFrom", "2025"}, {"tenantId", "t1"}}));
  // Both exports could otherwise get the same timestamp. Moving the first one back makes the
  // newest-first order certain.
  exec_ok(conn(), "UPDATE discovery_exports SET created_at = '2025-01-01 00:00:00'");
  const Json f = ok("export_discovery_results", args({{"title", "B"}, {"queryParams", "y"}}));
  const Json list = ok("get_discovery_exports");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], f["id"]);
  EXPECT_EQ(list[1].dump(), R"({"created_at":"2025-01-01 00:00:00","date_from":"2025","date_to":null,)"
                            R"("entity_types":null,"export_format":"json","exported_by":null,"file_hash":")" +
                                e["file_hash"].get<std::string>() + R"(","id":")" + e["id"].get<std::string>() +
                                R"(","query_params":"x","record_count":2,"tenant_id":"t1","title":"A"})");
  EXPECT_EQ(e["record_count"], 2);
}

TEST_F(Discovery, FailuresOfTheExport) {
  exec_ok(conn(), "ALTER TABLE discovery_exports RENAME TO discovery_exports_gone");
  EXPECT_EQ(err("export_discovery_results", args({{"title", "A"}, {"queryParams", "x"}})),
            "no such table: discovery_exports");
  // An export that could not be stored must not be logged as done.
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM audit_log WHERE action = 'exported'"), 0);
  EXPECT_EQ(err("get_discovery_exports"), "no such table: discovery_exports");
  // A source that cannot be prepared is skipped; the others are still searched.
  exec_ok(conn(), "ALTER TABLE documents RENAME TO documents_gone");
  // Only d1 drops out, and the search still succeeds. The export above fails outright, because
  // there the missing table is the one it writes to.
  EXPECT_EQ(ids(search("router")), (Ids{"c1", "k1", "a1"}));
  EXPECT_EQ(err("search_for_discovery", args({{"query", 5}})).rfind("invalid args `query`", 0), 0u);
  close_vault();
  EXPECT_EQ(err("search_for_discovery", args({{"query", ""}})), "E_AUTH: database not open");
  EXPECT_EQ(err("export_discovery_results", args({{"title", "A"}, {"queryParams", "x"}})), "E_AUTH: database not open");
  EXPECT_EQ(err("get_discovery_exports"), "E_AUTH: database not open");
}

}  // namespace
}  // namespace brisel::test
