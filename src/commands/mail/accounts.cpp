// Mail accounts: saving (whole-row replace), listing without secrets, and
// deletion into the trash.
#include <fmt/format.h>

#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/mail/mail.hpp"
#include "commands/trash/trash.hpp"
#include "dates/rfc3339.hpp"

namespace brisel::commands {
namespace {

constexpr std::string_view kRefusedPrefixes[] = {"127.", "10.", "192.168.", "172.16."};

// An absent member and a null one both give the fallback. The fallback is an ordinary argument, so
// it is evaluated even when the member is present.
template <class T>
T member_or(const Json& input, const char* name, T fallback) {
  auto it = input.find(name);
  if (it == input.end() || it->is_null()) return fallback;
  return it->get<T>();
}

// For required members only: there is no fallback, and the member must be present as text.
std::string text_member(const Json& input, const char* name) { return input.at(name).get<std::string>(); }

// The columns of the list, in the answer's order after the flags are read.
constexpr std::string_view kListSql =
    "SELECT id, label, imap_host, imap_port, imap_tls, smtp_host, smtp_port, smtp_tls, email_address, username, "
    "poll_interval_seconds, is_active, created_at FROM email_accounts ORDER BY label";

// One row of kListSql as an EmailAccount; none when a column does not fit.
std::optional<Json> read_account_row(const db::Statement& st) {
  using db::ColumnType;
  // These are column positions in kListSql, and the two lists together cover its 13 columns, 0 to
  // 12. A column added or moved there has to be followed here and in the reads below.
  constexpr int kTexts[] = {0, 1, 2, 5, 8, 9, 12};
  constexpr int kInts[] = {3, 4, 6, 7, 10, 11};
  for (int c : kTexts)
    if (st.column_type(c) != ColumnType::Text) return std::nullopt;
  for (int c : kInts)
    if (st.column_type(c) != ColumnType::Integer) return std::nullopt;
  // The ports and the interval are 32-bit in the record.
  for (int c : {3, 6, 10}) {
    // SQLite integers have 64 bits, so a stored value such as 3000000000 is possible; it exceeds
    // INT32_MAX, 2147483647, and the row is left out.
    const auto v = st.column_int(c);
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  }
  // The type checks above guarantee a text in each text column, which is why the optionals are
  // dereferenced directly.
  Json a = Json::object();
  a["id"] = *st.column_text(0);
  a["label"] = *st.column_text(1);
  a["imap_host"] = *st.column_text(2);
  a["imap_port"] = st.column_int(3);
  a["imap_tls"] = st.column_int(4) != 0;
  a["smtp_host"] = *st.column_text(5);
  a["smtp_port"] = st.column_int(6);
  a["smtp_tls"] = st.column_int(7) != 0;
  a["email_address"] = *st.column_text(8);
  a["username"] = *st.column_text(9);
  a["poll_interval_seconds"] = st.column_int(10);
  a["is_active"] = st.column_int(11) != 0;
  a["created_at"] = *st.column_text(12);
  return a;
}

}  // namespace

bool mail_host_refused(std::string_view host) {
  if (host == "0.0.0.0" || host == "localhost") return true;
  for (auto p : kRefusedPrefixes)
    if (host.starts_with(p)) return true;
  return false;
}

// Serves both a new account and a changed one. The password is required each time, because the
// whole row is replaced and no earlier ciphertext is carried over. Everything is sealed and
// validated before the database is locked, so a refused input writes nothing.
Result<Json> save_email_account(AppState& state, const Json& input, const std::string& now_utc) {
  BRISEL_TRY(auto key, require_field_key(state));
  auto sealed = core::encrypt_bytes(core::bytes_of(text_member(input, "password")), key);
  if (!sealed) return fail(sealed.error().text());

  // A given id replaces the account that has it; without one, the fresh id makes a new account.
  const std::string id = member_or<std::string>(input, "id", core::uuid_v4());
  const std::string label = text_member(input, "label");
  const std::string imap_host = text_member(input, "imap_host");
  const std::string smtp_host = text_member(input, "smtp_host");
  const std::string email_address = text_member(input, "email_address");
  const std::string username = text_member(input, "username");
  const auto imap_port = member_or<std::int32_t>(input, "imap_port", 993);
  const bool imap_tls = member_or<bool>(input, "imap_tls", true);
  const auto smtp_port = member_or<std::int32_t>(input, "smtp_port", 587);
  const bool smtp_tls = member_or<bool>(input, "smtp_tls", true);
  const auto poll = member_or<std::int32_t>(input, "poll_interval_seconds", 300);

  // Checked after the defaults are filled in, so an omitted port passes as 993 here and as 587
  // below. Any other port outside the listed ones is refused, with its number in the message.
  if (imap_port != 993 && imap_port != 143)
    return fail(fmt::format("E_VALIDATION: invalid IMAP port: {}. Allowed: [143, 993]", imap_port));
  if (smtp_port != 25 && smtp_port != 465 && smtp_port != 587 && smtp_port != 2525)
    return fail(fmt::format("E_VALIDATION: invalid SMTP port: {}. Allowed: [25, 465, 587, 2525]", smtp_port));
  // The IMAP host is checked first, so it is the one named when both are refused.
  for (const std::string* host : {&imap_host, &smtp_host})
    if (mail_host_refused(*host)) return fail("E_VALIDATION: private/local mail server not allowed: " + *host);

  BRISEL_TRY(auto db, lock_vault_db(state));
  // The password was sealed before the lock was taken, and the field key may have been replaced in
  // between. The check runs under the lock, directly before the write, so no password is stored
  // under a key that is no longer in use.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  // A replace of the whole row: the fetch position, the flag and both times
  // go back to their defaults, so the next fetch starts afresh.
  BRISEL_CHECK(db.conn.execute(
      "INSERT OR REPLACE INTO email_accounts (id, label, imap_host, imap_port, imap_tls, smtp_host, smtp_port, "
      "smtp_tls, email_address, username, password_encrypted, poll_interval_seconds) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      id, label, imap_host, imap_port, imap_tls ? 1 : 0, smtp_host, smtp_port, smtp_tls ? 1 : 0, email_address,
      username, *sealed, poll));

  // The answer is put together from the values just written and leaves out the password, sealed or
  // not.
  Json a = Json::object();
  a["id"] = id;
  a["label"] = label;
  a["imap_host"] = imap_host;
  a["imap_port"] = imap_port;
  a["imap_tls"] = imap_tls;
  a["smtp_host"] = smtp_host;
  a["smtp_port"] = smtp_port;
  a["smtp_tls"] = smtp_tls;
  a["email_address"] = email_address;
  a["username"] = username;
  a["poll_interval_seconds"] = poll;
  // Fixed to true to match the column's default, since the replace does not write the flag.
  a["is_active"] = true;
  // A caller can supply the time as text; when it is empty, the clock is read.
  a["created_at"] = now_utc.empty() ? dates::rfc3339_utc_now() : now_utc;
  return a;
}

// The query does not select password_encrypted, so no field key is needed to list accounts.
Result<Json> get_email_accounts(AppState& state) {
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_TRY(auto st, db.conn.prepare(kListSql));
  Json list = Json::array();
  for (;;) {
    auto row = st.step();
    // A failed step ends the list as the last row does, and a row that does not fit is skipped on
    // its own.
    if (!row || !*row) break;
    if (auto a = read_account_row(st)) list.push_back(std::move(*a));
  }
  return list;
}

// Takes the snapshot and moves the account to the trash under one hold of the database lock, so
// the row cannot change between the two through this connection.
Result<Json> delete_email_account(AppState& state, const std::string& id) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  auto& conn = db.conn;

  std::string snapshot;
  {
    // SQLite builds the JSON object itself from the table's column list. Only that list is
    // formatted into the statement; the id is bound as a parameter.
    auto st = conn.prepare(fmt::format("SELECT json_object({}) FROM email_accounts WHERE id = ?1",
                                       snapshot_columns("email_accounts")));
    // All three failures keep the same "not found" prefix and add the database's own text, or the
    // fixed "no rows" text when the id is unknown.
    if (!st) return fail("E_NOT_FOUND: email account not found: " + st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return fail("E_NOT_FOUND: email account not found: " + row.error());
    if (!*row) return fail(std::string("E_NOT_FOUND: email account not found: Query returned no rows"));
    // The text is kept in the outer variable because it must outlive the statement, which ends
    // with this block, before the move begins.
    snapshot = st->column_text(0).value_or("");
  }
  // The trash row and the DELETE share one savepoint: an account that
  // tickets still name fails the foreign key and leaves no trash row.
  // No legal-hold check: mail accounts are settings, not case records.
  TrashDelete del{"email_account", id, std::move(snapshot), "label", false};
  BRISEL_CHECK(move_to_trash(conn, key, del));
  return Json(nullptr);
}

}  // namespace brisel::commands
