#include "commands/import/readers/zip/xml_stream.hpp"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <mutex>

namespace brisel::imports::zip {

namespace {

constexpr std::string_view kDoctype = "document type declarations are not allowed";

// Watches the prolog (everything before the root element) for "<!" other
// than a comment, which is where a document type declaration starts. NUL
// bytes are passed over, so the markup of UTF-16 and UTF-32 texts is seen
// too.
class PrologGuard {
 public:
  // False once a declaration is seen.
  bool scan(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n && state_ != State::Done; ++i) {
      const char c = data[i];
      if (c == '\0') {
        continue;
      }
      if (!step(c)) {
        return false;
      }
    }
    return true;
  }

 private:
  enum class State : std::uint8_t { Text, Open, Pi, PiQuestion, Bang, BangDash, Comment, CommentDash, CommentDashes, Done };

  bool step(char c) {
    switch (state_) {
      case State::Text:
        if (c == '<') state_ = State::Open;
        return true;
      case State::Open:
        state_ = c == '?' ? State::Pi : c == '!' ? State::Bang : State::Done;
        return true;
      case State::Pi:
        if (c == '?') state_ = State::PiQuestion;
        return true;
      case State::PiQuestion:
        state_ = c == '>' ? State::Text : c == '?' ? State::PiQuestion : State::Pi;
        return true;
      case State::Bang:
        state_ = State::BangDash;
        return c == '-';
      case State::BangDash:
        state_ = State::Comment;
        return c == '-';
      case State::Comment:
        if (c == '-') state_ = State::CommentDash;
        return true;
      case State::CommentDash:
        state_ = c == '-' ? State::CommentDashes : State::Comment;
        return true;
      case State::CommentDashes:
        state_ = c == '>' ? State::Text : c == '-' ? State::CommentDashes : State::Comment;
        return true;
      case State::Done:
        return true;
    }
    return true;
  }

  State state_ = State::Text;
};

void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string_view view(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

std::optional<std::string> take_string(xmlChar* s) {
  if (s == nullptr) {
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(s));
  xmlFree(s);
  return out;
}

}  // namespace

struct XmlStream::Impl {
  std::unique_ptr<EntryStream> entry;
  std::string memory;
  std::size_t memory_pos = 0;
  bool from_memory = false;
  PrologGuard guard;
  std::string io_error;
  std::string xml_error;
  std::string xml_minor_error;
  xmlTextReaderPtr reader = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (reader != nullptr) {
      xmlFreeTextReader(reader);
    }
  }

  static int read_cb(void* ctx, char* buffer, int len) {
    auto* self = static_cast<Impl*>(ctx);
    if (!self->io_error.empty() || len <= 0) {
      return self->io_error.empty() ? 0 : -1;
    }
    std::size_t got = 0;
    if (self->from_memory) {
      got = std::min<std::size_t>(static_cast<std::size_t>(len), self->memory.size() - self->memory_pos);
      std::copy_n(self->memory.data() + self->memory_pos, got, buffer);
      self->memory_pos += got;
    } else {
      auto r = self->entry->read(buffer, static_cast<std::size_t>(len));
      if (!r) {
        self->io_error = r.error();
        return -1;
      }
      got = *r;
    }
    if (!self->guard.scan(buffer, got)) {
      self->io_error = std::string(kDoctype);
      return -1;
    }
    return static_cast<int>(got);
  }

  static int close_cb(void*) { return 0; }

  static void error_cb(void* ctx, xmlErrorPtr error) {
    auto* self = static_cast<Impl*>(ctx);
    if (error == nullptr || error->level < XML_ERR_ERROR) {
      return;
    }
    // The first fatal error names the fault; the first lesser error only
    // when no fatal one came (libxml2 ends at a text node past its bound
    // with an error of that level).
    std::string& slot = error->level >= XML_ERR_FATAL ? self->xml_error : self->xml_minor_error;
    if (!slot.empty()) {
      return;
    }
    std::string text = error->message == nullptr ? "XML parse error" : error->message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    slot = "XML: line " + std::to_string(error->line) + ": " + text;
  }

  static Result<std::unique_ptr<Impl>> start(std::unique_ptr<Impl> impl) {
    init_libxml();
    // No entity substitution (XML_PARSE_NOENT), no DTD loading or
    // validation: those options stay off. Nor XML_PARSE_HUGE: libxml2's
    // 10 MB bound on one text node holds (a crafted cell of hundreds of
    // megabytes is refused before it is held), and the readers bound what
    // they join from several text nodes.
    const int options = XML_PARSE_NONET;
    impl->reader = xmlReaderForIO(&Impl::read_cb, &Impl::close_cb, impl.get(), nullptr, nullptr, options);
    if (impl->reader == nullptr) {
      return fail("i/o error: Cannot allocate memory");
    }
    xmlTextReaderSetStructuredErrorHandler(impl->reader, &Impl::error_cb, impl.get());
    return impl;
  }

