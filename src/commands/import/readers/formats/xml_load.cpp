#include "commands/import/readers/formats/xml_load.hpp"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace brisel::imports::xml {

namespace {

// White-space-only text is kept where it is an element's only child (a value
// of blanks); between elements it would double the nodes of an indented
// export and no reader looks at it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_comments |
                                   pugi::parse_pi | pugi::parse_doctype;

bool is_text(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// The internal subset of a document type declaration (the part between its
// brackets) holds a markup declaration. Quoted literals of the external id
// may hold anything and are passed over.
bool declares_something(std::string_view doctype) {
  char quote = 0;
  for (std::size_t i = 0; i < doctype.size(); ++i) {
    const char c = doctype[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      return doctype.find("<!", i + 1) != std::string_view::npos;
    }
  }
  return false;
}

// pugixml's allocations go through these: while a load on this thread has
// set a budget, each allocation is taken from it, and one past it fails
// (pugixml then ends the load as out of memory). Installed before main, so
// before any thread uses pugixml; other users pass straight through.
thread_local std::size_t* t_budget = nullptr;
thread_local bool t_refused = false;

void* budgeted_allocate(std::size_t size) {
  if (t_budget != nullptr) {
    if (size > *t_budget) {
      t_refused = true;
      return nullptr;
    }
    *t_budget -= size;
  }
  return std::malloc(size);
}

void budgeted_deallocate(void* p) { std::free(p); }

[[maybe_unused]] const bool kBudgetInstalled = [] {
  pugi::set_memory_management_functions(&budgeted_allocate, &budgeted_deallocate);
  return true;
}();

std::string text_run(pugi::xml_node n) {
  std::string out;
  for (; n && is_text(n); n = n.next_sibling()) {
    out += n.value();
  }
  return out;
}

}  // namespace

ReadResult<std::unique_ptr<Document>> load(std::string text, std::string_view label) {
  auto doc = std::make_unique<Document>();
  doc->text = std::move(text);
  std::size_t budget = kMaxTreeBytes;
  t_budget = &budget;
  t_refused = false;
  const pugi::xml_parse_result parsed =
      doc->tree.load_buffer_inplace(doc->text.data(), doc->text.size(), kParseOptions, pugi::encoding_utf8);
  t_budget = nullptr;
  if (t_refused) {
    return read_fail(ImportError::Kind::Parse, std::string(kTreeTooLarge));
  }
  if (!parsed) {
    return read_fail(ImportError::Kind::Parse,
                     fmt::format("{}: {} at offset {}", label, parsed.description(), parsed.offset));
  }
  // pugixml accepts a sequence of top-level elements; a document has one.
  std::size_t elements = 0;
  for (const pugi::xml_node& n : doc->tree.children()) {
    if (n.type() == pugi::node_element && ++elements > 1) {
      return read_fail(ImportError::Kind::Parse, fmt::format("{}: More than one document element", label));
    }
    if (n.type() == pugi::node_doctype && declares_something(n.value())) {
      return read_fail(ImportError::Kind::Parse,
                       fmt::format("{}: document type declarations that declare entities or elements are not "
                                   "supported",
                                   label));
    }
  }
  return doc;
}

std::string_view local_name(const char* qualified) {
  const std::string_view q(qualified);
  const auto colon = q.rfind(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

pugi::xml_node child_element(const pugi::xml_node& n, std::string_view name) {
  for (const pugi::xml_node& c : n.children()) {
    if (is_element(c, name)) {
      return c;
    }
  }
  return {};
}

pugi::xml_attribute attribute(const pugi::xml_node& n, std::string_view name) {
  for (const pugi::xml_attribute& a : n.attributes()) {
    if (local_name(a.name()) == name) {
      return a;
    }
  }
  return {};
}

std::string text_of(const pugi::xml_node& n) { return text_run(n.first_child()); }

std::string first_text_among_children(const pugi::xml_node& n) {
  for (const pugi::xml_node& c : n.children()) {
    if (is_text(c)) {
      return text_run(c);
    }
  }
  return {};
}


}  // namespace brisel::imports::xml
