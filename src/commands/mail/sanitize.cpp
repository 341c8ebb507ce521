// The HTML of incoming mail, re-serialised from gumbo's parse tree through an
// allow-list: what a browser would build from the mail is what is judged, so
// no trick of the markup's spelling (entities, tabs in schemes, unclosed
// tags, comments) reaches the output.
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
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

// Parsing options: no error list (gumbo keeps a copy of the open-element stack
// with every error, quadratic in the depth of broken markup).
GumboOptions parse_options() {
  GumboOptions o = kGumboDefaultOptions;
  o.max_errors = 0;
  return o;
}

struct GumboFree {
  void operator()(GumboOutput* o) const {
    const GumboOptions options = parse_options();
    gumbo_destroy_output(&options, o);
  }
};

// ---- Nesting bound --------------------------------------------------------
// The tree builder looks through the stack of open elements for almost every
// tag, so its work grows with the depth times the length of the markup; its
// tree is also freed recursively. Before parsing, start tags past a fixed
// estimated depth are left out (with their end tags): the deeper content
// arrives flattened into the element at the bound. The estimate errs high:
// formatting elements count until their own end tag (the parser reopens them
// after other end tags), table parts count twice (implied rows and bodies),
// and inside SVG or MathML, where style and script hold elements, every tag of
// such a text counts for good.
constexpr std::size_t kMaxDepth = 256;

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_name(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

bool name_among(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool void_name(std::string_view n) {
  return name_among(
      n, {"area", "base",  "br",     "col",   "embed", "hr",    "img",      "input",   "keygen", "link",
          "meta", "param", "source", "track", "wbr",   "image", "basefont", "bgsound", "frame",  "menuitem"});
}
bool raw_text_name(std::string_view n) {
  // Not noscript: this parser reads its content as markup.
  return name_among(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}
bool formatting_name(std::string_view n) {
  return name_among(n,
                    {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}
// The parser's "special" elements: an end tag of another name does not
// close past them.
bool special_name(std::string_view n) {
  return name_among(n, {"address",
                        "applet",
                        "area",
                        "article",
                        "aside",
                        "base",
                        "basefont",
                        "bgsound",
                        "blockquote",
                        "body",
                        "br",
                        "button",
                        "caption",
                        "center",
                        "col",
                        "colgroup",
                        "dd",
                        "details",
                        "dir",
                        "div",
                        "dl",
                        "dt",
                        "embed",
                        "fieldset",
                        "figcaption",
                        "figure",
                        "footer",
                        "form",
                        "frame",
                        "frameset",
                        "h1",
                        "h2",
                        "h3",
                        "h4",
                        "h5",
                        "h6",
                        "head",
                        "header",
                        "hgroup",
                        "hr",
                        "html",
                        "iframe",
                        "img",
                        "input",
                        "keygen",
                        "li",
                        "link",
                        "listing",
                        "main",
                        "marquee",
                        "menu",
                        "meta",
                        "nav",
                        "noembed",
                        "noframes",
                        "noscript",
                        "object",
                        "ol",
                        "p",
                        "param",
                        "plaintext",
                        "pre",
                        "script",
                        "section",
                        "select",
                        "source",
                        "style",
                        "summary",
                        "table",
                        "tbody",
                        "td",
                        "template",
                        "textarea",
                        "tfoot",
                        "th",
                        "thead",
                        "title",
                        "tr",
                        "track",
                        "ul",
                        "wbr",
                        "xmp",
                        "mi",
                        "mo",
                        "mn",
                        "ms",
                        "mtext",
                        "annotation-xml",
                        "foreignobject",
                        "desc"});
}
// Where the parser's search for an open element of a name ends ("scope").
bool scope_boundary(std::string_view n) {
  return name_among(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "mi", "mo",
                        "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"});
}
bool table_part(std::string_view n) {
  return name_among(n, {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"});
}
bool table_scope_boundary(std::string_view n) { return name_among(n, {"html", "table", "template"}); }
bool heading(std::string_view n) { return name_among(n, {"h1", "h2", "h3", "h4", "h5", "h6"}); }
// Start tags that close an open paragraph first.
bool closes_paragraph(std::string_view n) {
  return heading(n) || name_among(n, {"address", "article", "aside", "blockquote", "center",     "details",  "dialog",
                                      "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure",   "footer",
                                      "header",  "hgroup",  "main",  "menu",       "nav",        "ol",       "p",
                                      "section", "summary", "ul",    "pre",        "listing",    "form",     "table",
                                      "hr",      "xmp",     "li",    "dd",         "dt",         "plaintext"});
}
std::size_t weight_of(std::string_view n) {
  return name_among(n, {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"}) ? 2 : 1;
}

// The markup with start tags past the depth bound (and the end tags that
// would close them) removed; every other byte as it was.
std::string bound_nesting(std::string_view html) {
  struct Open {
    std::string name;
    std::size_t weight;
  };
  std::vector<Open> stack;       // elements counted as open, in order
  std::size_t stack_weight = 0;  // their summed weight
  std::size_t sticky = 0;        // formatting elements not yet closed by name, tags of foreign raw text
  // By name: formatting elements among `sticky`, start tags left out and not yet closed.
  std::unordered_map<std::string, std::size_t> formatting, dropped;
  bool foreign = false;
  auto in_foreign = [&] {
    return std::any_of(stack.begin(), stack.end(), [](const Open& o) { return o.name == "svg" || o.name == "math"; });
  };
  auto pop_to = [&](std::size_t k) {
    for (std::size_t m = k; m < stack.size(); ++m) stack_weight -= stack[m].weight;
    stack.resize(k);
    foreign = in_foreign();
  };
  // Closes the nearest open element that `target` accepts, with everything
  // opened after it, when no element that `stop` accepts comes first: the
  // closes the parser itself makes, so the count never drops where the
  // parser's stack does not.
  auto close_nearest = [&](auto target, auto stop) {
    for (std::size_t k = stack.size(); k-- > 0;) {
      if (target(stack[k].name)) {
        pop_to(k);
        return;
      }
      if (stop(stack[k].name)) return;
    }
  };
  auto is = [](std::string_view want) { return [want](const std::string& n) { return n == want; }; };
  // Counts one more of `name`, or one fewer when `delta` is negative (false
  // when there is none to take).
  auto bump = [](std::unordered_map<std::string, std::size_t>& counts, const std::string& name, int delta) {
    if (delta > 0) {
      ++counts[name];
      return true;
    }
    const auto it = counts.find(name);
    if (it == counts.end()) return false;
    if (--it->second == 0) counts.erase(it);
    return true;
  };

  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    i = lt;
    const bool end = lt + 1 < n && html[lt + 1] == '/';
    const std::size_t name_at = lt + (end ? 2 : 1);
    if (name_at >= n || !ascii_alpha(html[name_at])) {
      // Comments, doctypes and stray "<" pass as they are; a comment is
      // skipped whole so that tags inside it are not counted.
      if (html.substr(lt).starts_with("<!--")) {
        const std::size_t close = html.find("-->", lt + 4);
        const std::size_t stop = close == std::string_view::npos ? n : close + 3;
        out.append(html.substr(lt, stop - lt));
        i = stop;
      } else {
        out += '<';
        ++i;
      }
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < n && !std::strchr(" \t\n\f\r/>", html[name_end])) ++name_end;
    const std::string name = lower_name(html.substr(name_at, name_end - name_at));
    // The tag's end: the first ">" outside a quoted attribute value.
    std::size_t j = name_end;
    char quote = 0;
    bool after_equals = false;
    for (; j < n; ++j) {
      const char c = html[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '>') {
        break;
      } else if (after_equals && (c == '"' || c == '\'')) {
        quote = c;
        after_equals = false;
      } else if (c == '=') {
        after_equals = true;
      } else if (!std::strchr(" \t\n\f\r", c)) {
        after_equals = false;
      }
    }
    const std::size_t tag_end = j < n ? j + 1 : n;
    const std::string_view tag = html.substr(lt, tag_end - lt);
    i = tag_end;

    if (end) {
      if (bump(dropped, name, -1)) continue;  // closes a start tag left out
      out.append(tag);
      if (bump(formatting, name, -1)) {
        --sticky;
      } else if (name == "form") {
        // Takes only the form itself off the parser's stack.
        for (std::size_t k = stack.size(); k-- > 0;)
          if (stack[k].name == "form") {
            stack_weight -= stack[k].weight;
            stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(k));
            break;
          }
      } else if (name == "html" || name == "body" || name == "head") {
        // Never open on the count's stack, and they close nothing here.
      } else if (table_part(name)) {
        close_nearest(is(name), [&](const std::string& n) { return n != name && table_scope_boundary(n); });
      } else if (special_name(name)) {
        close_nearest(is(name), [&](const std::string& n) {
          return scope_boundary(n) || (name == "p" && n == "button") || (name == "li" && (n == "ol" || n == "ul"));
        });
      } else {
        close_nearest(is(name), [](const std::string& n) { return special_name(n) || scope_boundary(n); });
      }
      continue;
    }

    if (void_name(name) || name == "html" || name == "body" || name == "head") {
      // Void elements hold nothing; the document's own elements exist once
      // and a second start tag only adds attributes.
      out.append(tag);
      continue;
    }
    if (!foreign) {
      // The closes the parser makes before it opens these elements.
      if (closes_paragraph(name))
        close_nearest(is("p"), [](const std::string& n) { return scope_boundary(n) || n == "button"; });
      if (heading(name) && !stack.empty() && heading(stack.back().name)) pop_to(stack.size() - 1);
      if (name == "li" || name == "dd" || name == "dt") {
        const bool list_item = name == "li";
        close_nearest([&](const std::string& n) { return list_item ? n == "li" : (n == "dd" || n == "dt"); },
                      [](const std::string& n) { return special_name(n) && n != "address" && n != "div" && n != "p"; });
      }
      if (name == "td" || name == "th")
        close_nearest([](const std::string& n) { return n == "td" || n == "th"; }, table_scope_boundary);
      if (name == "tr") close_nearest(is("tr"), table_scope_boundary);
      if (name == "tbody" || name == "thead" || name == "tfoot")
        close_nearest([](const std::string& n) { return n == "tbody" || n == "thead" || n == "tfoot"; },
                      table_scope_boundary);
      if ((name == "option" || name == "optgroup") && !stack.empty() && stack.back().name == "option")
        pop_to(stack.size() - 1);
    }
    const std::size_t weight = weight_of(name);
    // Past the bound an element holding raw text stays (its text is no
    // markup, so it nests nothing, and a script's text must not turn into
    // visible text); any other start tag is left out.
    const bool over = stack_weight + sticky + weight > kMaxDepth;
    if (over && (foreign || !raw_text_name(name))) {
      bump(dropped, name, 1);
      continue;
    }
    out.append(tag);
    if (over) {
      // Counted nowhere: it ends at its end tag, found below.
    } else if (formatting_name(name)) {
      ++sticky;
      bump(formatting, name, 1);
    } else {
      stack.push_back({name, weight});
      stack_weight += weight;
      if (name == "svg" || name == "math") foreign = true;
    }
    if (name == "plaintext") {
      out.append(html.substr(i));
      break;
    }
    if (raw_text_name(name)) {
      // Text up to the matching end tag; in foreign content the parser sees
      // elements there, so each tag-like "<" in it counts for good.
      std::size_t k = i;
      for (;;) {
        const std::size_t next = html.find("</", k);
        if (next == std::string_view::npos) {
          k = n;
          break;
        }
        if (lower_name(html.substr(next + 2, name.size())) == name &&
            (next + 2 + name.size() >= n || std::strchr(" \t\n\f\r/>", html[next + 2 + name.size()]))) {
          k = next;
          break;
        }
        k = next + 2;
      }
      if (foreign)
        for (std::size_t m = i; m + 1 < k; ++m)
          if (html[m] == '<' && ascii_alpha(html[m + 1])) ++sticky;
      out.append(html.substr(i, k - i));
      i = k;
    }
  }
  return out;
}

}  // namespace

std::string sanitize_html(std::string_view input) {
  const std::string html = bound_nesting(input);
  const GumboOptions options = parse_options();
  std::unique_ptr<GumboOutput, GumboFree> doc(gumbo_parse_with_options(&options, html.data(), html.size()));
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
