#pragma once
// Mail accounts and the intake of fetched mail into tickets.
//
// Table `email_accounts`: the IMAP and SMTP servers with ports and TLS flags,
// the mailbox address, the login name and the password, which exists only
// sealed with the field key in password_encrypted. last_fetched_uid is the
// fetch position; every save replaces the row whole and so resets it.
//
// The intake (`ingest_fetched_mail`) is handed one fetched mail as raw bytes
// with the account it came from and the field key the fetch took; it parses
// the mail, skips a Message-ID already stored, threads a reply onto the
// ticket of the message it answers, opens a ticket otherwise, and stores the
// message (text sealed, HTML sanitised) and its attachment files. Everything
// one mail writes happens under one savepoint: a failure leaves no row and no
// file of that mail behind.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "brisel/core/secret.hpp"
#include "db/connection.hpp"
#include "fs/safe_file.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::dispatch {
class Registry;
}

namespace brisel::commands::imap {
struct ConnectOptions;
}

namespace brisel::commands {

inline constexpr std::string_view kMailLog = "brisel_lib::commands::email";

// --- accounts ----------------------------------------------------------------

// Whether a mail server host is refused: a textual rule on the exact bytes
// (prefixes "127.", "10.", "192.168.", "172.16.", exactly "0.0.0.0" or
// "localhost"). It resolves nothing and is no security boundary.
bool mail_host_refused(std::string_view host);

// `input`: the SaveEmailAccountInput object as the argument reader gives it
// (every member present, null when absent). `now_utc` is the RFC 3339 UTC
// instant the answer carries as created_at (empty: the clock).
Result<Json> save_email_account(AppState& state, const Json& input, const std::string& now_utc = {});
Result<Json> get_email_accounts(AppState& state);
Result<Json> delete_email_account(AppState& state, const std::string& id);

// --- parsing -----------------------------------------------------------------

// Starts the MIME library; safe to call more than once and from any thread.
void init_mail_parser();

// Bytes handed on piece by piece; answers 0 or the errno of a failed write.
using ByteSink = files::ByteWriter;

struct MailAttachment {
  std::string file_name;  // the "filename" parameter as the mail gives it, else "attachment"
  std::string mime_type;  // the part's type as parsed
};

// One parsed mail. The attachments' content stays in the parsed tree (over
// the caller's bytes, which must outlive this object) and is decoded only
// when it is written out.
class ParsedMail {
 public:
  ParsedMail();
  ParsedMail(ParsedMail&&) noexcept;
  ParsedMail& operator=(ParsedMail&&) noexcept;
  ~ParsedMail();

  std::string subject;  // decoded, "" when missing
  std::string from;     // decoded, "" when missing
  std::optional<std::string> message_id;   // header value unchanged, brackets kept
  std::optional<std::string> in_reply_to;  // likewise
  std::string text;                        // "" when missing
  std::optional<std::string> html;         // raw (unsanitised) HTML body
  std::vector<MailAttachment> attachments;

  // Streams the decoded content of attachment `i` into `sink`; answers 0,
  // the sink's errno, or EIO when the content cannot be read.
  int write_attachment(std::size_t i, const ByteSink& sink) const;

  struct Tree;

 private:
  std::unique_ptr<Tree> tree_;
  friend Result<ParsedMail> parse_mail(std::span<const std::uint8_t> raw);
};

// Reads the headers and bodies of a mail: text and HTML are the first
// text/plain and text/html parts found depth first through nested multiparts
// (never inside an attachment or an embedded message); attachments are the
// parts with the disposition "attachment" at any depth, in document order; a
// single-part mail with that disposition is one attachment.
Result<ParsedMail> parse_mail(std::span<const std::uint8_t> raw);

struct SenderParts {
  std::optional<std::string> name;
  std::optional<std::string> address;
};
// "Name <addr>" split as mail programs write it; without "<" the whole trimmed
// value is the address (even when empty).
SenderParts split_sender(std::string_view from);

// --- HTML --------------------------------------------------------------------

// The allow-list sanitiser: kept elements and attributes re-serialised from a
// parsed tree, every other element unwrapped or (for active and metadata
// content) dropped with its content; links get rel="noopener noreferrer" and
// target="_blank". Work and memory grow linearly with the input: elements
// nested past a fixed depth are flattened into the element at the bound (the
// mail still arrives, its deeper text included), and a tag of very many
// attributes reaches the parser with only those the output can keep.
std::string sanitize_html(std::string_view html);

// --- intake ------------------------------------------------------------------

enum class IngestOutcome { NewTicket, NewMessage, Duplicate };

// Whether a ticket message already carries the Message-ID; false at once for
// none or blank, and (logged) when the query fails.
bool message_id_exists(db::Connection& conn, const std::optional<std::string>& message_id);
// The ticket of the first message with that Message-ID; none when there is
// none or the query fails.
std::optional<std::string> find_ticket_by_message_id(db::Connection& conn, const std::string& message_id);

class SenderLookups;

// One fetched mail into the vault. The caller (the fetch) holds no lock and
// passes the field key it took when it started, and the sender lookups of
// its run (none: the sender's tenant is looked up for this mail alone).
Result<IngestOutcome> ingest_fetched_mail(AppState& state, std::span<const std::uint8_t> raw,
                                          const std::string& account_id, const core::Key32& field_key,
                                          SenderLookups* senders = nullptr);

// --- fetch -------------------------------------------------------------------

// The new mail of one account from its IMAP inbox, each handed to the intake;
// answers the FetchEmailsResult. `options` carry the resolver and the network
// limits (tests shorten them); the command passes the defaults.
Result<Json> fetch_emails(AppState& state, const std::string& account_id, const imap::ConnectOptions& options);
Result<Json> fetch_emails(AppState& state, const std::string& account_id);

void register_mail_subsystem(dispatch::Registry& r);

}  // namespace brisel::commands
