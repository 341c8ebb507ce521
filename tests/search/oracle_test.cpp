// The indexed search answers what the scanning statements answered: on a
// generated vault, over a table of queries, section by section (every hit in
// row order, before the caps) and as the whole answer, also after writes of
// the connection, a VACUUM and writes of another connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/search/search_index.hpp"
#include "scan_search.hpp"
#include "support/open_vault.hpp"

namespace brisel::test {
namespace {

// Texts of the generated records: case, umlauts and ß, final sigma, the
// Kelvin sign and dotted İ, LIKE's own characters, quotes and operators.
const char* const kWords[] = {"VPN",       "Router",     "Müller",      "MÜLLER",   "Straße",   "STRASSE",
                              "ΟΔΟΣ",      "οδος",       "\u212Aelvin", "İstanbul", "50%",      "a_b",
                              "C:\\share", "\"quoted\"", "it's",        "#pw",      "!expired", "@acme",
                              "admin",     "Acme",       "10.0.0.5",    "Σ",        "mail",     "Ünïcödé"};
// Computed from the array, so adding a word needs no second change. It is 24 now.
constexpr int kWordCount = sizeof kWords / sizeof *kWords;

// generate() fills the vault, queries() lists what to ask, and expect_same_answers() puts each
// query to the indexed search and to the scanning one and compares the text of their answers. The
// expected hits are mostly not written down; the scanning code supplies them, so a test changes
// the data in some way and then simply compares again.
class SearchOracle : public OpenVaultTest {
 protected:
  // Seals with the fixture's field key, so the search can open the text as long as the application
  // holds that key.
  std::vector<std::uint8_t> seal(const std::string& text) { return *core::encrypt_bytes(core::bytes_of(text), key_); }

  // The arguments fill ?1, ?2 and so on in order. A failed assertion leaves only this function, so
  // the calling test runs on after reporting it.
  template <class... Args>
  void put(const std::string& sql, const Args&... a) {
    auto r = conn().execute(sql, a...);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }

  // The conversion to unsigned keeps the index inside the table even for a negative number.
  std::string word(int i) const { return kWords[static_cast<unsigned>(i) % kWordCount]; }
  // For 0 this gives "VPN 0 MÜLLER", for 1 "Router 1 50%". As 7 and 24 share no factor, the second
  // word also runs through the whole table, and it is never the same entry as the first.
  std::string text(int i) { return word(i) + " " + std::to_string(i) + " " + word(i * 7 + 3); }

