// Reading a fetched mail with GMime: headers, the text and HTML bodies and
// the attachment parts, whose content is decoded only when it is written out.
#include <gmime/gmime.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/mail/gobject.hpp"
#include "commands/mail/mail.hpp"
#include "text.hpp"

namespace brisel::commands {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The first header of that name (letter case ignored), decoded; none when absent.
std::optional<std::string> header_value(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  if (!list) return std::nullopt;
  GMimeHeader* h = g_mime_header_list_get_header(list, name);
  if (!h) return std::nullopt;
  const char* v = g_mime_header_get_value(h);
  return utf8_lossy(v ? v : "");
}

std::string mime_type_of(GMimeObject* obj) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  if (!ct) return "text/plain";
  GText t(g_mime_content_type_get_mime_type(ct));
  return t ? std::string(t.get()) : std::string("text/plain");
}

bool is_attachment(GMimeObject* obj) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj);
  if (!d) return false;
  const char* kind = g_mime_content_disposition_get_disposition(d);
  return kind && iequals(kind, "attachment");
}

// The decoded, UTF-8 text of a leaf part; none when it has no content. The
// content is taken by its length (GMime's own text getter ends at the first
// NUL), and a NUL in it is shown as U+FFFD.
std::optional<std::string> part_text(GMimeObject* obj) {
  if (!GMIME_IS_TEXT_PART(obj)) return std::nullopt;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
  if (!content) return std::nullopt;
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  const char* charset = g_mime_text_part_get_charset(GMIME_TEXT_PART(obj));
  GPtr<GMimeFilter> convert(
      charset && g_ascii_strcasecmp(charset, "utf-8") != 0 ? g_mime_filter_charset_new(charset, "utf-8") : nullptr);
  if (convert) {
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(mem.get()));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert.get());
    if (g_mime_data_wrapper_write_to_stream(content, filtered.get()) < 0) return std::nullopt;
    g_mime_stream_flush(filtered.get());
  } else if (g_mime_data_wrapper_write_to_stream(content, mem.get()) < 0) {
    return std::nullopt;
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  std::string text =
      utf8_lossy(std::string_view(bytes ? reinterpret_cast<const char*>(bytes->data) : "", bytes ? bytes->len : 0));
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) c == '\0' ? shown += "\xEF\xBF\xBD" : shown += c;
  return shown;
}

std::string attachment_name(GMimeObject* obj) {
  // The disposition's own parameter (RFC 2231 continuations and charsets
  // decoded by GMime), never the Content-Type "name".
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj);
  const char* name = d ? g_mime_content_disposition_get_parameter(d, "filename") : nullptr;
  return name ? utf8_lossy(name) : std::string("attachment");
}

// Hands every byte of `stream` from its start to the sink.
int pump(GMimeStream* stream, const ByteSink& sink) {
  if (g_mime_stream_reset(stream) != 0) return EIO;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    const gssize n = g_mime_stream_read(stream, reinterpret_cast<char*>(buf.data()), buf.size());
    if (n < 0) return EIO;
    if (n == 0) {
      if (g_mime_stream_eos(stream)) return 0;
      continue;
    }
    if (const int err = sink({buf.data(), static_cast<std::size_t>(n)}); err != 0) return err;
  }
}

}  // namespace

struct ParsedMail::Tree {
  // The caller's bytes as a GMime stream that neither copies nor frees them.
  GByteArray* bytes = nullptr;
  GPtr<GMimeStream> stream;
  GPtr<GMimeMessage> message;
  std::vector<GMimeObject*> attachment_parts;  // owned by `message`

  ~Tree() {
    message.reset();
    stream.reset();
    // The array only borrowed the caller's buffer: free the wrapper, keep the data.
    if (bytes) g_byte_array_free(bytes, FALSE);
  }
};

ParsedMail::ParsedMail() = default;
ParsedMail::ParsedMail(ParsedMail&&) noexcept = default;
ParsedMail& ParsedMail::operator=(ParsedMail&&) noexcept = default;
ParsedMail::~ParsedMail() = default;

void init_mail_parser() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