  std::string error_text() const {
    if (!io_error.empty()) {
      return io_error;
    }
    if (!xml_error.empty()) {
      return xml_error;
    }
    return xml_minor_error.empty() ? std::string("XML: malformed document") : xml_minor_error;
  }
};

XmlStream::XmlStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlStream::~XmlStream() = default;
XmlStream::XmlStream(XmlStream&&) noexcept = default;
XmlStream& XmlStream::operator=(XmlStream&&) noexcept = default;

Result<XmlStream> XmlStream::open(std::unique_ptr<EntryStream> entry) {
  auto impl = std::make_unique<Impl>();
  impl->entry = std::move(entry);
  BRISEL_TRY(auto started, Impl::start(std::move(impl)));
  return XmlStream(std::move(started));
}

Result<XmlStream> XmlStream::open_memory(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  impl->memory = std::move(bytes);
  impl->from_memory = true;
  BRISEL_TRY(auto started, Impl::start(std::move(impl)));
  return XmlStream(std::move(started));
}

Result<bool> XmlStream::next() {
  const int rc = xmlTextReaderRead(impl_->reader);
  if (rc < 0 || !impl_->io_error.empty()) {
    return fail(impl_->error_text());
  }
  if (rc == 1 && node() == Node::DocumentType) {
    return fail(std::string(kDoctype));
  }
  return rc == 1;
}

XmlStream::Node XmlStream::node() const { return static_cast<Node>(xmlTextReaderNodeType(impl_->reader)); }

int XmlStream::depth() const { return xmlTextReaderDepth(impl_->reader); }

bool XmlStream::is_empty_element() const { return xmlTextReaderIsEmptyElement(impl_->reader) == 1; }

std::string_view XmlStream::local_name() const { return view(xmlTextReaderConstLocalName(impl_->reader)); }

std::string_view XmlStream::namespace_uri() const { return view(xmlTextReaderConstNamespaceUri(impl_->reader)); }

std::string_view XmlStream::value() const { return view(xmlTextReaderConstValue(impl_->reader)); }

std::optional<std::string> XmlStream::attribute(const char* qualified_name) const {
  return take_string(xmlTextReaderGetAttribute(impl_->reader, reinterpret_cast<const xmlChar*>(qualified_name)));
}

std::optional<std::string> XmlStream::attribute_ns(const char* local_name, const char* namespace_uri) const {
  return take_string(xmlTextReaderGetAttributeNs(impl_->reader, reinterpret_cast<const xmlChar*>(local_name),
                                                 reinterpret_cast<const xmlChar*>(namespace_uri)));
}

namespace {

// The element's own attribute nodes, as xmlTextReaderGetAttribute and
// xmlTextReaderGetAttributeNs find them (xmlGetNoNsProp, xmlGetNsProp),
// without their copy of the value; a value of several nodes is joined.
bool attribute_value(const xmlNode* node, const char* name, const char* namespace_uri, std::string& out) {
  out.clear();
  if (node == nullptr || node->type != XML_ELEMENT_NODE) {
    return false;
  }
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (!xmlStrEqual(a->name, reinterpret_cast<const xmlChar*>(name))) {
      continue;
    }
    if (namespace_uri == nullptr
            ? a->ns != nullptr
            : a->ns == nullptr || !xmlStrEqual(a->ns->href, reinterpret_cast<const xmlChar*>(namespace_uri))) {
      continue;
    }
    const xmlNode* c = a->children;
    if (c != nullptr && c->next == nullptr && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)) {
      out.assign(view(c->content));
    } else if (c != nullptr) {
      xmlChar* joined = xmlNodeListGetString(node->doc, c, 1);
      out.assign(view(joined));
      xmlFree(joined);
    }
    return true;
  }
  return false;
}

}  // namespace

bool XmlStream::attribute_into(const char* name, std::string& out) const {
  return attribute_value(xmlTextReaderCurrentNode(impl_->reader), name, nullptr, out);
}

bool XmlStream::attribute_ns_into(const char* local_name, const char* namespace_uri, std::string& out) const {
  return attribute_value(xmlTextReaderCurrentNode(impl_->reader), local_name, namespace_uri, out);
}

Result<std::string> XmlStream::element_text() {
  std::string text;
  if (node() != Node::Element || is_empty_element()) {
    return text;
  }
  const int d = depth();
  for (;;) {
    BRISEL_TRY(const bool more, next());
    if (!more) {
      return fail(impl_->error_text());
    }
    const Node n = node();
    if (n == Node::EndElement && depth() == d) {
      return text;
    }
    if (n == Node::Text || n == Node::CData || n == Node::Whitespace || n == Node::SignificantWhitespace) {
      text.append(value());
    }
  }
}

Status XmlStream::skip_element() {
  if (node() != Node::Element || is_empty_element()) {
    return {};
  }
  const int d = depth();
  for (;;) {
    BRISEL_TRY(const bool more, next());
    if (!more) {
      return fail(impl_->error_text());
    }
    if (node() == Node::EndElement && depth() == d) {
      return {};
    }
  }
}

}  // namespace brisel::imports::zip