  // 40 tenants (one with an empty name, one without records), 1,300 credentials so the 1,000-row
  // window of a section matters, and every other kind of record, with
  // sealed and plain notes, contacts and message bodies.
  void generate() {
    // One transaction around all inserts, so the thousands of statements are not committed one by
    // one.
    put("BEGIN");
    for (int i = 0; i < 40; ++i) {
      const std::string id = "t" + std::to_string(i);
      const std::string name = i == 39 ? std::string() : i % 5 == 0 ? "Acme " + text(i) : text(i);
      // Remainders decide which form a tenant has. The address is plain when i % 6 is 1, sealed
      // when it is 2 and otherwise missing. Notes can be plain, sealed, both (t7) or neither (t2).
      // Only multiples of 9 carry valid JSON in custom_fields; the others hold a text that does
      // not parse.
      put("INSERT INTO tenants (id, name, city, contact_name, contact_email, contact_email_encrypted, notes, "
          "notes_encrypted, custom_fields) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
          id, name, i % 3 ? "Bonn" : "Köln", i % 4 ? std::optional<std::string>("Frau " + word(i + 1)) : std::nullopt,
          i % 6 == 1 ? std::optional<std::string>("plain" + std::to_string(i) + "@kunde.example") : std::nullopt,
          i % 6 == 2 ? std::optional<std::vector<std::uint8_t>>(seal("sealed" + std::to_string(i) + "@kunde.example"))
                     : std::nullopt,
          i % 7 == 0 ? std::optional<std::string>("plain memo " + word(i)) : std::nullopt,
          i % 2 ? std::optional<std::vector<std::uint8_t>>(seal("notiz " + text(i + 11))) : std::nullopt,
          i % 9 == 0 ? R"({"kdnr":"K-)" + std::to_string(i) + R"(","ort":"Straße"})" : "not json");
    }
    // The one tenant that no record refers to, so it can be found only as a tenant.
    put("INSERT INTO tenants (id, name) VALUES ('t-lonely', 'Einsam VPN KG')");
    for (int i = 0; i < 1300; ++i) {
      const std::string tenant = "t" + std::to_string(i % 40);
      // Every odd credential has a sealed note starting with "notiz", which makes 650 of the
      // 1,300. Two out of three have the user name admin, so that query finds hundreds of rows.
      put("INSERT INTO credentials (id, tenant_id, name, username, url, host, tags, notes_encrypted) VALUES "
          "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          "c" + std::to_string(i), tenant, text(i), i % 3 ? "admin" : "user" + std::to_string(i),
          "https://h" + std::to_string(i) + ".example", "10.0." + std::to_string(i % 9) + ".5",
          i % 11 ? "netz" : word(i),
          i % 2 ? std::optional<std::vector<std::uint8_t>>(seal("notiz zum zugang " + text(i + 5))) : std::nullopt);
    }
    // With 60 records of each kind over 40 tenants, t0 to t19 get up to two of a kind and the
    // others up to one.
    for (int i = 0; i < 60; ++i) {
      // A quarter of the licences expired in 2001, a quarter run until 2999 and half have no date.
      // The years are so far off that the result does not depend on the day of the run.
      put("INSERT INTO licenses (id, tenant_id, software_name, vendor, assigned_to, expires_at, notes) VALUES "
          "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          "l" + std::to_string(i), "t" + std::to_string(i % 40), text(i + 2), word(i + 4), i % 5 ? "" : word(i),
          i % 4 == 0   ? std::optional<std::string>("2001-01-01")
          : i % 4 == 1 ? std::optional<std::string>("2999-01-01")
                       : std::nullopt,
          i % 3 == 0 ? std::optional<std::string>("plain licence memo " + word(i)) : std::nullopt);
      put("INSERT INTO contracts (id, tenant_id, title, provider, notes_encrypted) VALUES (?1, ?2, ?3, ?4, ?5)",
          "k" + std::to_string(i), "t" + std::to_string(i % 40), text(i + 3), word(i + 8),
          seal("vertrag " + word(i + 1)));
      // The details take three forms: valid JSON whose serial number is a number and not a text, a
      // text that does not parse, and valid JSON with a hardware address. Both searches must treat
      // each of them alike.
      put("INSERT INTO infrastructure (id, tenant_id, type, name, provider, technologies, details_json, expires_at) "
          "VALUES (?1, ?2, 'server', ?3, ?4, ?5, ?6, ?7)",
          "i" + std::to_string(i), "t" + std::to_string(i % 40), text(i + 4), word(i + 5), word(i + 6),
          i % 3 == 0
              ? R"({"ip_address":"10.0.0.)" + std::to_string(i) + R"(","serial_number":)" + std::to_string(i) + "}"
          : i % 3 == 1 ? std::string("{ip_address: broken")
                       : R"({"mac_address":"AA:BB:)" + word(i) + R"("})",
          i % 2 ? "2002-02-02" : "2999-02-02");
      // Odd documents keep their content in plain form, even ones sealed, and none has both.
      put("INSERT INTO documents (id, tenant_id, title, tags, content, content_encrypted) VALUES (?1, ?2, ?3, ?4, ?5, "
          "?6)",
          "d" + std::to_string(i), "t" + std::to_string(i % 40), text(i + 5), word(i + 9),
          i % 2 ? std::optional<std::string>("plain content " + word(i)) : std::nullopt,
          i % 2 ? std::nullopt : std::optional<std::vector<std::uint8_t>>(seal("inhalt " + text(i))));
      // Every fourth article has no tenant, as has every sixth ticket below, so a record without a
      // tenant must be found as well.
      put("INSERT INTO kb_articles (id, tenant_id, title, tags, content_encrypted) VALUES (?1, ?2, ?3, ?4, ?5)",
          "kb" + std::to_string(i), i % 4 ? std::optional<std::string>("t" + std::to_string(i % 40)) : std::nullopt,
          text(i + 6), word(i + 10), seal("artikel " + word(i + 2)));
      put("INSERT INTO tickets (id, tenant_id, subject, sender_name, sender_email) VALUES (?1, ?2, ?3, ?4, ?5)",
          "tk" + std::to_string(i), i % 6 ? std::optional<std::string>("t" + std::to_string(i % 40)) : std::nullopt,
          text(i + 7), i % 2 ? std::optional<std::string>(word(i)) : std::nullopt,
          "s" + std::to_string(i) + "@x.example");
      // A third of the tickets have no message, a third a sealed body only, and a third both a
      // sealed and a plain body.
      if (i % 3 != 2)
        put("INSERT INTO ticket_messages (id, ticket_id, body_encrypted, body_text) VALUES (?1, ?2, ?3, ?4)",
            "m" + std::to_string(i), "tk" + std::to_string(i), seal("toner " + word(i + 3)),
            i % 3 == 1 ? std::optional<std::string>("plain body " + word(i)) : std::nullopt);
    }
    put("COMMIT");
  }

