/*
 * Seals known plaintexts under one key, writes them with plain SQL and records each in `Filled`,
 * which the check later compares with the vault. `Filler::fill` works with the old key; its
 * helpers for rows, trash and snapshots insert the data and note the expectation in the same step.
 * The caller then runs the re-encryption and hands the record to `expect_moved`, new key first and
 * old key second. `expect_moved` also looks for a row under a fixed id that `fill` writes, so it
 * needs a vault filled this way.
 */
#pragma once
// A vault filled with encrypted values in every covered table, in the trash
// and in the version history, and the checks that each of them has moved to
// a new field key.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/support.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/trash/trash.hpp"
#include "db/connection.hpp"

namespace brisel::test {

// One encrypted value as the test wrote it.
struct Sealed {
  std::string table;
  // Column that finds the row again: `provider` for external_api_credentials, `id` for the other
  // tables filled here.
  std::string key_column;
  std::string key;
  std::string column;
  std::string plain;
};

// The covered columns, written down independently of the code under test.
inline const std::map<std::string, std::vector<std::string>>& covered_columns() {
  // credential_data in two_factor_auth lacks the `_encrypted` ending, so a list built from the
  // suffix alone would miss it.
  static const std::map<std::string, std::vector<std::string>> m = {
      {"credentials", {"password_encrypted", "notes_encrypted", "otp_secret_encrypted"}},
      {"licenses", {"license_key_encrypted", "notes_encrypted"}},
      {"contracts", {"notes_encrypted"}},
      {"infrastructure", {"notes_encrypted"}},
      {"kb_articles", {"content_encrypted"}},
      {"kb_article_versions", {"content_encrypted"}},
      {"external_api_credentials", {"api_key_encrypted"}},
      {"tenants", {"notes_encrypted", "contact_email_encrypted", "contact_phone_encrypted"}},
      {"time_entries", {"notes_encrypted"}},
      {"risk_assessments", {"description_encrypted", "mitigation_encrypted"}},
      {"backup_solutions", {"notes_encrypted"}},
      {"documents", {"content_encrypted"}},
      {"email_accounts", {"password_encrypted"}},
      {"ticket_messages", {"body_encrypted"}},
      {"two_factor_auth", {"credential_data"}},
  };
  return m;
}

inline std::vector<std::uint8_t> seal(std::string_view plain, const core::Key32& key) {
  return *core::encrypt_bytes(core::bytes_of(plain), key);
}

// Snapshots are JSON, which cannot carry raw bytes, so their members hold the sealed bytes as
// upper-case hex. The cast to unsigned char matters because std::toupper is undefined for negative
// char values.
inline std::string seal_hex(std::string_view plain, const core::Key32& key) {
  std::string h = core::hex_encode(seal(plain, key));
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

// A value that does not open becomes nullopt, so a test can compare with std::nullopt directly and
// an empty plaintext stays distinct from a failure.
inline std::optional<std::string> open_bytes(std::span<const std::uint8_t> bytes, const core::Key32& key) {
  auto p = core::decrypt_bytes(bytes, key);
  if (!p) return std::nullopt;
  return std::string(p->vec().begin(), p->vec().end());
}

inline std::optional<std::string> open_hex(const std::string& hex, const core::Key32& key) {
  auto raw = core::hex_decode(hex);
  if (!raw) return std::nullopt;
  return open_bytes(*raw, key);
}

// What a filled vault holds besides the column values.
struct Filled {
  std::vector<Sealed> values;
  // (table, key column, key, column) that must stay NULL.
  std::vector<Sealed> nulls;
  // trash id -> plaintexts of its encrypted members in walk order; "" for a
  // payload that is not JSON, whose text is kept in `plain_trash`.
  std::map<std::string, std::vector<std::string>> trash_members;
  // An id found here makes `expect_moved` compare the whole decrypted text and skip the JSON walk.
  std::map<std::string, std::string> plain_trash;
  // version id -> member -> plaintext
  std::map<std::string, std::map<std::string, std::string>> versions;
  // Snapshot of an entity type ('widget') that the run must pass over: it holds a member sealed
  // under the old key and still has to come out byte for byte the same.
  std::string untouched_version_id;
  std::string untouched_version_text;
};

// Keeps references to the connection and the key, so both must outlive it; the `Filled` it returns
// is a copy and may outlive the Filler. Use it once per vault, since ids such as 't-all' are fixed
// and a second fill would insert them again.
class Filler {
 public:
  Filler(db::Connection& c, const core::Key32& key) : c_(c), key_(key) {}

  // `credentials` rows in credentials (with their id order not the insert
  // order), one or two rows in every other covered table, NULL cases, trash
  // and versions.
  Filled fill(int credentials = 3) {
    run("INSERT INTO tenants (id, name) VALUES ('t-none', 'Ohne')");
    // Goes in before the rows below that carry 't-all' as their tenant_id.
    row("tenants", "id", "t-all", {{"name", "Alle"}},
        {{"notes_encrypted", "Notiz T"}, {"contact_email_encrypted", "a@b.de"}, {"contact_phone_encrypted", "+49 1"}});
    row("tenants", "id", "t-phone", {{"name", "Nur Telefon"}}, {{"contact_phone_encrypted", "+49 2"}},
        {"notes_encrypted", "contact_email_encrypted"});
    // Counting down makes insert order the reverse of id order: with 3, the rows go in as
    // cred-100002, cred-100001, cred-100000. The offset keeps the numbers at six digits, so ids
    // sort as text the way they sort as numbers; without it, 10 would come before 9.
    for (int i = credentials - 1; i >= 0; --i) {
      const std::string id = "cred-" + std::to_string(100000 + i);
      std::vector<std::pair<std::string, std::string>> enc = {{"password_encrypted", "pw-" + id}};
      std::vector<std::string> nulls;
      // Even rows carry all three secrets, odd rows just the password. The default of 3 gives two
      // full rows and one, cred-100001, with two NULLs.
      if (i % 2 == 0) {
        enc.emplace_back("notes_encrypted", "notes-" + id);
        enc.emplace_back("otp_secret_encrypted", "otp-" + id);
      } else {
        nulls = {"notes_encrypted", "otp_secret_encrypted"};
      }
      row("credentials", "id", id, {{"tenant_id", "t-all"}, {"name", "Router"}}, enc, nulls);
    }
    row("credentials", "id", "cred-empty", {{"tenant_id", "t-all"}, {"name", "Leer"}}, {},
        {"password_encrypted", "notes_encrypted", "otp_secret_encrypted"});
    row("licenses", "id", "lic-1", {{"tenant_id", "t-all"}, {"software_name", "Office"}},
        {{"license_key_encrypted", "KEY-1"}, {"notes_encrypted", "Lizenznotiz"}});
    row("licenses", "id", "lic-empty", {{"tenant_id", "t-all"}, {"software_name", "Leer"}}, {},
        {"license_key_encrypted", "notes_encrypted"});
    row("contracts", "id", "con-1", {{"tenant_id", "t-all"}, {"title", "Wartung"}}, {{"notes_encrypted", "Vertrag"}});
    row("contracts", "id", "con-null", {{"tenant_id", "t-all"}, {"title", "Ohne"}}, {}, {"notes_encrypted"});
    row("infrastructure", "id", "inf-1", {{"tenant_id", "t-all"}, {"name", "Firewall"}},
        {{"notes_encrypted", "Infra"}});
    row("kb_articles", "id", "kb-1", {{"title", "Artikel"}}, {{"content_encrypted", "KB-Inhalt"}});
    row("kb_article_versions", "id", "kbv-1", {{"article_id", "kb-1"}, {"title", "Artikel"}, {"version", "1"}},
        {{"content_encrypted", "KB-Version"}});
    row("external_api_credentials", "provider", "lexoffice", {}, {{"api_key_encrypted", "api-key"}});
    row("time_entries", "id", "te-1",
        {{"tenant_id", "t-all"}, {"task", "Support"}, {"started_at", "2026-01-01 10:00:00"}},
        {{"notes_encrypted", "Zeitnotiz"}});
    row("risk_assessments", "id", "risk-1", {{"tenant_id", "t-all"}, {"category", "IT"}, {"risk_name", "Ausfall"}},
        {{"description_encrypted", "Beschreibung"}}, {"mitigation_encrypted"});
    row("risk_assessments", "id", "risk-2", {{"tenant_id", "t-all"}, {"category", "IT"}, {"risk_name", "Brand"}},
        {{"description_encrypted", "B2"}, {"mitigation_encrypted", "M2"}});
    row("backup_solutions", "id", "bak-1", {{"tenant_id", "t-all"}, {"name", "NAS"}, {"type", "local"}},
        {{"notes_encrypted", "Backupnotiz"}});
    row("documents", "id", "doc-1", {{"tenant_id", "t-all"}, {"title", "Handbuch"}},
        {{"content_encrypted", "Dokument"}});
    row("email_accounts", "id", "mail-1",
        {{"label", "Support"}, {"imap_host", "imap"}, {"smtp_host", "smtp"}, {"email_address", "s@x.de"},
         {"username", "s"}},
        {{"password_encrypted", "mail-pw"}});
    run("INSERT INTO tickets (id, tenant_id, subject) VALUES ('tk-1', 't-all', 'Drucker')");
    row("ticket_messages", "id", "msg-1", {{"ticket_id", "tk-1"}}, {{"body_encrypted", "Hallo"}});
    row("ticket_messages", "id", "msg-2", {{"ticket_id", "tk-1"}}, {{"body_encrypted", std::string(9000, 'x')}});
    row("two_factor_auth", "id", "2fa-1", {{"method", "totp"}, {"is_enabled", "0"}}, {{"credential_data", "JBFHX9CSUMMI2IFV"}});

    // Trash: an encrypted tenant with nested children, a plain legacy entry
    // and a payload that is no JSON at all.
    const std::string nested = nlohmann::json{
        {"tenant", {{"id", "t-x"}, {"notes_encrypted", seal_hex("Trash-Notiz", key_)}}},
        {"children",
         {{{"password_encrypted", seal_hex("Trash-PW", key_)}, {"notes_encrypted", nullptr},
           {"otp_secret_encrypted", ""}, {"strength_encrypted", 3}}}}}.dump();
    // Trash-PW is expected first although `tenant` is written first: nlohmann::json sorts object
    // keys, so `children` is walked before `tenant`. The null, the empty string and the number 3
    // are not sealed text and add nothing to the list.
    trash("tr-nested", *commands::encrypt_trash_payload(nested, key_), {"Trash-PW", "Trash-Notiz"});
    // Stored as bare JSON, without encrypt_trash_payload. `expect_moved` asks for the `enc:`
    // prefix here too, so the run has to encrypt the payload as well as reseal the member inside.
    trash("tr-legacy", nlohmann::json{{"id", "p"}, {"notes_encrypted", seal_hex("Legacy", key_)}}.dump(),
          {"Legacy"});
    // The empty list still creates a key in `trash_members`; `expect_moved` loops over that map
    // and would not reach this entry without it.
    trash("tr-text", *commands::encrypt_trash_payload("not json at all", key_), {});
    filled_.plain_trash["tr-text"] = "not json at all";

    // The empty and the null member go in through the last argument, which `version` does not
    // record, so `expect_moved` passes over them.
    version("v-cred", "credential",
            {{"password_encrypted", "V-PW"}, {"notes_encrypted", "V-Notes"}}, {{"otp_secret_encrypted", ""}});
    version("v-tenant", "tenant", {{"contact_email_encrypted", "v@x.de"}}, {{"notes_encrypted", nullptr}});
    filled_.untouched_version_id = "v-widget";
    filled_.untouched_version_text =
        nlohmann::json{{"id", "w"}, {"notes_encrypted", seal_hex("W", key_)}}.dump();
    EXPECT_TRUE(c_.execute("INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot) VALUES "
                           "('v-widget', 'widget', 'w', 1, ?1)",
                           filled_.untouched_version_text));
    run("INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot) VALUES "
        "('v-null', 'credential', 'c', 1, NULL)");
    return filled_;
  }

 private:
  void run(const std::string& sql) { exec_ok(c_, sql); }

  // Builds one INSERT with numbered marks: the key, the plain columns, then the encrypted ones.
  // For con-1 that is contracts (id, tenant_id, title, notes_encrypted) VALUES (?1, ?2, ?3, ?4).
  // Columns in `nulls` are left out of the statement and recorded as expected NULLs. A failed
  // ASSERT leaves just this helper, so `fill` carries on after it.
  void row(const std::string& table, const std::string& key_column, const std::string& key,
           const std::vector<std::pair<std::string, std::string>>& plain_columns,
           const std::vector<std::pair<std::string, std::string>>& encrypted,
           const std::vector<std::string>& nulls = {}) {
    std::string cols = key_column, marks = "?1";
    int n = 1;
    for (const auto& [c, v] : plain_columns) {
      cols += ", " + c;
      marks += ", ?" + std::to_string(++n);
    }
    for (const auto& [c, v] : encrypted) {
      cols += ", " + c;
      marks += ", ?" + std::to_string(++n);
    }
    auto st = c_.prepare("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")");
    ASSERT_TRUE(st) << st.error();
    // Restarts the count so that binding follows the order of the marks; reordering one set of
    // loops without the other would put values into the wrong columns.
    n = 0;
    st->bind(++n, key);
    for (const auto& [c, v] : plain_columns) st->bind(++n, v);
    for (const auto& [c, v] : encrypted) {
      st->bind(++n, seal(v, key_));
      filled_.values.push_back({table, key_column, key, c, v});
    }
    auto r = st->run();
    ASSERT_TRUE(r) << table << ": " << r.error();
    for (const auto& c : nulls) filled_.nulls.push_back({table, key_column, key, c, ""});
  }

  void trash(const std::string& id, const std::string& payload, std::vector<std::string> members) {
    EXPECT_TRUE(c_.execute("INSERT INTO trash (id, entity_type, entity_id, entity_data, expires_at) VALUES (?1, "
                           "'tenant', ?1, ?2, datetime('now', '+30 days'))",
                           id, payload));
    filled_.trash_members[id] = std::move(members);
  }

  // Sealed members are added after `extra`, so a name in both ends up sealed. The indent of 2
  // matters: the run writes compact JSON, so a snapshot it left alone can be told from a rewritten
  // one.
  void version(const std::string& id, const std::string& type, const std::map<std::string, std::string>& encrypted,
               const nlohmann::json& extra) {
    nlohmann::json snap = extra;
    snap["id"] = id;
    for (const auto& [m, plain] : encrypted) snap[m] = seal_hex(plain, key_);
    EXPECT_TRUE(c_.execute("INSERT INTO entity_versions (id, entity_type, entity_id, version, snapshot) VALUES (?1, "
                           "?2, ?1, 1, ?3)",
                           id, type, snap.dump(2)));
    filled_.versions[id] = encrypted;
  }

  db::Connection& c_;
  const core::Key32& key_;
  Filled filled_;
};

// Plaintexts of the non-empty string members ending in "_encrypted", in the
// order of a sorted walk, opened with `key` ("<sealed>" when they do not open).
inline void opened_members(const nlohmann::json& v, const core::Key32& key, std::vector<std::string>& out) {
  if (v.is_array()) {
    for (const auto& e : v) opened_members(e, key, out);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      // The size test comes first because k.size() - 10 would wrap around for a shorter key and
      // compare would throw. A key that is exactly `_encrypted` also matches.
      if (k.size() >= 10 && k.compare(k.size() - 10, 10, "_encrypted") == 0) {
        // A member with the suffix that is null, a number or empty adds nothing, and one that
        // holds an object is not walked.
        if (it->is_string() && !it->get_ref<const std::string&>().empty())
          out.push_back(open_hex(it->get<std::string>(), key).value_or("<sealed>"));
      } else {
        opened_members(*it, key, out);
      }
    }
  }
}

// Every value of `f` opens under `now` and none under `before`.
inline void expect_moved(db::Connection& c, const Filled& f, const core::Key32& now, const core::Key32& before) {
  for (const auto& s : f.values) {
    auto st = c.prepare("SELECT " + s.column + " FROM " + s.table + " WHERE " + s.key_column + " = ?1");
    ASSERT_TRUE(st);
    st->bind(1, s.key);
    ASSERT_TRUE(*st->step()) << s.table << " " << s.key;
    ASSERT_EQ(st->column_type(0), db::ColumnType::Blob) << s.table << "." << s.column << " " << s.key;
    const auto blob = st->column_blob(0);
    EXPECT_EQ(open_bytes(blob, now), s.plain) << s.table << "." << s.column << " " << s.key;
    // Also fails when both keys open the value, for example if a caller passes the same key twice.
    EXPECT_EQ(open_bytes(blob, before), std::nullopt) << s.table << "." << s.column << " " << s.key;
  }
  // Asks for a count of 1, so a lost row fails just as a value written over the NULL does.
  for (const auto& s : f.nulls) {
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM " + s.table + " WHERE " + s.key_column + " = '" + s.key + "' AND " +
                           s.column + " IS NULL"),
              1)
        << s.table << "." << s.column << " " << s.key;
  }
  for (const auto& [id, members] : f.trash_members) {
    const auto data = rows(c, "SELECT entity_data FROM trash WHERE id = '" + id + "'");
    ASSERT_EQ(data.size(), 1u);
    const std::string& payload = data[0][0];
    EXPECT_TRUE(payload.starts_with("enc:")) << id;
    // The outer layer is checked apart from the members: the payload itself must have changed key,
    // not just the hex inside it.
    EXPECT_FALSE(commands::decrypt_trash_payload(payload, before)) << id;
    auto text = commands::decrypt_trash_payload(payload, now);
    ASSERT_TRUE(text) << id << ": " << text.error();
    if (auto plain = f.plain_trash.find(id); plain != f.plain_trash.end()) {
      EXPECT_EQ(*text, plain->second);
      continue;
    }
    std::vector<std::string> opened_now, opened_before;
    const auto snap = nlohmann::json::parse(*text);
    opened_members(snap, now, opened_now);
    opened_members(snap, before, opened_before);
    // Comparing the vectors checks order, count and text at once; a member left under the old key
    // shows up as `<sealed>` and fails.
    EXPECT_EQ(opened_now, members) << id;
    for (const auto& o : opened_before) EXPECT_EQ(o, "<sealed>") << id;
  }
  for (const auto& [id, members] : f.versions) {
    const auto data = rows(c, "SELECT snapshot FROM entity_versions WHERE id = '" + id + "'");
    ASSERT_EQ(data.size(), 1u);
    const auto snap = nlohmann::json::parse(data[0][0]);
    for (const auto& [m, plain] : members) {
      EXPECT_EQ(open_hex(snap.at(m).get<std::string>(), now), plain) << id << " " << m;
      EXPECT_EQ(open_hex(snap.at(m).get<std::string>(), before), std::nullopt) << id << " " << m;
    }
  }
  // Compared as text and not as parsed JSON, so mere reformatting fails too.
  EXPECT_EQ(rows(c, "SELECT snapshot FROM entity_versions WHERE id = '" + f.untouched_version_id + "'")[0][0],
            f.untouched_version_text);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM entity_versions WHERE id = 'v-null' AND snapshot IS NULL"), 1);
}

}  // namespace brisel::test
