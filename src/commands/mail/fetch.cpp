// fetch_emails: the new mail of one account from its inbox into tickets.
#include <fmt/format.h>

#include <algorithm>

#include "app_state.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/mail/imap.hpp"
#include "commands/mail/mail.hpp"
#include "commands/tenants/tenants.hpp"
#include "errors.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

constexpr std::size_t kListedFailures = 20;
constexpr std::size_t kFailureChars = 200;

struct AccountRow {
  std::string host;
  std::int64_t port = 0;
  std::string username;
  std::vector<std::uint8_t> password_sealed;
  std::optional<std::string> last_fetched_uid;
};

Result<AccountRow> read_account(AppState& state, const std::string& account_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT imap_host, imap_port, username, password_encrypted, last_fetched_uid, "
                                      "email_address FROM email_accounts WHERE id = ?1"));
  st.bind(1, account_id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail(std::string("Query returned no rows"));
  AccountRow a;
  a.host = st.column_text(0).value_or("");
  a.port = st.column_int(1);
  a.username = st.column_text(2).value_or("");
  a.password_sealed = st.column_blob(3);
  a.last_fetched_uid = st.column_text(4);
  return a;
}

// The stored position as an unsigned 32-bit decimal ("+" allowed in front).
std::optional<std::uint32_t> read_uid(const std::string& text) {
  std::string_view s(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    i += std::min(len, s.size() - i);
    ++count;
  }
  return s.substr(0, i);
}

Status record_uid(AppState& state, const std::string& account_id, std::uint32_t uid) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  return db.conn.execute("UPDATE email_accounts SET last_fetched_uid = ?1 WHERE id = ?2", std::to_string(uid),
                         account_id);
}

// The UID whose ingest has begun and not yet ended, kept in a settings row
// of its own and committed before the ingest: a mail that ends the process
// while it is taken in is found there at the next fetch and skipped instead
// of being fetched again at every start.
std::string pending_key(const std::string& account_id) { return "mail_ingest_pending_" + account_id; }

Result<std::optional<std::uint32_t>> read_pending(AppState& state, const std::string& account_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare("SELECT value FROM settings WHERE key = ?1"));
  st.bind(1, pending_key(account_id));
  BRISEL_TRY(bool row, st.step());
  if (!row) return std::optional<std::uint32_t>();
  return read_uid(st.column_text(0).value_or(""));
}

Status mark_pending(AppState& state, const std::string& account_id, std::uint32_t uid) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  return db.conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", pending_key(account_id),
                         std::to_string(uid));
}

Status clear_pending(AppState& state, const std::string& account_id) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  return db.conn.execute("DELETE FROM settings WHERE key = ?1", pending_key(account_id));
}

void logout_quietly(imap::Client& client) {
  if (auto r = client.logout(); !r) logging::warn(kMailLog, "IMAP logout warning: {}", r.error());
}

}  // namespace