  std::vector<std::string> queries() {
    // Covers several spellings of the same word, LIKE's wildcards and backslash as ordinary text,
    // terms of one or two characters, section tags, the expiry flag and tenant filters alone and
    // combined, unknown tags and flags, and tabs and line breaks as separators. Some find nothing,
    // which both searches must agree on too.
    std::vector<std::string> q = {"vpn",
                                  "VPN",
                                  "Vpn Router",
                                  "müller",
                                  "MÜLLER",
                                  "mueller",
                                  "strasse",
                                  "straße",
                                  "STRASSE",
                                  "ΟΔΟΣ",
                                  "οδος",
                                  "οδοσ",
                                  "σ",
                                  "Σ",
                                  "kelvin",
                                  "\u212Aelvin",
                                  "istanbul",
                                  "i̇stanbul",
                                  "İstanbul",
                                  "50%",
                                  "%",
                                  "_",
                                  "a_b",
                                  "\\",
                                  "c:\\share",
                                  "\"quoted\"",
                                  "'",
                                  "it's",
                                  "#pw admin",
                                  "#pw",
                                  "#kunde acme",
                                  "#kunde",
                                  "#lizenz !expired",
                                  "!expired",
                                  "!abgelaufen",
                                  "!expired router",
                                  "#infra !expired",
                                  "#vertrag !expired",
                                  "@acme",
                                  "@",
                                  "@acme vpn",
                                  "@müller",
                                  "@nobody",
                                  "#foo",
                                  "!expiredx",
                                  "!",
                                  "a",
                                  "ad",
                                  "admin",
                                  "10.0",
                                  "10.0.0",
                                  "0",
                                  "12",
                                  "notiz",
                                  "zugang",
                                  "toner",
                                  "plain",
                                  "memo",
                                  "body",
                                  "sealed",
                                  "kunde.example",
                                  "köln",
                                  "k-9",
                                  "#ticket",
                                  "#doc inhalt",
                                  "#kb artikel",
                                  "#tech aa:bb",
                                  "#lizenz #vertrag acme",
                                  "ünïcödé",
                                  "ÜNÏCÖDÉ",
                                  "frau",
                                  "user1",
                                  "alpha bravo charlie delta echo foxtrot golf hotel",
                                  "acme vpn router admin 1 2 3 4 nine",
                                  "h1.example netz",
                                  "\t vpn \n router ",
                                  "#pw@acme",
                                  "@acme #pw !expired"};
    // Bounded as the query language bounds them: 1 MB of text, thousands of terms.
    q.push_back(std::string(1 << 20, 'v'));
    std::string many;
    // The 24 words come round 125 times, so the text has thousands of terms but few different
    // ones.
    for (int i = 0; i < 3000; ++i) many += word(i) + " ";
    q.push_back(many);
    // Together with the ü this makes 200 characters but 201 bytes in UTF-8, so counting bytes and
    // counting characters give different lengths.
    std::string long_term(199, 'a');
    q.push_back(long_term + "ü");
    return q;
  }

