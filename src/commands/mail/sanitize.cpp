// The HTML of incoming mail, re-serialised from gumbo's parse tree through an
// allow-list: what a browser would build from the mail is what is judged, so
// no trick of the markup's spelling (entities, tabs in schemes, unclosed
// tags, comments) reaches the output.
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "commands/mail/mail.hpp"

namespace brisel::commands {
namespace {

// Active content, metadata and the head: gone with everything inside.
constexpr GumboTag kDropped[] = {
    GUMBO_TAG_SCRIPT,  GUMBO_TAG_STYLE,  GUMBO_TAG_TEMPLATE, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_IFRAME, GUMBO_TAG_FRAME,
    GUMBO_TAG_FRAMESET, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED,   GUMBO_TAG_APPLET,   GUMBO_TAG_SVG,    GUMBO_TAG_MATH,
    GUMBO_TAG_TITLE,   GUMBO_TAG_META,   GUMBO_TAG_LINK,     GUMBO_TAG_BASE,     GUMBO_TAG_HEAD};

// Text, list, table and inline elements, written out again; every other
// element gives way to its children.
constexpr GumboTag kKept[] = {
    GUMBO_TAG_A,       GUMBO_TAG_ABBR,   GUMBO_TAG_B,     GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BR,       GUMBO_TAG_CAPTION,
    GUMBO_TAG_CITE,    GUMBO_TAG_CODE,   GUMBO_TAG_COL,   GUMBO_TAG_COLGROUP,   GUMBO_TAG_DD,       GUMBO_TAG_DEL,
    GUMBO_TAG_DIV,     GUMBO_TAG_DL,     GUMBO_TAG_DT,    GUMBO_TAG_EM,         GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
    GUMBO_TAG_H1,      GUMBO_TAG_H2,     GUMBO_TAG_H3,    GUMBO_TAG_H4,         GUMBO_TAG_H5,       GUMBO_TAG_H6,
    GUMBO_TAG_HR,      GUMBO_TAG_I,      GUMBO_TAG_IMG,   GUMBO_TAG_INS,        GUMBO_TAG_KBD,      GUMBO_TAG_LI,
    GUMBO_TAG_MARK,    GUMBO_TAG_OL,     GUMBO_TAG_P,     GUMBO_TAG_PRE,        GUMBO_TAG_Q,        GUMBO_TAG_S,
    GUMBO_TAG_SMALL,   GUMBO_TAG_SPAN,   GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,    GUMBO_TAG_SUB,      GUMBO_TAG_SUP,
    GUMBO_TAG_TABLE,   GUMBO_TAG_TBODY,  GUMBO_TAG_TD,    GUMBO_TAG_TFOOT,      GUMBO_TAG_TH,       GUMBO_TAG_THEAD,
    GUMBO_TAG_TR,      GUMBO_TAG_U,      GUMBO_TAG_UL};

constexpr GumboTag kVoid[] = {GUMBO_TAG_BR, GUMBO_TAG_COL, GUMBO_TAG_HR, GUMBO_TAG_IMG};

template <std::size_t N>
bool among(GumboTag t, const GumboTag (&set)[N]) {
  return std::find(std::begin(set), std::end(set), t) != std::end(set);
}

void escape_into(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      // Also inside attribute values: markup kept there as text cannot turn
      // into tags when a later parser reads the value in another context.
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': attribute ? out += "&quot;" : out += c; break;
      default: out += c;
    }
  }
}

enum class Schemes { Link, Image };

// The URL as it will be followed (ASCII tab, LF and CR removed, leading
// blanks and controls stripped) when its scheme is allowed; none for any
// other scheme and for relative URLs, which have no base in a stored mail.
std::optional<std::string> allowed_url(std::string_view value, Schemes schemes) {
  std::string url;
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  const auto start = std::find_if(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
  url.erase(url.begin(), start);
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
    scheme += static_cast<char>(alpha ? (c | 0x20) : c);
  }
  const bool ok = scheme == "http" || scheme == "https" || (schemes == Schemes::Link && scheme == "mailto");
  if (!ok) return std::nullopt;
  return url;
}

// The value written for an attribute of the element, or none to drop it.
std::optional<std::string> kept_attribute(GumboTag tag, std::string_view name, std::string_view value) {
  if (name == "title" || name == "lang" || name == "dir") return std::string(value);
  switch (tag) {
    case GUMBO_TAG_A:
      if (name == "href") return allowed_url(value, Schemes::Link);
      break;
    case GUMBO_TAG_IMG:
      if (name == "src") return allowed_url(value, Schemes::Image);
      if (name == "alt" || name == "width" || name == "height") return std::string(value);
      break;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      if (name == "colspan" || name == "rowspan") return std::string(value);
      break;
    case GUMBO_TAG_OL:
      if (name == "start" || name == "type") return std::string(value);
      break;
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
      if (name == "span") return std::string(value);
      break;
    default: break;
  }
  return std::nullopt;
}

void open_tag(std::string& out, const GumboElement& el) {
  out += '<';
  out += gumbo_normalized_tagname(el.tag);
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    if (el.tag == GUMBO_TAG_A && (std::strcmp(attr->name, "rel") == 0 || std::strcmp(attr->name, "target") == 0))
      continue;
    auto value = kept_attribute(el.tag, attr->name, attr->value);
    if (!value) continue;
    out += ' ';
    out += attr->name;
    out += "=\"";
    escape_into(out, *value, true);
    out += '"';
  }
  if (el.tag == GUMBO_TAG_A) out += " rel=\"noopener noreferrer\" target=\"_blank\"";
  out += '>';
}

struct GumboFree {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

}  // namespace

std::string sanitize_html(std::string_view html) {
  std::unique_ptr<GumboOutput, GumboFree> doc(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  std::string out;
  if (!doc) return out;
  out.reserve(html.size());

  // Each step either visits a node or closes a kept element.
  struct Step {
    const GumboNode* node;
    const char* close;
  };
  std::vector<Step> todo{{doc->document, nullptr}};
  auto push_children = [&](const GumboVector& children) {
    for (unsigned i = children.length; i-- > 0;)
      todo.push_back({static_cast<const GumboNode*>(children.data[i]), nullptr});
  };
  while (!todo.empty()) {
    const Step step = todo.back();
    todo.pop_back();
    if (step.close) {
      out += "</";
      out += step.close;
      out += '>';
      continue;
    }
    const GumboNode* node = step.node;
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT: push_children(node->v.document.children); break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: escape_into(out, node->v.text.text, false); break;
      case GUMBO_NODE_ELEMENT: {
        const GumboElement& el = node->v.element;
        if (among(el.tag, kDropped)) break;
        if (!among(el.tag, kKept) || el.tag_namespace != GUMBO_NAMESPACE_HTML) {
          push_children(el.children);
          break;
        }
        open_tag(out, el);
        if (among(el.tag, kVoid)) break;
        todo.push_back({nullptr, gumbo_normalized_tagname(el.tag)});
        push_children(el.children);
        break;
      }
      default: break;  // comments, templates
    }
  }
  return out;
}

}  // namespace brisel::commands