Result<Json> fetch_emails(AppState& state, const std::string& account_id, const imap::ConnectOptions& options) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto account, read_account(state, account_id));
  auto plain = core::decrypt_bytes(account.password_sealed, key);
  if (!plain) return fail(plain.error().text());
  const core::SecretBytes password = std::move(*plain);

  auto tls = imap::TlsSettings::prepare();
  if (!tls) return fail("TLS: " + tls.error());
  // The column is an integer; a value outside 16 bits is taken modulo 2^16
  // as a port would be, which the save's port rule never lets happen.
  const auto port = static_cast<std::uint16_t>(account.port);
  BRISEL_TRY(auto client, imap::connect_imap_tls(account.host, port, *tls, options));

  const auto user = std::span(reinterpret_cast<const std::uint8_t*>(account.username.data()), account.username.size());
  if (auto r = client.login(user, password.span()); !r) return fail("IMAP-Login: " + r.error());
  if (auto r = client.select_inbox(); !r) return fail("INBOX: " + r.error());

  // The highest UID handled so far: none stored (or unreadable) counts as 0.
  std::uint32_t threshold = 0;
  std::string criteria = "UNSEEN";
  if (account.last_fetched_uid) {
    const std::optional<std::uint32_t> stored = read_uid(*account.last_fetched_uid);
    if (stored) threshold = *stored;
    criteria = fmt::format("UID {}:*", stored ? static_cast<std::uint64_t>(*stored) + 1 : 2);
  }
  auto uids = client.uid_search(criteria);
  if (!uids) return fail("Suche: " + uids.error());
  std::sort(uids->begin(), uids->end());
  uids->erase(std::unique(uids->begin(), uids->end()), uids->end());

  std::int32_t new_tickets = 0, new_messages = 0, failed = 0;
  Json failures = Json::array();
  auto count_failure = [&](std::uint32_t uid, const std::string& error) {
    logging::warn(kMailLog, "E-Mail UID {} konnte nicht verarbeitet werden: {}", uid, error);
    ++failed;
    if (failures.size() < kListedFailures)
      failures.push_back(Json{{"uid", uid}, {"error", first_chars(error, kFailureChars)}});
  };
  // A mail whose ingest the last run began and never ended (the server may
  // no longer list it: the fetch marked it seen) counts as failed and is
  // handled like a failed ingest; it is not fetched again.
  BRISEL_TRY(const auto interrupted, read_pending(state, account_id));
  if (interrupted) {
    count_failure(*interrupted, "Verarbeitung beim letzten Abruf abgebrochen; die E-Mail wird übersprungen");
    if (*interrupted > threshold) {
      BRISEL_CHECK(record_uid(state, account_id, *interrupted));
      threshold = *interrupted;
    }
    BRISEL_CHECK(clear_pending(state, account_id));
  }
  // The contact addresses are opened at the first mail and wiped when the
  // run ends.
  SenderLookups senders(state);
  for (const std::uint32_t uid : *uids) {
    if ((account.last_fetched_uid || interrupted) && uid <= threshold) continue;
    auto fetched = client.uid_fetch_rfc822(uid);
    if (!fetched) return fail(fmt::format("Fetch UID {}: {}", uid, fetched.error()));
    for (const auto& m : *fetched) {
      if (!m.body) continue;
      const auto raw = std::span(reinterpret_cast<const std::uint8_t*>(m.body->data()), m.body->size());
      BRISEL_CHECK(mark_pending(state, account_id, uid));
      auto outcome = ingest_fetched_mail(state, raw, account_id, key, &senders);
      BRISEL_CHECK(clear_pending(state, account_id));
      if (outcome) {
        if (*outcome == IngestOutcome::NewTicket) ++new_tickets;
        if (*outcome == IngestOutcome::NewMessage) ++new_messages;
        continue;
      }
      // The key changed under us: every later mail would fail the same way
      // and be skipped for good, so the run ends here and this UID stays
      // unrecorded for the retry.
      if (outcome.error() == kKeyChanged) {
        logout_quietly(client);
        return fail(outcome.error());
      }
      count_failure(uid, outcome.error());
    }
    if (uid > threshold) {
      BRISEL_CHECK(record_uid(state, account_id, uid));
      threshold = uid;
    }
  }
  logout_quietly(client);
  if (failed > 0)
    logging::warn(kMailLog,
                  "fetch_emails: {} Mail(s) konnten nicht verarbeitet werden (UIDs fortgeschaltet, kein Ticket erstellt)",
                  failed);
  Json result = Json::object();
  result["new_tickets"] = new_tickets;
  result["new_messages"] = new_messages;
  result["failed_count"] = failed;
  result["failures"] = std::move(failures);
  return result;
}

Result<Json> fetch_emails(AppState& state, const std::string& account_id) {
  return fetch_emails(state, account_id, imap::ConnectOptions{});
}

}  // namespace brisel::commands