  // Every section's hits of `query`, in row order, as JSON.
  std::string section_hits(const std::string& query, bool indexed) {
    const auto q = core::parse_search_query(query);
    // The key comes from the fixture and not from the application. After drop_field_key() the
    // section comparison therefore still reads sealed text, and only the whole answer runs without
    // a key.
    std::optional<core::Key32> key = key_;
    std::string out;
    // Both runs take the same sections in the same order, so a difference in the text comes from
    // the search itself.
    for (const auto* s : commands::sections_for_query(q)) {
      std::vector<core::SearchHit> hits;
      auto r = indexed ? commands::run_search_section(conn(), *s, q, key, hits)
                       : scan_search_section(conn(), *s, q, key, hits);
      // A failure becomes part of the compared text, so the two searches must also agree on
      // errors.
      if (!r) return "error: " + r.error();
      // The kind marks where a section starts, so a hit that moved to another section cannot go
      // unnoticed.
      out += std::string(s->kind) + ":";
      for (const auto& h : hits) out += commands::search_hit_json(h).dump() + "\n";
    }
    return out;
  }

  void expect_same_answers(const char* when) {
    for (const auto& query : queries()) {
      // Keeps a failure message readable, as one query is a megabyte long.
      const std::string shown = query.substr(0, 60);
      EXPECT_EQ(section_hits(query, true), section_hits(query, false)) << when << ": " << shown;
      // Works on the application's own state like the command does, so both see the same
      // connection and the same key, or none.
      auto scanned = scan_global_search(app_, query);
      ASSERT_TRUE(scanned) << scanned.error();
      // Compares the complete reply as text, including member order, caps and snippets. The
      // sections were compared before any caps, so a mismatch here alone points to how the answer
      // is put together.
      EXPECT_EQ(ok("global_search", args({{"query", query}})).dump(), scanned->dump()) << when << ": " << shown;
    }
  }
};

TEST_F(SearchOracle, SameHitsOrderAndSnippetsAsTheScanningStatements) {
  generate();
  expect_same_answers("fresh");
  // The table finds something and reaches the row window.
  EXPECT_GT(ok("global_search", args({{"query", "admin"}}))["hits"].size(), 100u);
  std::vector<core::SearchHit> hits;
  const auto q = core::parse_search_query("notiz");
  std::optional<core::Key32> key = key_;
  ASSERT_TRUE(commands::run_search_section(conn(), *commands::find_search_section("credential"), q, key, hits));
  // The 650 odd credentials with a "notiz" note: the section function returns them all, and the
  // caps are applied later.
  EXPECT_EQ(hits.size(), 650u);

  // Sealed texts can no longer be opened, so both answers have to shrink in the same way.
  drop_field_key();
  expect_same_answers("without the field key");
}

TEST_F(SearchOracle, KeptInStepWithWritesOfTheConnection) {
  generate();
  // This search has to come first. Otherwise the index would be built from the changed tables
  // later on, and the updates below would not be tested.
  ok("global_search", args({{"query", "vpn"}}));  // the index is built
  // Renames, deletions, insertions, new tenants and rolled-back changes.
  put("UPDATE tenants SET name = 'Umbenannt VPN GmbH' WHERE id = 't3'");
  // t5 began with "Acme", so its records must drop out of a search for that tenant.
  put("UPDATE tenants SET name = '' WHERE id = 't5'");
  put("DELETE FROM tenants WHERE id = 't-lonely'");
  put("INSERT INTO tenants (id, name) VALUES ('t-late', 'Spät angelegt Router')");
  // Moves two credentials to a tenant that was created only after the index.
  put("UPDATE credentials SET tenant_id = 't-late' WHERE id IN ('c11', 'c12')");
  // These three odd credentials had sealed notes, so their old note text must no longer be found.
  put("UPDATE credentials SET name = 'ganz neu Straße', notes_encrypted = NULL WHERE id IN ('c1', 'c3', 'c5')");
  put("UPDATE credentials SET tenant_id = 't0' WHERE id = 'c8'");
  put("DELETE FROM credentials WHERE id IN ('c0', 'c2', 'c4', 'c600')");
  put("INSERT INTO credentials (id, tenant_id, name) VALUES ('c-new', 't3', 'Neuer VPN Zugang')");
  // l1 ran until 2999, so this change turns it into an expired licence.
  put("UPDATE licenses SET expires_at = '1999-12-31' WHERE id = 'l1'");
  put("UPDATE kb_articles SET tenant_id = NULL WHERE id = 'kb1'");
  put("UPDATE tickets SET subject = 'Drucker kaputt' WHERE id = 'tk1'");
  // tk4 is one of the tickets with both body forms; its message text must go while the ticket
  // itself stays.
  put("DELETE FROM ticket_messages WHERE ticket_id = 'tk4'");
  // d1 had plain content only, so afterwards it can be found by its title and tags alone.
  put("UPDATE documents SET content = NULL, content_encrypted = NULL WHERE id = 'd1'");
  put("BEGIN");
  // Written and then taken back: the index must not keep the name of a change that was never
  // committed.
  put("UPDATE credentials SET name = 'zurückgerollt' WHERE id = 'c9'");
  put("ROLLBACK");
  ok("vacuum_database");  // may give rows new rowids
  expect_same_answers("after writes and VACUUM");
  // Checked directly as well, so that the rolled-back name is known to be absent and not merely
  // absent from both answers alike.
  EXPECT_EQ(ok("global_search", args({{"query", "zurückgerollt"}}))["hits"].size(), 0u);

  // A commit of another connection passes none of this connection's hooks.
  {
    // Lives in a block of its own, so it is closed again before the searches run. Each of its
    // updates commits at once.
    db::Connection other = open_vault(db_path(), shared_key());
    ASSERT_TRUE(other.execute("UPDATE credentials SET name = 'Fremd geschrieben' WHERE id = 'c10'"));
    ASSERT_TRUE(other.execute("UPDATE tenants SET name = 'Fremd umbenannt' WHERE id = 't9'"));
  }
  expect_same_answers("after another connection");
  // Both words must match. The renamed tenant t9 contains only "fremd", so credential c10 is the
  // single hit.
  EXPECT_EQ(ok("global_search", args({{"query", "fremd geschrieben"}}))["hits"].size(), 1u);
}

// As the unlocks on the command thread start it: built from a connection of
// its own while the installed one is written to at once.
TEST_F(SearchOracle, BuiltBesideAnUnlockOnTheCommandThread) {
  generate();
  auto fresh = std::make_unique<db::Connection>(open_vault(db_path(), shared_key()));
  // The build starts before the connection is installed in the application, which is the order an
  // unlock uses.
  ASSERT_TRUE(commands::start_search_index_build(*fresh, shared_key(), key_));
  **app_.db.lock() = std::move(fresh);
  // These writes may arrive while the worker is still reading, so each change must end up in the
  // index whether the worker saw the old row or the new one.
  put("UPDATE credentials SET name = 'gleich danach VPN' WHERE id = 'c7'");
  put("DELETE FROM credentials WHERE id = 'c13'");
  put("UPDATE tenants SET name = 'Neu VPN' WHERE id = 't4'");
  expect_same_answers("built beside the unlock");
  EXPECT_EQ(ok("global_search", args({{"query", "gleich danach"}}))["hits"].size(), 1u);

  // Closing a connection (a lock, the end of the process) stops its build
  // and joins the worker: no thread of it is left running. So does starting
  // the build again on the same connection.
  const auto count = [] {
    // Linux lists one directory entry per thread of the process here.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  // A joined thread can still be listed for a moment: the kernel wakes the
  // joiner before it takes the thread's entry away. So the count is read
  // until it is down to `at_most`, for a few seconds at the most.
  const auto threads = [&](std::ptrdiff_t at_most) {
    auto n = count();
    // At most 500 pauses of 10 ms, about five seconds; it ends as soon as the count is low enough.
    for (int i = 0; i < 500 && n > at_most; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      n = count();
    }
    return n;
  };
  // Both checks below are measured against this number, so no other thread may start or end in
  // between.
  const auto before = count();
  {
    db::Connection gone = open_vault(db_path(), shared_key());
    ASSERT_TRUE(commands::start_search_index_build(gone, shared_key(), key_));
    // The second start must stop and join the first worker, otherwise two would be running.
    ASSERT_TRUE(commands::start_search_index_build(gone, shared_key(), key_));
    // At most one thread more, not exactly one, since the worker may already have finished.
    EXPECT_LE(threads(before + 1), before + 1);
  }
  // The block has closed the connection. Equality also fails if fewer threads are left than
  // before.
  EXPECT_EQ(threads(before), before);
}

}  // namespace
}  // namespace brisel::test
