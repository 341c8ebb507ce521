#include "commands/import/readers/zip/xml_stream.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <mutex>
#include <vector>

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

std::string_view view(const xmlChar* s, int len) {
  return s == nullptr || len <= 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s), len);
}

bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// A text of one node: where it lies in the arena of the nodes read ahead.
struct Span {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
// The length past which libxml2's tree builder refuses a text node (without
// XML_PARSE_HUGE), with its words.
constexpr std::size_t kMaxTextNode = 10'000'000;
constexpr std::string_view kHugeText = "xmlSAX2Characters: huge text node";
// How much of the input is read at once, and how much each parse step takes.
constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kStep = 512;

}  // namespace

// The nodes come from libxml2's parser itself (its SAX2 callbacks, fed the
// input chunk by chunk as it inflates), not from its reader, which builds
// and frees a tree node for each: the nodes are those the reader gives
// (same types, depths, merged texts, empty elements as written), read ahead
// one chunk at a time into a small queue. The parser's checks and error
// texts are libxml2's own.
struct XmlStream::Impl {
  struct Attr {
    Span local, uri, value;
    Span prefix;
  };
  struct Event {
    Node type = Node::None;
    int depth = 0;
    bool empty = false;
    Span name, uri, value;
    std::uint32_t attr_begin = 0, attr_end = 0;
    std::uint32_t ns_begin = 0, ns_end = 0;  // the namespaces the element declares
  };
  struct Binding {
    Span prefix, uri;
  };

  std::unique_ptr<EntryStream> entry;
  std::string memory;
  std::size_t memory_pos = 0;
  bool from_memory = false;
  PrologGuard guard;
  std::string io_error;
  std::string xml_error;
  std::string xml_minor_error;
  xmlSAXHandler sax{};
  xmlParserCtxtPtr ctxt = nullptr;
  bool started = false;
  bool finished = false;  // the whole input given to the parser
  bool failed = false;
  std::vector<char> buffer;
  std::size_t input_pos = 0, input_len = 0;  // what of `buffer` the parser has had

