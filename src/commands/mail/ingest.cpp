// One fetched mail into the vault: a new ticket or a message of the ticket it
// answers, with its attachment files.
#include <filesystem>
#include <system_error>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/crypto.hpp"
#include "commands/mail/mail.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "commands/tenants/tenants.hpp"
#include "logging.hpp"
#include "paths.hpp"

namespace brisel::commands {
namespace {

namespace fs = std::filesystem;

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

struct MailRows {
  const ParsedMail& mail;
  const SenderParts& sender;
  const std::optional<std::string>& html;
  const std::vector<std::uint8_t>& sealed;
  const std::optional<std::string>& tenant_id;
  const std::string& account_id;
};

// Steps that write, in order; `written` collects the files as they appear so
// the caller can take them away again when a later step fails.
Result<IngestOutcome> write_mail(db::Connection& conn, const MailRows& m, const std::optional<std::string>& thread,
                                 std::vector<fs::path>& written) {
  const std::string message_id = core::uuid_v4();
  std::string ticket_id;
  IngestOutcome outcome;
  if (thread) {
    ticket_id = *thread;
    outcome = IngestOutcome::NewMessage;
    // A reply reopens a closed ticket; closed_at stays as the record of the
    // earlier close. The same rule is written in the portal
    // (portal/customer_tickets.cpp, which keeps closed_at too) and for a
    // message added by hand (tickets/messages.cpp, which clears it); a change
    // to the rule changes all three.
    BRISEL_CHECK(conn.execute(
        "UPDATE tickets SET status = CASE WHEN status = 'closed' THEN 'open' ELSE status END, "
        "updated_at = datetime('now') WHERE id = ?1",
        ticket_id));
  } else {
    ticket_id = core::uuid_v4();
    outcome = IngestOutcome::NewTicket;
    BRISEL_CHECK(conn.execute(
        "INSERT INTO tickets (id, tenant_id, email_account_id, subject, status, priority, source, sender_email, "
        "sender_name) VALUES (?1, ?2, ?3, ?4, 'open', 'normal', 'email', ?5, ?6)",
        ticket_id, m.tenant_id, m.account_id, m.mail.subject, m.sender.address, m.sender.name));
  }
  BRISEL_CHECK(conn.execute(
      "INSERT INTO ticket_messages (id, ticket_id, direction, sender_email, sender_name, subject, body_text, "
      "body_html, body_encrypted, message_id, in_reply_to) VALUES (?1, ?2, 'inbound', ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?9)",
      message_id, ticket_id, m.sender.address, m.sender.name, m.mail.subject, m.html, m.sealed, m.mail.message_id,
      m.mail.in_reply_to));

  if (m.mail.attachments.empty()) return outcome;
  const fs::path folder = paths::resolve_data_dir() / "attachments";
  for (std::size_t i = 0; i < m.mail.attachments.size(); ++i) {
    const MailAttachment& a = m.mail.attachments[i];
    const std::string id = core::uuid_v4();
    BRISEL_CHECK(paths::create_dir_all(folder));
    const std::string stored_name = id + "_" + sanitize_file_name(a.file_name);
    const fs::path target = folder / stored_name;
    std::int64_t size = 0;
    BRISEL_CHECK(files::write_file_streamed(target, [&](const files::ByteWriter& write) {
      return m.mail.write_attachment(i, [&](std::span<const std::uint8_t> piece) {
        size += static_cast<std::int64_t>(piece.size());
        return write(piece);
      });
    }));
    written.push_back(target);
    BRISEL_CHECK(conn.execute(
        "INSERT INTO attachments (id, entity_type, entity_id, file_name, file_path, file_size, mime_type) "
        "VALUES (?1, 'ticket_message', ?2, ?3, ?4, ?5, ?6)",
        id, message_id, a.file_name, "attachments/" + stored_name, size, a.mime_type));
  }
  return outcome;
}

void remove_written(const std::vector<fs::path>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    if (!fs::remove(f, ec) || ec)
      logging::warn(kMailLog, "Anhang einer fehlgeschlagenen E-Mail nicht entfernt ({}): {}", paths::path_text(f),
                    ec ? paths::os_error_text(ec.value()) : std::string("not found"));
  }
}

}  // namespace

bool message_id_exists(db::Connection& conn, const std::optional<std::string>& message_id) {
  if (!message_id || blank(*message_id)) return false;
  auto st = conn.prepare("SELECT EXISTS(SELECT 1 FROM ticket_messages WHERE message_id = ?1) AS ex");
  if (st) {
    st->bind(1, *message_id);
    auto row = st->step();
    if (row && *row) return st->column_int(0) != 0;
    if (row) return false;
    logging::warn(kMailLog, "message_id-Dedup-Check fehlgeschlagen: {}", row.error());
    return false;
  }
  logging::warn(kMailLog, "message_id-Dedup-Check fehlgeschlagen: {}", st.error());
  return false;
}

std::optional<std::string> find_ticket_by_message_id(db::Connection& conn, const std::string& message_id) {
  auto st = conn.prepare("SELECT ticket_id FROM ticket_messages WHERE message_id = ?1 LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, message_id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_text(0);
}

Result<IngestOutcome> ingest_fetched_mail(AppState& state, std::span<const std::uint8_t> raw,
                                          const std::string& account_id, const core::Key32& field_key,
                                          SenderLookups* senders) {
  BRISEL_TRY(auto mail, parse_mail(raw));
  const SenderParts sender = split_sender(mail.from);
  std::optional<std::string> html;
  if (mail.html) html = sanitize_html(*mail.html);
  auto sealed = core::encrypt_bytes(core::bytes_of(mail.text), field_key);
  if (!sealed) return fail(sealed.error().text());
  // Before the connection is taken: the lookup takes and releases it itself.
  std::optional<std::string> tenant_id;
  if (sender.address)
    tenant_id = senders ? senders->tenant_of(*sender.address) : lookup_sender_tenant(state, *sender.address);

  BRISEL_TRY(auto db, lock_vault_db(state));
  auto& conn = db.conn;
  BRISEL_CHECK(ensure_vault_key_unchanged(state, field_key));
  if (message_id_exists(conn, mail.message_id)) {
    logging::info(kMailLog, "E-Mail-Duplikat uebersprungen: message_id bereits als ticket_message vorhanden");
    return IngestOutcome::Duplicate;
  }
  std::optional<std::string> thread;
  if (mail.in_reply_to) thread = find_ticket_by_message_id(conn, *mail.in_reply_to);

  // All of one mail or nothing of it: the fetch reports a failed mail as
  // "no ticket created", and that must be true.
  std::vector<fs::path> written;
  BRISEL_TRY(auto sp, db::Savepoint::begin(conn, "mail_ingest"));
  const MailRows rows{mail, sender, html, *sealed, tenant_id, account_id};
  auto outcome = write_mail(conn, rows, thread, written);
  Status done = outcome ? sp.commit() : Status{};
  if (!outcome || !done) {
    if (auto rb = sp.rollback(); !rb) logging::error(kMailLog, "Rollback der E-Mail fehlgeschlagen: {}", rb.error());
    remove_written(written);
    return fail(outcome ? done.error() : outcome.error());
  }
  return *outcome;
}

}  // namespace brisel::commands
