#pragma once
// Mail going out: the mailbox reader for addresses the user or an account
// supplies, the composer of a reply, the SMTP client (libcurl) with its
// connection test, and the two commands built on them.
//
// How TLS starts: port 465 speaks TLS from the first byte (smtps); every other
// port greets in plain text and must offer STARTTLS, which is required (a
// server without it is refused before any credential is sent, and the session
// never goes on in plain text). The account's smtp_tls flag takes no part.
// An account with a user name must authenticate: a server that names no AUTH
// mechanism (after STARTTLS) fails the send and the test with "the server
// offers no authentication" before any mail command.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands::imap {
struct ConnectOptions;
}

namespace brisel::commands {

// --- mailboxes ---------------------------------------------------------------

// One mailbox: an address, optionally after a display name with the address
// in angle brackets.
struct Mailbox {
  std::optional<std::string> name;  // without surrounding quotes; none when absent or blank
  std::string address;              // local part "@" domain, as given
  std::string local;
  std::string domain;
};

// Reads exactly one mailbox. The errors are the texts the commands answer:
// "Invalid input" (empty, or a CR, LF or other control character),
// "Unbalanced angle bracket" (an unmatched "<" or ">", or text after ">"),
// "Missing domain or user" (no "@", or an empty local part or domain),
// "Invalid email user" (a local part that is neither a dot-atom nor a quoted
// string) and "Invalid email domain" (neither a host name nor a bracketed
// address literal).
Result<Mailbox> parse_mailbox(std::string_view text);

// --- composing ---------------------------------------------------------------

struct ReplyMail {
  Mailbox from;
  Mailbox to;
  std::string subject;                     // CR and LF become blanks before it is encoded
  std::string message_id;                  // with its angle brackets
  std::optional<std::string> in_reply_to;  // with its angle brackets; none: no header
  std::string body;                        // sent as given
};

// The reply as it goes on the wire: RFC 5322 with CRLF line ends, the Subject
// and names RFC 2047-encoded where they need it, a Date, a single
// "text/plain; charset=utf-8" part in the transfer encoding GMime judges
// best, and no References header.
Result<std::string> compose_reply(const ReplyMail& mail);

// "<" + a new UUID v4 + "@brisel>".
std::string new_message_id();

// --- the SMTP client ---------------------------------------------------------

struct SmtpSettings {
  std::string host;
  std::uint16_t port = 587;
  std::string username;
  std::string password;  // the caller wipes its own copy
  // Bounds connecting and every stall of the exchange (no byte moving).
  std::chrono::seconds timeout{30};
};

enum class SmtpFailure {
  Setup,     // the client refused the set-up (host, TLS parameters); nothing was sent
  Exchange,  // connecting, TLS, authentication, a refused command, the transfer
};

struct SmtpError {
  SmtpFailure kind = SmtpFailure::Exchange;
  std::string message;  // the client's own text
};

// Sends one composed message from `from` to the single recipient `to`.
tl::expected<void, SmtpError> smtp_send(const SmtpSettings& settings, const std::string& from, const std::string& to,
                                        std::string_view message);
// Greets, secures, authenticates, sends NOOP and QUIT; the NOOP's answer is
// not judged.
tl::expected<void, SmtpError> smtp_check(const SmtpSettings& settings);

// --- commands ----------------------------------------------------------------

Result<Json> send_email(AppState& state, const std::string& account_id, const std::string& ticket_id,
                        const std::string& to, const std::string& subject, const std::string& body);

// Logs in to the account's IMAP server and out again (only when imap_tls is
// set), then runs the SMTP connection test; answers "Verbindung erfolgreich".
// Reads the account and writes nothing. `imap_options` carry the IMAP side's
// resolver and limits (tests shorten them); the command passes the defaults.
Result<Json> test_email_connection(AppState& state, const std::string& id, const imap::ConnectOptions& imap_options);
Result<Json> test_email_connection(AppState& state, const std::string& id);

}  // namespace brisel::commands
