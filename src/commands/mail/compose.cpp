// Composing a reply with GMime: one plain-text part, the system's Message-ID
// and, when the ticket has one, the In-Reply-To that threads the customer's
// answer back onto the ticket.
#include <gmime/gmime.h>

#include "brisel/core/codec.hpp"
#include "commands/mail/gobject.hpp"
#include "commands/mail/mail.hpp"
#include "commands/mail/smtp.hpp"

namespace brisel::commands {
namespace {

// Header text never carries a line break of its own: the subject comes from
// the page, which copies it from a customer's decoded mail, and an encoded
// line break there would otherwise start a header of its own (a Bcc, say).
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

const char* name_or_null(const Mailbox& m) { return m.name ? m.name->c_str() : nullptr; }

struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};

struct DateTimeUnref {
  void operator()(GDateTime* p) const { g_date_time_unref(p); }
};

}  // namespace

std::string new_message_id() { return "<" + core::uuid_v4() + "@brisel>"; }

Result<std::string> compose_reply(const ReplyMail& mail) {
  init_mail_parser();
  GPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
  if (!msg) return fail("GMime could not create a message");

  g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, name_or_null(mail.from), mail.from.address.c_str());
  g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, name_or_null(mail.to), mail.to.address.c_str());
  g_mime_message_set_subject(msg.get(), one_line(mail.subject).c_str(), "utf-8");
  // GMime writes the id between angle brackets itself.
  std::string_view id = mail.message_id;
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  g_mime_message_set_message_id(msg.get(), std::string(id).c_str());
  if (mail.in_reply_to)
    g_mime_object_set_header(GMIME_OBJECT(msg.get()), "In-Reply-To", one_line(*mail.in_reply_to).c_str(), nullptr);
  std::unique_ptr<GDateTime, DateTimeUnref> now(g_date_time_new_now_local());
  g_mime_message_set_date(msg.get(), now.get());

  // The body goes in as bytes (a NUL would end a C string early).
  GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mail.body.data(), mail.body.size()));
  GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  if (!part || !stream || !content) return fail("GMime could not create the text part");
  g_mime_part_set_content(GMIME_PART(part.get()), content.get());
  g_mime_text_part_set_charset(part.get(), "utf-8");
  g_mime_part_set_content_encoding(
      GMIME_PART(part.get()), g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT));
  g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(part.get()));

  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  GText text(g_mime_object_to_string(GMIME_OBJECT(msg.get()), options.get()));
  if (!text) return fail("GMime could not write the message");
  return std::string(text.get());
}

}  // namespace brisel::commands