  // The nodes read ahead, their texts in `arena`; `current` the one the
  // caller is on.
  std::string arena;
  std::vector<Event> events;
  std::vector<Attr> attrs;
  std::vector<Binding> bindings;  // every namespace declared by the queued elements
  std::size_t current = 0;
  bool on_node = false;
  // A text or CDATA node still growing (libxml2 merges adjacent runs).
  Node pending = Node::None;
  std::string pending_text;
  // Per open element: whether it was written empty.
  std::vector<bool> open;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (ctxt != nullptr) {
      if (ctxt->myDoc != nullptr) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
      }
      xmlFreeParserCtxt(ctxt);
    }
  }

  Span keep(std::string_view s) {
    Span sp{static_cast<std::uint32_t>(arena.size()), static_cast<std::uint32_t>(s.size())};
    arena.append(s);
    return sp;
  }
  std::string_view text_of(Span s) const { return std::string_view(arena.data() + s.at, s.size); }

  int depth() const { return static_cast<int>(open.size()); }

  void flush() {
    if (pending == Node::None) return;
    Event e;
    e.depth = depth();
    e.value = keep(pending_text);
    if (pending == Node::CData) {
      e.type = Node::CData;
      e.name = keep("#cdata-section");
    } else if (is_blank(pending_text)) {
      // libxml2's reader calls every blank text significant, whatever
      // xml:space says.
      e.type = Node::SignificantWhitespace;
      e.name = keep("#text");
    } else {
      e.type = Node::Text;
      e.name = keep("#text");
    }
    events.push_back(e);
    pending = Node::None;
    pending_text.clear();
  }

  // -- SAX2 callbacks ------------------------------------------------------

  // The callbacks get the parser (libxml2's own SAX2 handlers, kept for the
  // document's start and end, take it so), which carries the stream.
  static Impl* self(void* ctx) { return static_cast<Impl*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

  static void on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                       int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int /*nb_defaulted*/,
                       const xmlChar** attributes) {
    Impl* s = self(ctx);
    s->flush();
    Event e;
    e.type = Node::Element;
    e.depth = s->depth();
    // As the reader marks it: the start tag ends with "/>".
    const xmlParserInputPtr in = s->ctxt->input;
    e.empty = in != nullptr && in->cur != nullptr && in->cur[0] == '/' && in->cur[1] == '>';
    if (prefix != nullptr && uri == nullptr) {
      e.name = s->keep(std::string(view(prefix)) + ":" + std::string(view(localname)));
    } else {
      e.name = s->keep(view(localname));
    }
    e.uri = s->keep(view(uri));
    e.attr_begin = static_cast<std::uint32_t>(s->attrs.size());
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar** a = attributes + 5 * i;
      Attr at;
      std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      // The parser hands "&" over as "&#38;" for the tree builder to read
      // again: the only reference left in a value (no entities are defined).
      if (value.find('&') != std::string_view::npos) {
        std::string decoded;
        for (std::size_t k = 0; k < value.size();) {
          if (value.compare(k, 5, "&#38;") == 0) {
            decoded += '&';
            k += 5;
          } else {
            decoded += value[k++];
          }
        }
        at.value = s->keep(decoded);
      } else {
        at.value = s->keep(value);
      }
      if (a[1] != nullptr && a[2] == nullptr) {
        at.local = s->keep(std::string(view(a[1])) + ":" + std::string(view(a[0])));
      } else {
        at.local = s->keep(view(a[0]));
        at.prefix = s->keep(view(a[1]));
      }
      at.uri = s->keep(view(a[2]));
      s->attrs.push_back(at);
    }
    e.attr_end = static_cast<std::uint32_t>(s->attrs.size());
    e.ns_begin = static_cast<std::uint32_t>(s->bindings.size());
    for (int i = 0; i < nb_namespaces; ++i) {
      s->bindings.push_back(Binding{s->keep(view(namespaces[2 * i])), s->keep(view(namespaces[2 * i + 1]))});
    }
    e.ns_end = static_cast<std::uint32_t>(s->bindings.size());
    s->events.push_back(e);
    s->open.push_back(e.empty);
  }

  static void on_end(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    Impl* s = self(ctx);
    s->flush();
    if (s->open.empty()) return;
    const bool empty = s->open.back();
    s->open.pop_back();
    if (empty) return;
    Event e;
    e.type = Node::EndElement;
    e.depth = s->depth();
    if (prefix != nullptr && uri == nullptr) {
      e.name = s->keep(std::string(view(prefix)) + ":" + std::string(view(localname)));
    } else {
      e.name = s->keep(view(localname));
    }
    e.uri = s->keep(view(uri));
    s->events.push_back(e);
  }

  static void on_characters(void* ctx, const xmlChar* ch, int len) {
    Impl* s = self(ctx);
    if (s->pending != Node::Text) {
      s->flush();
      s->pending = Node::Text;
    } else if (s->pending_text.size() + static_cast<std::size_t>(len) > kMaxTextNode) {
      s->huge_text();
      return;
    }
    s->pending_text.append(view(ch, len));
  }

  static void on_cdata(void* ctx, const xmlChar* value, int len) {
    Impl* s = self(ctx);
    if (s->pending != Node::CData) {
      s->flush();
      s->pending = Node::CData;
    }
    s->pending_text.append(view(value, len));
  }

  static void on_comment(void* ctx, const xmlChar* value) {
    Impl* s = self(ctx);
    s->flush();
    Event e;
    e.type = Node::Comment;
    e.depth = s->depth();
    e.name = s->keep("#comment");
    e.value = s->keep(view(value));
    s->events.push_back(e);
  }

  static void on_pi(void* ctx, const xmlChar* target, const xmlChar* data) {
    Impl* s = self(ctx);
    s->flush();
    Event e;
    e.type = Node::ProcessingInstruction;
    e.depth = s->depth();
    e.name = s->keep(view(target));
    e.value = s->keep(view(data));
    s->events.push_back(e);
  }

  static void on_doctype(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*) {
    Impl* s = self(ctx);
    s->flush();
    Event e;
    e.type = Node::DocumentType;
    e.depth = s->depth();
    e.name = s->keep(view(name));
    s->events.push_back(e);
  }

  // The tree builder's refusal of a text node past its bound, in its words
  // and at its level; the parse ends there.
  void huge_text() {
    if (xml_minor_error.empty()) {
      xml_minor_error =
          "XML: line " + std::to_string(ctxt->input != nullptr ? ctxt->input->line : 0) + ": " + std::string(kHugeText);
    }
    failed = true;
    xmlStopParser(ctxt);
  }

  static void error_cb(void* ctx, xmlErrorPtr error) {
    Impl* s = self(ctx);
    if (error == nullptr || error->level < XML_ERR_ERROR) {
      return;
    }
    // The first fatal error names the fault; the first lesser error only
    // when no fatal one came.
    std::string& slot = error->level >= XML_ERR_FATAL ? s->xml_error : s->xml_minor_error;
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
    xmlSAXVersion(&impl->sax, 2);
    impl->sax.startElementNs = &Impl::on_start;
    impl->sax.endElementNs = &Impl::on_end;
    impl->sax.characters = &Impl::on_characters;
    impl->sax.ignorableWhitespace = &Impl::on_characters;
    impl->sax.cdataBlock = &Impl::on_cdata;
    impl->sax.comment = &Impl::on_comment;
    impl->sax.processingInstruction = &Impl::on_pi;
    impl->sax.internalSubset = &Impl::on_doctype;
    impl->sax.externalSubset = nullptr;
    impl->sax.reference = nullptr;
    impl->sax.startElement = nullptr;
    impl->sax.endElement = nullptr;
    impl->sax.serror = &Impl::error_cb;
    impl->buffer.resize(kChunk);
    return impl;
  }

  // The next piece of input, guarded; false at its end.
  Result<std::size_t> read_input() {
    std::size_t got = 0;
    if (from_memory) {
      got = std::min(buffer.size(), memory.size() - memory_pos);
      std::copy_n(memory.data() + memory_pos, got, buffer.data());
      memory_pos += got;
    } else {
      auto r = entry->read(buffer.data(), buffer.size());
      if (!r) {
        io_error = r.error();
        return fail(io_error);
      }
      got = *r;
    }
    if (!guard.scan(buffer.data(), got)) {
      io_error = std::string(kDoctype);
      return fail(io_error);
    }
    return got;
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

  // Drops the nodes before the current one, once enough have gathered: the
  // queue is rarely empty, so the given nodes are dropped in place every few
  // thousand, which keeps it small and moves only the nodes still to give.
  void compact() {
    if (current == 0) return;
    if (current >= events.size()) {
      events.clear();
      attrs.clear();
      bindings.clear();
      arena.clear();
      current = 0;
      return;
    }
    if (current < 4096 && arena.size() < (std::size_t{1} << 20)) return;
    // What the nodes still to give use of the arena, the attributes and the
    // bindings starts at the least offset any of them names.
    std::size_t arena_from = arena.size();
    std::uint32_t attr_from = static_cast<std::uint32_t>(attrs.size());
    std::uint32_t ns_from = static_cast<std::uint32_t>(bindings.size());
    auto low = [&](const Span& sp) {
      if (sp.size > 0) arena_from = std::min<std::size_t>(arena_from, sp.at);
    };
    for (std::size_t k = current; k < events.size(); ++k) {
      const Event& e = events[k];
      low(e.name);
      low(e.uri);
      low(e.value);
      if (e.attr_end > e.attr_begin) attr_from = std::min(attr_from, e.attr_begin);
      for (std::uint32_t i = e.attr_begin; i < e.attr_end; ++i) {
        low(attrs[i].local);
        low(attrs[i].uri);
        low(attrs[i].value);
        low(attrs[i].prefix);
      }
      if (e.ns_end > e.ns_begin) ns_from = std::min(ns_from, e.ns_begin);
      for (std::uint32_t i = e.ns_begin; i < e.ns_end; ++i) {
        low(bindings[i].prefix);
        low(bindings[i].uri);
      }
    }
    const auto shift = [&](Span& sp) {
      // An empty text may name any offset; it reads nothing.
      sp.at = sp.size == 0 ? 0 : sp.at - static_cast<std::uint32_t>(arena_from);
    };
    for (std::size_t k = current; k < events.size(); ++k) {
      Event& e = events[k];
      shift(e.name);
      shift(e.uri);
      shift(e.value);
      if (e.attr_end > e.attr_begin) {
        e.attr_begin -= attr_from;
        e.attr_end -= attr_from;
      } else {
        e.attr_begin = e.attr_end = 0;
      }
      if (e.ns_end > e.ns_begin) {
        e.ns_begin -= ns_from;
        e.ns_end -= ns_from;
      } else {
        e.ns_begin = e.ns_end = 0;
      }
    }
    for (std::uint32_t i = attr_from; i < attrs.size(); ++i) {
      shift(attrs[i].local);
      shift(attrs[i].uri);
      shift(attrs[i].value);
      shift(attrs[i].prefix);
    }
    for (std::uint32_t i = ns_from; i < bindings.size(); ++i) {
      shift(bindings[i].prefix);
      shift(bindings[i].uri);
    }
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(current));
    attrs.erase(attrs.begin(), attrs.begin() + attr_from);
    bindings.erase(bindings.begin(), bindings.begin() + ns_from);
    arena.erase(0, arena_from);
    current = 0;
  }

  // Gives the parser its next step of input (the reader's 512 bytes), read
  // from the entry as needed; at the input's end, the end of the document.
  Status feed() {
    if (input_pos == input_len) {
      BRISEL_TRY(const std::size_t got, read_input());
      input_pos = 0;
      input_len = got;
    }
    int rc = 0;
    if (!started) {
      // The parser is made with the first four bytes, as the reader's is, to
      // tell the encoding.
      const std::size_t first = input_len >= 4 ? 4 : 0;
      ctxt =
          xmlCreatePushParserCtxt(&sax, nullptr, first > 0 ? buffer.data() : nullptr, static_cast<int>(first), nullptr);
      if (ctxt == nullptr) {
        return fail("i/o error: Cannot allocate memory");
      }
      ctxt->_private = this;
      // No entity substitution (XML_PARSE_NOENT), no DTD loading or
      // validation, nor XML_PARSE_HUGE: libxml2's bounds on names, values
      // and (above) text nodes hold.
      xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
      started = true;
      input_pos = first;
    }
    if (input_len == 0) {
      rc = xmlParseChunk(ctxt, nullptr, 0, 1);
      finished = true;
      flush();
    } else if (input_pos < input_len) {
      const std::size_t step = std::min(kStep, input_len - input_pos);
      rc = xmlParseChunk(ctxt, buffer.data() + input_pos, static_cast<int>(step), 0);
      input_pos += step;
    }
    if (failed || rc != 0 || ctxt->wellFormed == 0) {
      failed = true;
      return fail(error_text());
    }
    return {};
  }

  Result<bool> next() {
    if (failed) return fail(error_text());
    if (on_node) ++current;
    on_node = false;
    compact();
    // As the reader does, a node is given once the one after it is parsed
    // or begun (or the document has ended), so a fault just past it is met
    // first.
    while (!finished && current + 1 >= events.size() && !(current < events.size() && pending != Node::None)) {
      BRISEL_CHECK(feed());
    }
    if (current >= events.size()) {
      if (!ctxt->wellFormed || !open.empty()) return fail(error_text());
      return false;
    }
    on_node = true;
    const Event& e = events[current];
    if (e.type == Node::DocumentType) {
      failed = true;
      return fail(std::string(kDoctype));
    }
    return true;
  }

  const Event& event() const { return events[current]; }

  // An attribute by qualified name: the prefix resolved by the element's own
  // declarations, else as the attribute writes it (a prefix written on the
  // element resolves in the element's scope, as the lookup's would).
  const Attr* find_qualified(std::string_view prefix, std::string_view local) const {
    if (!on_node || event().type != Node::Element) return nullptr;
    const Event& e = event();
    if (prefix == "xml") return find(local, kXmlNamespace);
    for (std::uint32_t i = e.ns_begin; i < e.ns_end; ++i) {
      if (text_of(bindings[i].prefix) == prefix) return find(local, text_of(bindings[i].uri));
    }
    for (std::uint32_t i = e.attr_begin; i < e.attr_end; ++i) {
      const Attr& a = attrs[i];
      if (text_of(a.local) == local && text_of(a.prefix) == prefix && !text_of(a.uri).empty()) return &a;
    }
    return nullptr;
  }

  const Attr* find(std::string_view local, std::optional<std::string_view> uri) const {
    if (!on_node) return nullptr;
    const Event& e = event();
    if (e.type != Node::Element) return nullptr;
    for (std::uint32_t i = e.attr_begin; i < e.attr_end; ++i) {
      const Attr& a = attrs[i];
      if (text_of(a.local) != local) continue;
      if (uri ? text_of(a.uri) == *uri && !text_of(a.uri).empty() : text_of(a.uri).empty()) return &a;
    }
    return nullptr;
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
  auto more = impl_->next();
  take_current();
  return more;
}