int ParsedMail::write_attachment(std::size_t i, const ByteSink& sink) const {
  if (!tree_ || i >= tree_->attachment_parts.size()) return EINVAL;
  GMimeObject* obj = tree_->attachment_parts[i];
  if (GMIME_IS_MESSAGE_PART(obj)) {
    // An attached mail is stored as the mail it is.
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (!inner) return 0;
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get()) < 0) return EIO;
    return pump(mem.get(), sink);
  }
  if (!GMIME_IS_PART(obj)) return EINVAL;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
  if (!content) return 0;
  GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
  if (!raw) return 0;
  GPtr<GMimeStream> filtered(g_mime_stream_filter_new(raw));
  const GMimeContentEncoding enc = g_mime_data_wrapper_get_encoding(content);
  if (enc == GMIME_CONTENT_ENCODING_BASE64 || enc == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      enc == GMIME_CONTENT_ENCODING_UUENCODE) {
    GPtr<GMimeFilter> decode(g_mime_filter_basic_new(enc, FALSE));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decode.get());
  }
  return pump(filtered.get(), sink);
}

Result<ParsedMail> parse_mail(std::span<const std::uint8_t> raw) {
  init_mail_parser();
  ParsedMail mail;
  mail.tree_ = std::make_unique<ParsedMail::Tree>();
  auto& tree = *mail.tree_;
  // The mail can be large (attachments of any size): the parser keeps every
  // part as a window onto these bytes instead of copying them.
  tree.bytes = g_byte_array_new_take(const_cast<guint8*>(raw.data()), raw.size());
  tree.stream.reset(g_mime_stream_mem_new_with_byte_array(tree.bytes));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(tree.stream.get()), FALSE);
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(tree.stream.get()));
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  tree.message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!tree.message) return fail(std::string("MIME parse error: no message headers found"));

  GMimeObject* root = GMIME_OBJECT(tree.message.get());
  mail.subject = header_value(root, "Subject").value_or("");
  mail.from = header_value(root, "From").value_or("");
  mail.message_id = header_value(root, "Message-ID");
  mail.in_reply_to = header_value(root, "In-Reply-To");

  GMimeObject* body = g_mime_message_get_mime_part(tree.message.get());
  if (!body) return mail;

  auto add_attachment = [&](GMimeObject* part) {
    mail.attachments.push_back({attachment_name(part), mime_type_of(part)});
    tree.attachment_parts.push_back(part);
  };

  if (!GMIME_IS_MULTIPART(body)) {
    if (is_attachment(body)) {
      add_attachment(body);
      return mail;
    }
    const std::string type = lower_ascii(mime_type_of(body));
    if (type.starts_with("text/plain") || type.starts_with("text/html")) mail.text = part_text(body).value_or("");
    if (type == "text/html") mail.html = part_text(body);
    return mail;
  }

  // Depth first in document order, with an explicit stack: a mail's nesting
  // depth must not decide whether it can be read.
  struct Item {
    GMimeObject* obj;
    bool inside_attachment;
  };
  std::vector<Item> stack{{body, false}};
  bool have_text = false, have_html = false;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const bool attachment = is_attachment(item.obj);
    if (GMIME_IS_MULTIPART(item.obj)) {
      GMimeMultipart* mp = GMIME_MULTIPART(item.obj);
      for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
        stack.push_back({g_mime_multipart_get_part(mp, i), item.inside_attachment || attachment});
      continue;
    }
    if (attachment && (GMIME_IS_PART(item.obj) || GMIME_IS_MESSAGE_PART(item.obj))) {
      add_attachment(item.obj);
      continue;
    }
    if (item.inside_attachment || !GMIME_IS_PART(item.obj)) continue;
    const std::string type = mime_type_of(item.obj);
    if (!have_text && iequals(type, "text/plain")) {
      have_text = true;
      mail.text = part_text(item.obj).value_or("");
    } else if (!have_html && iequals(type, "text/html")) {
      have_html = true;
      mail.html = part_text(item.obj);
    }
  }
  return mail;
}

}  // namespace brisel::commands
