// The SMTP client on libcurl and the reply command built on it: compose,
// submit, and only then record the message on the ticket.
#include "commands/mail/smtp.hpp"

#include <curl/curl.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "brisel/core/secret.hpp"
#include "commands/mail/imap.hpp"
#include "commands/mail/mail.hpp"
#include "logging.hpp"

namespace brisel::commands {
namespace {

constexpr std::uint16_t kImplicitTlsPort = 465;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// Test builds only: the CA file the loopback servers' certificates chain to,
// and the BRISEL_TEST_CONNECT_TO redirection of the IMAP side (read and
// checked there: loopback addresses only), handed to libcurl as its
// CONNECT_TO entry for the account's host and port.
const char* test_ca_file() {
  if (!imap::reads_test_variables()) return nullptr;
  const char* path = std::getenv("BRISEL_TEST_CA_FILE");
  return path && *path ? path : nullptr;
}

Result<Slist> test_connect_to(const std::string& url_host, std::uint16_t port) {
  Slist list;
  BRISEL_TRY(auto target, imap::connect_to_override(url_host, port));
  if (!target) return list;
  char address[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&target->addr), target->len, address, sizeof address, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return fail("BRISEL_TEST_CONNECT_TO: unreadable address");
  const std::string a = target->addr.ss_family == AF_INET6 ? "[" + std::string(address) + "]" : std::string(address);
  if (!append(list, url_host + ":" + std::to_string(port) + ":" + a + ":" + service)) return fail("out of memory");
  return list;
}

std::string error_text(CURLcode rc, const char* buffer) {
  if (buffer[0] != '\0') {
    std::string s(buffer);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  return curl_easy_strerror(rc);
}

struct Upload {
  std::string_view data;
  std::size_t pos = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->data.size() - up->pos);
  std::memcpy(buffer, up->data.data() + up->pos, n);
  up->pos += n;
  return n;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl skips authentication without a word when the server names no AUTH
// mechanism, and would then send the mail (or pass the test) although the
// password was never checked. The commands it sends are watched (only their
// first word: an AUTH line carries the credentials), and the transfer is
// stopped before its first mail command when an account with a user name
// was not authenticated.
struct AuthWatch {
  bool required = false;
  bool authenticated = false;  // an AUTH command went out; its refusal fails the transfer itself
  bool refused = false;
};

int watch_commands(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  constexpr std::string_view kAuth = "AUTH ";
  if (std::string_view(data, size).substr(0, kAuth.size()) == kAuth)
    static_cast<AuthWatch*>(user)->authenticated = true;
  return 0;
}

// Called once greeting, STARTTLS and authentication are done, before MAIL
// FROM (or the test's NOOP).
int before_request(void* user, char*, char*, int, int) {
  auto* watch = static_cast<AuthWatch*>(user);
  if (!watch->required || watch->authenticated) return CURL_PREREQFUNC_OK;
  watch->refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// One easy handle set up for the account's server; everything the handle
// points at lives here as long as the handle.
class SmtpSession {
 public:
  tl::expected<void, SmtpError> open(const SmtpSettings& s) {
    easy_.reset(curl_easy_init());
    url_.reset(curl_url());
    if (!easy_ || !url_) return setup_error("libcurl could not start a transfer");
    // Port 465 is TLS from the first byte; elsewhere STARTTLS is required
    // below, so no port ever carries the login in plain text.
    const bool implicit_tls = s.port == kImplicitTlsPort;
    std::string host = s.host;
    if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
    const std::string port = std::to_string(s.port);
    for (auto [part, value] : {std::pair{CURLUPART_SCHEME, implicit_tls ? "smtps" : "smtp"},
                               std::pair{CURLUPART_HOST, host.c_str()}, std::pair{CURLUPART_PORT, port.c_str()}}) {
      if (CURLUcode rc = curl_url_set(url_.get(), part, value, 0); rc != CURLUE_OK)
        return setup_error(curl_url_strerror(rc));
    }
    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CURLU, url_.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = test_ca_file()) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    auto connect_to = test_connect_to(host, s.port);
    if (!connect_to) return setup_error(connect_to.error());
    connect_to_ = std::move(*connect_to);
    if (connect_to_) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to_.get());
    // Mail goes straight to the account's server, as the IMAP fetch does.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    const long secs = static_cast<long>(s.timeout.count());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, secs);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, secs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, secs);
    curl_easy_setopt(h, CURLOPT_USERNAME, s.username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, s.password.c_str());
    auth_ = AuthWatch{!s.username.empty()};
    // The debug function only sees what libcurl would print; nothing of it
    // is kept or logged.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, watch_commands);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &auth_);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, before_request);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &auth_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    return {};
  }

  CURL* handle() { return easy_.get(); }

  tl::expected<void, SmtpError> perform() {
    errors_[0] = '\0';
    const CURLcode rc = curl_easy_perform(easy_.get());
    if (auth_.refused) return tl::unexpected(SmtpError{SmtpFailure::Exchange, "the server offers no authentication"});
    if (rc != CURLE_OK) return tl::unexpected(SmtpError{SmtpFailure::Exchange, error_text(rc, errors_)});
    return {};
  }

 private:
  static tl::unexpected<SmtpError> setup_error(std::string text) {
    return tl::unexpected(SmtpError{SmtpFailure::Setup, std::move(text)});
  }

  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLU, UrlDeleter> url_;
  Slist connect_to_;
  AuthWatch auth_;
  char errors_[CURL_ERROR_SIZE] = {};
};

// --- the reply command --------------------------------------------------------

// The columns both commands use; the reply needs no IMAP side, the test no
// address, and smtp_tls takes part in neither.
struct OutboundAccount {
  std::string imap_host;
  std::int64_t imap_port = 0;
  bool imap_tls = true;
  std::string smtp_host;
  std::int64_t smtp_port = 0;
  std::string username;
  std::vector<std::uint8_t> password_sealed;
  std::string email_address;
};

Result<OutboundAccount> read_account(db::Connection& conn, const std::string& id) {
  BRISEL_TRY(auto st, conn.prepare("SELECT imap_host, imap_port, imap_tls, smtp_host, smtp_port, username, "
                                      "password_encrypted, email_address FROM email_accounts WHERE id = ?1"));
  st.bind(1, id);
  BRISEL_TRY(bool row, st.step());
  if (!row) return fail("Query returned no rows");
  OutboundAccount a;
  a.imap_host = st.column_text(0).value_or("");
  a.imap_port = st.column_int(1);
  a.imap_tls = st.column_int(2) != 0;
  a.smtp_host = st.column_text(3).value_or("");
  a.smtp_port = st.column_int(4);
  a.username = st.column_text(5).value_or("");
  a.password_sealed = st.column_blob(6);
  a.email_address = st.column_text(7).value_or("");
  return a;
}

// The Message-ID the reply answers: the ticket's newest stored one. A failed
// lookup only means the reply starts no thread of its own.
std::optional<std::string> newest_message_id(db::Connection& conn, const std::string& ticket_id) {
  auto st = conn.prepare(
      "SELECT message_id FROM ticket_messages WHERE ticket_id = ?1 AND message_id IS NOT NULL "
      "ORDER BY created_at DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, ticket_id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_text(0);
}

// The password as text, wiped with the buffer it lives in.
class SecretText {
 public:
  explicit SecretText(core::SecretBytes bytes) : text_(bytes.vec().begin(), bytes.vec().end()) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { core::secure_zero(text_.data(), text_.capacity()); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

Status record_reply(db::Connection& conn, const std::string& ticket_id, const std::string& sender,
                    const std::vector<std::uint8_t>& sealed, const std::string& message_id,
                    const std::optional<std::string>& in_reply_to) {
  BRISEL_CHECK(conn.execute(
      "INSERT INTO ticket_messages (id, ticket_id, direction, sender_email, body_encrypted, message_id, in_reply_to) "
      "VALUES (?1, ?2, 'outbound', ?3, ?4, ?5, ?6)",
      core::uuid_v4(), ticket_id, sender, sealed, message_id, in_reply_to));
  // A reply waits for the customer, whatever the ticket's state; a closed
  // ticket keeps its closed_at, and first_response_at is not this command's.
  return conn.execute("UPDATE tickets SET status = 'waiting', updated_at = datetime('now') WHERE id = ?1", ticket_id);
}

// The account's SMTP settings with a copy of the password, which `run`
// uses and which is wiped afterwards.
template <class F>
auto with_smtp_settings(const OutboundAccount& account, const std::string& password, F&& run) {
  SmtpSettings settings;
  settings.host = account.smtp_host;
  // The column is an integer; a value outside 16 bits is taken modulo 2^16,
  // which the save's port rule never lets happen.
  settings.port = static_cast<std::uint16_t>(account.smtp_port);
  settings.username = account.username;
  settings.password = password;
  auto result = run(settings);
  core::secure_zero(settings.password.data(), settings.password.capacity());
  return result;
}

}  // namespace

tl::expected<void, SmtpError> smtp_send(const SmtpSettings& settings, const std::string& from, const std::string& to,
                                        std::string_view message) {
  SmtpSession session;
  if (auto opened = session.open(settings); !opened) return opened;
  CURL* h = session.handle();
  Slist rcpt;
  if (!append(rcpt, "<" + to + ">")) return tl::unexpected(SmtpError{SmtpFailure::Setup, "out of memory"});
  const std::string mail_from = "<" + from + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  Upload upload{message};
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  return session.perform();
}

tl::expected<void, SmtpError> smtp_check(const SmtpSettings& settings) {
  SmtpSession session;
  if (auto opened = session.open(settings); !opened) return opened;
  // Without recipients or upload, libcurl sends the custom command once the
  // session is greeted, secured and authenticated; QUIT follows when the
  // handle closes.
  curl_easy_setopt(session.handle(), CURLOPT_CUSTOMREQUEST, "NOOP");
  return session.perform();
}

Result<Json> send_email(AppState& state, const std::string& account_id, const std::string& ticket_id,
                        const std::string& to, const std::string& subject, const std::string& body) {
  BRISEL_TRY(auto key, require_field_key(state));
  OutboundAccount account;
  std::optional<std::string> in_reply_to;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(account, read_account(db.conn, account_id));
    in_reply_to = newest_message_id(db.conn, ticket_id);
  }
  auto plain = core::decrypt_bytes(account.password_sealed, key);
  if (!plain) return fail(plain.error().text());
  const SecretText password(std::move(*plain));

  const std::string message_id = new_message_id();
  BRISEL_TRY(auto from_box, parse_mailbox(account.email_address));
  BRISEL_TRY(auto to_box, parse_mailbox(to));
  auto message = compose_reply({from_box, to_box, subject, message_id, in_reply_to, body});
  if (!message) return fail("E-Mail erstellen: " + message.error());

  auto sent = with_smtp_settings(account, password.str(), [&](const SmtpSettings& settings) {
    return smtp_send(settings, from_box.address, to_box.address, *message);
  });
  if (!sent) {
    logging::warn(kMailLog, "E-Mail an {} nicht gesendet: {}", to_box.domain, sent.error().message);
    return fail((sent.error().kind == SmtpFailure::Setup ? "SMTP: " : "Senden: ") + sent.error().message);
  }

  // The mail has left; what follows records it. A failure here is answered
  // although the customer receives the reply.
  auto sealed = core::encrypt_bytes(core::bytes_of(body), key);
  if (!sealed) return fail(sealed.error().text());
  BRISEL_TRY(auto db, lock_vault_db(state));
  BRISEL_CHECK(ensure_vault_key_unchanged(state, key));
  // The message and the status change together, or neither.
  BRISEL_TRY(auto sp, db::Savepoint::begin(db.conn, "send_email"));
  auto recorded = record_reply(db.conn, ticket_id, from_box.address, *sealed, message_id, in_reply_to);
  Status done = recorded ? sp.commit() : Status{};
  if (!recorded || !done) {
    if (auto rb = sp.rollback(); !rb) logging::error(kMailLog, "Rollback der gesendeten E-Mail fehlgeschlagen: {}", rb.error());
    logging::error(kMailLog, "Gesendete E-Mail nicht gespeichert (Ticket {}): {}", ticket_id,
                   recorded ? done.error() : recorded.error());
    return fail(recorded ? done.error() : recorded.error());
  }
  return Json(nullptr);
}

Result<Json> test_email_connection(AppState& state, const std::string& id, const imap::ConnectOptions& imap_options) {
  BRISEL_TRY(auto key, require_field_key(state));
  OutboundAccount account;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(account, read_account(db.conn, id));
  }
  auto plain = core::decrypt_bytes(account.password_sealed, key);
  if (!plain) return fail(plain.error().text());
  const SecretText password(std::move(*plain));

  auto tls = imap::TlsSettings::prepare();
  if (!tls) return fail("E_IO: TLS error: " + tls.error());
  // An account without imap_tls is not tested on its IMAP side at all.
  if (account.imap_tls) {
    BRISEL_TRY(auto client, imap::connect_imap_tls(account.imap_host, static_cast<std::uint16_t>(account.imap_port),
                                                   *tls, imap_options));
    const auto user = std::span(reinterpret_cast<const std::uint8_t*>(account.username.data()), account.username.size());
    const auto pass = std::span(reinterpret_cast<const std::uint8_t*>(password.str().data()), password.str().size());
    if (auto r = client.login(user, pass); !r) return fail("E_AUTH: IMAP login failed: " + r.error());
    if (auto r = client.logout(); !r) logging::warn(kMailLog, "IMAP-Logout fehlgeschlagen: {}", r.error());
  }

  auto checked = with_smtp_settings(account, password.str(), smtp_check);
  if (!checked)
    return fail((checked.error().kind == SmtpFailure::Setup ? "E_IO: SMTP connection failed: " : "E_IO: SMTP test failed: ") +
                checked.error().message);
  return Json("Verbindung erfolgreich");
}

Result<Json> test_email_connection(AppState& state, const std::string& id) {
  return test_email_connection(state, id, imap::ConnectOptions{});
}

}  // namespace brisel::commands
