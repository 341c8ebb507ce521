/*
 * Writes a whole vault in one transaction, table by table: tenants first, then the rows that name
 * a tenant, and each ticket just before its messages. Each row's content is computed from its loop
 * index, so two fills with the same sizes hold the same plaintext, while the sealed columns differ
 * because every encryption draws a fresh nonce. The helpers end the process at the first failure,
 * so a benchmark never measures a half-filled vault. Fixed ids mean the target has to be empty.
 */
#pragma once
// The workload search_large: a vault of a large service provider, filled
// straight through SQL with everything sealed as the commands seal it.
//   2,000 tenants (contact e-mail, phone and notes encrypted), 50,000
//   credentials (every second with an encrypted note), 10,000 licences,
//   5,000 contracts, 20,000 infrastructure items, 5,000 documents (2 KB of
//   encrypted content each), 1,000 knowledge-base articles and 10,000
//   tickets with five 2 KB encrypted messages each.
// Names repeat a few words ("VPN", "Router", "Müller", "Acme", "admin") so
// the queries of the benchmarks find hits; a tenant in 40 is an "Acme".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "db/connection.hpp"

namespace brisel::bench {

// Row counts per table, except that messages multiply: 10,000 tickets with 5 each make 50,000
// message rows. Pass smaller numbers for a quicker fill, but keep `tenants` above zero while any
// table that refers to tenants has rows, since their owner is found with `i % n.tenants`.
struct SearchLargeSizes {
  int tenants = 2'000;
  int credentials = 50'000;
  int licenses = 10'000;
  int contracts = 5'000;
  int infrastructure = 20'000;
  int documents = 5'000;
  int articles = 1'000;
  int tickets = 10'000;
  int messages_per_ticket = 5;
};

namespace detail {

// Prints the failed step with the error text, then aborts. Abort runs no destructors and the
// COMMIT is never reached.
inline void must(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "search_large %s: %s\n", what, s.error().c_str());
    std::abort();
  }
}

inline db::Statement prepared(db::Connection& conn, const char* sql) {
  auto st = conn.prepare(sql);
  if (!st) {
    std::fprintf(stderr, "search_large prepare: %s\n", st.error().c_str());
    std::abort();
  }
  // `*st` is not a plain local variable, so without the move the return would ask for a copy of
  // the statement.
  return std::move(*st);
}

// The result is 28 bytes longer than the text (nonce and tag), so a 2 KB body takes a little over
// 2 KB in the database.
inline std::vector<std::uint8_t> seal(const std::string& text, const core::Key32& key) {
  auto sealed = core::encrypt_bytes(core::bytes_of(text), key);
  if (!sealed) std::abort();
  return std::move(*sealed);
}

// About `size` bytes of prose.
inline std::string prose(int seed, std::size_t size) {
  static const char* const kWords[] = {"Server", "neu", "gestartet", "Benutzer", "meldet", "Fehler", "beim",
                                       "Drucken", "bitte", "prüfen", "Netzwerk", "Kabel", "getauscht", "danke"};
  std::string out;
  out.reserve(size + 16);
  for (int i = 0; out.size() < size; ++i) {
    // The step of 7 through 14 words alternates between two of them: seed 0 takes indexes 0, 7, 0,
    // 7 and gives "Server Drucken Server Drucken". The text stops after the word that reaches
    // `size`, at most 9 bytes past it, which the reserved 16 cover. Seeds must not be negative, or
    // the index would be too.
    out += kWords[(seed + i * 7) % 14];
    out += ' ';
  }
  return out;
}

}  // namespace detail

// Builds the id both for the tenant rows and for the rows that refer to them, so the two cannot
// drift apart. Valid numbers run from 0 to `tenants` - 1.
inline std::string search_large_tenant_id(int i) { return "tenant-" + std::to_string(i); }