void XmlStream::take_current() {
  if (!impl_->on_node) {
    at_ = At{};
    return;
  }
  const Impl::Event& e = impl_->event();
  at_.node = e.type;
  at_.depth = e.depth;
  at_.empty = e.type == Node::Element && e.empty;
  at_.name = impl_->text_of(e.name);
  at_.uri = impl_->text_of(e.uri);
  at_.value = e.type == Node::Element || e.type == Node::EndElement ? std::string_view() : impl_->text_of(e.value);
}

std::optional<std::string> XmlStream::attribute(const char* qualified_name) const {
  const std::string_view name(qualified_name);
  const std::size_t colon = name.find(':');
  const Impl::Attr* a = nullptr;
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) {
    a = impl_->find(name, std::nullopt);
  } else {
    a = impl_->find_qualified(name.substr(0, colon), name.substr(colon + 1));
  }
  if (a == nullptr) return std::nullopt;
  return std::string(impl_->text_of(a->value));
}

std::optional<std::string> XmlStream::attribute_ns(const char* local_name, const char* namespace_uri) const {
  const Impl::Attr* a = impl_->find(local_name, std::string_view(namespace_uri == nullptr ? "" : namespace_uri));
  if (a == nullptr) return std::nullopt;
  return std::string(impl_->text_of(a->value));
}

bool XmlStream::attribute_into(const char* name, std::string& out) const {
  out.clear();
  const Impl::Attr* a = impl_->find(name, std::nullopt);
  if (a == nullptr) return false;
  out.assign(impl_->text_of(a->value));
  return true;
}

std::optional<std::string_view> XmlStream::attribute_view(const char* name) const {
  const Impl::Attr* a = impl_->find(name, std::nullopt);
  if (a == nullptr) return std::nullopt;
  return impl_->text_of(a->value);
}

bool XmlStream::attribute_ns_into(const char* local_name, const char* namespace_uri, std::string& out) const {
  out.clear();
  const Impl::Attr* a = impl_->find(local_name, std::string_view(namespace_uri == nullptr ? "" : namespace_uri));
  if (a == nullptr) return false;
  out.assign(impl_->text_of(a->value));
  return true;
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