// Fills an empty vault; `key` is the field key the secrets are sealed with.
inline void fill_search_large(db::Connection& conn, const core::Key32& key, const SearchLargeSizes& n = {}) {
  using detail::must;
  using detail::seal;
  // One transaction spares a commit for every row, about 153,000 of them at the default sizes.
  must(conn.exec("BEGIN"), "begin");
  {
    // The braces around each table end its statement before the next table starts, and all of them
    // before COMMIT.
    auto st = detail::prepared(conn,
                               "INSERT INTO tenants (id, name, city, contact_name, contact_email_encrypted, "
                               "contact_phone_encrypted, notes_encrypted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (int i = 0; i < n.tenants; ++i) {
      // The test for 40 comes first, so tenant 200, a multiple of both, is an "Acme"; tenant 25 is
      // a "Müller" and tenant 1 a "Kunde".
      const std::string name = (i % 40 == 0 ? "Acme " : i % 25 == 0 ? "Müller " : "Kunde ") + std::to_string(i) + " GmbH";
      st.reset();
      st.bind_all(search_large_tenant_id(i), name, i % 2 ? "Bonn" : "Köln", "Frau Berger",
                  seal("kontakt" + std::to_string(i) + "@kunde.example", key), seal("+49 228 " + std::to_string(i), key),
                  seal("Notizen " + detail::prose(i, 200), key));
      must(st.run(), "tenant");
    }
  }
  {
    auto st = detail::prepared(conn,
                               "INSERT INTO credentials (id, tenant_id, name, username, url, host, tags, "
                               "password_encrypted, notes_encrypted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    static const char* const kKinds[] = {"VPN", "Router", "Mail", "Server", "Firewall", "NAS", "WLAN", "Portal"};
    for (int i = 0; i < n.credentials; ++i) {
      st.reset();
      // Tenants take credentials in turn, 25 each by default. As 2,000 is a multiple of 8, one
      // tenant's credentials share a kind: tenant 1 owns 1, 2001, 4001 and so on, all "Router".
      // The remainder by 256 keeps the address part within 0 to 255.
      st.bind_all("cred-" + std::to_string(i), search_large_tenant_id(i % n.tenants),
                  std::string(kKinds[i % 8]) + " " + std::to_string(i), i % 3 ? "admin" : "user" + std::to_string(i),
                  "https://host" + std::to_string(i) + ".example", "10.0." + std::to_string(i % 256) + ".1", "netz",
                  seal("Passwort-" + std::to_string(i), key));
      // Parameter 9 is bound on both branches, so a row without a note cannot depend on what the
      // previous row left there.
      if (i % 2 == 0) {
        st.bind(9, seal("Notiz zum Zugang: " + detail::prose(i, 120), key));
      } else {
        st.bind(9, nullptr);
      }
      must(st.run(), "credential");
    }
  }
  {
    auto st = detail::prepared(conn,
                               "INSERT INTO licenses (id, tenant_id, software_name, vendor, expires_at, notes_encrypted) "
                               "VALUES (?1, ?2, ?3, 'Hersteller', ?4, ?5)");
    for (int i = 0; i < n.licenses; ++i) {
      st.reset();
      st.bind_all("lic-" + std::to_string(i), search_large_tenant_id(i % n.tenants), "Office " + std::to_string(i),
                  i % 10 == 0 ? "2020-01-01" : "2030-06-30", seal("Lizenznotiz " + std::to_string(i), key));
      must(st.run(), "license");
    }
  }
  {
    auto st = detail::prepared(conn,
                               "INSERT INTO contracts (id, tenant_id, title, provider, notes_encrypted) VALUES "
                               "(?1, ?2, ?3, 'Telekom', ?4)");
    for (int i = 0; i < n.contracts; ++i) {
      st.reset();
      st.bind_all("con-" + std::to_string(i), search_large_tenant_id(i % n.tenants), "Wartung " + std::to_string(i),
                  seal("Vertragsnotiz " + std::to_string(i), key));
      must(st.run(), "contract");
    }
  }
  {
    auto st = detail::prepared(conn,
                               "INSERT INTO infrastructure (id, tenant_id, type, name, provider, details_json, expires_at, "
                               "notes_encrypted) VALUES (?1, ?2, 'server', ?3, 'Hetzner', ?4, ?5, ?6)");
    for (int i = 0; i < n.infrastructure; ++i) {
      st.reset();
      // Every fifth item is a "Router", a word credentials use too, so one query can hit both
      // tables. The early expiry date falls on multiples of 20, which are all routers.
      st.bind_all("inf-" + std::to_string(i), search_large_tenant_id(i % n.tenants),
                  (i % 5 ? "Switch " : "Router ") + std::to_string(i),
                  "{\"ip_address\":\"192.168." + std::to_string(i % 256) + ".10\",\"serial_number\":\"SN" +
                      std::to_string(i) + "\"}",
                  i % 20 == 0 ? "2021-03-01" : "2031-03-01", seal("Gerätenotiz " + std::to_string(i), key));
      must(st.run(), "infrastructure");
    }
  }
  {
    auto st = detail::prepared(conn,
                               "INSERT INTO documents (id, tenant_id, title, tags, content_encrypted) VALUES "
                               "(?1, ?2, ?3, 'doku', ?4)");
    for (int i = 0; i < n.documents; ++i) {
      st.reset();
      st.bind_all("doc-" + std::to_string(i), search_large_tenant_id(i % n.tenants), "Dokumentation " + std::to_string(i),
                  seal(detail::prose(i, 2'048), key));
      must(st.run(), "document");
    }
  }
  {
    auto st = detail::prepared(conn,
                               "INSERT INTO kb_articles (id, tenant_id, title, content_encrypted, tags, version) VALUES "
                               "(?1, ?2, ?3, ?4, 'anleitung', 1)");
    for (int i = 0; i < n.articles; ++i) {
      st.reset();
      st.bind_all("kb-" + std::to_string(i), search_large_tenant_id(i % n.tenants), "Anleitung " + std::to_string(i),
                  seal(detail::prose(i, 1'024), key));
      must(st.run(), "article");
    }
  }
  {
    auto ticket = detail::prepared(conn, "INSERT INTO tickets (id, tenant_id, subject, sender_email) VALUES (?1, ?2, ?3, ?4)");
    // Both statements stay prepared side by side, as the loops switch between them for each
    // ticket.
    auto message = detail::prepared(conn, "INSERT INTO ticket_messages (id, ticket_id, body_encrypted) VALUES (?1, ?2, ?3)");
    for (int i = 0; i < n.tickets; ++i) {
      const std::string id = "tick-" + std::to_string(i);
      ticket.reset();
      ticket.bind_all(id, search_large_tenant_id(i % n.tenants), "Störung " + std::to_string(i),
                      "user" + std::to_string(i) + "@kunde.example");
      must(ticket.run(), "ticket");
      for (int m = 0; m < n.messages_per_ticket; ++m) {
        message.reset();
        // Message ids extend the ticket's, as in "tick-7-0" to "tick-7-4". Seed `i + m` lets
        // neighbours share text: message 1 of ticket 0 reads like message 0 of ticket 1, though
        // their sealed bytes differ.
        message.bind_all(id + "-" + std::to_string(m), id, seal(detail::prose(i + m, 2'048), key));
        must(message.run(), "message");
      }
    }
  }
  must(conn.exec("COMMIT"), "commit");
}

}  // namespace brisel::bench
