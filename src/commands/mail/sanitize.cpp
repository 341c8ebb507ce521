// The HTML of incoming mail, re-serialised from gumbo's parse tree through an
// allow-list: what a browser would build from the mail is what is judged, so
// no trick of the markup's spelling (entities, tabs in schemes, unclosed
// tags, comments) reaches the output.
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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
// and the count drops only where the parser's stack surely drops (inside a
// select, which ignores most end tags, it keeps counting). Tags are read as
// the tokenizer reads them, comments and raw text end where it ends them.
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

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// What the count needs to know of a tag name, found once per distinct name.
enum NameFlag : std::uint32_t {
  kVoidName = 1u << 0,
  kRawText = 1u << 1,
  kFormatting = 1u << 2,
  kSpecial = 1u << 3,
  kScope = 1u << 4,
  kTablePart = 1u << 5,
  kTableScope = 1u << 6,
  kHeading = 1u << 7,
  kClosesParagraph = 1u << 8,
  kForeignRoot = 1u << 9,
  kDocument = 1u << 10,     // html, body, head
  kSelectMode = 1u << 11,   // end tags a select still obeys: option, optgroup, select, template
  kModeChanger = 1u << 12,  // select and template: tokens inside depend on the parser's mode
};

// Attributes that the output can keep; a tag with more attributes than
// kMaxAttributes is passed on with only the first of each of these (the
// parser compares every attribute with all earlier ones of its tag).
constexpr std::size_t kMaxAttributes = 32;
bool kept_attribute_name(std::string_view n) {
  return name_among(n, {"title", "lang", "dir", "href", "src", "alt", "width", "height", "colspan", "rowspan", "start",
                        "type", "span"});
}

struct ScannedTag {
  std::size_t end = 0;  // one past its ">", or the input's size when it has none
  bool closed = false;  // a ">" was found (without one, the parser drops the tag)
  std::size_t attributes = 0;
  std::string rewritten;  // the tag with only its kept attributes, when it has too many
};

// The tag whose name ends at `pos`, tokenised as the parser does: a quote
// opens a value only right after "=" (and blanks), so a quote inside a name
// never hides a ">".
ScannedTag scan_tag(std::string_view html, std::size_t tag_start, std::size_t pos) {
  const std::size_t n = html.size();
  ScannedTag t;
  struct Attr {
    std::string name;
    std::string_view value;
  };
  std::vector<Attr> kept;
  std::size_t j = pos;
  while (j < n) {
    const char c = html[j];
    if (html_space(c) || c == '/') {
      ++j;
      continue;
    }
    if (c == '>') break;
    const std::size_t name_at = j++;  // the first character belongs to the name, even "="
    while (j < n && !html_space(html[j]) && html[j] != '/' && html[j] != '>' && html[j] != '=') ++j;
    const std::string name = lower_name(html.substr(name_at, j - name_at));
    ++t.attributes;
    while (j < n && html_space(html[j])) ++j;
    std::string_view value;
    if (j < n && html[j] == '=') {
      ++j;
      while (j < n && html_space(html[j])) ++j;
      if (j < n && (html[j] == '"' || html[j] == '\'')) {
        const std::size_t close = html.find(html[j], j + 1);
        const std::size_t stop = close == std::string_view::npos ? n : close;
        value = html.substr(j + 1, stop - j - 1);
        j = close == std::string_view::npos ? n : close + 1;
      } else {
        const std::size_t at = j;
        while (j < n && !html_space(html[j]) && html[j] != '>') ++j;
        value = html.substr(at, j - at);
      }
    }
    if (kept_attribute_name(name) &&
        std::none_of(kept.begin(), kept.end(), [&](const Attr& a) { return a.name == name; }))
      kept.push_back({name, value});
  }
  t.closed = j < n;
  t.end = t.closed ? j + 1 : n;
  if (t.closed && t.attributes > kMaxAttributes) {
    t.rewritten.assign(html.substr(tag_start, pos - tag_start));
    for (const auto& a : kept) {
      t.rewritten += ' ' + a.name + "=\"";
      for (char c : a.value) c == '"' ? t.rewritten += "&quot;" : t.rewritten += c;
      t.rewritten += '"';
    }
    t.rewritten += html[j - 1] == '/' ? "/>" : ">";
  }
  return t;
}

// Where a comment that starts at `lt` ("<!--") ends, as the tokenizer ends
// it: "<!-->" and "<!--->" at once, otherwise at the first "--" (of any
// length) followed by ">" or "!>". One pass: each "--" is looked at once.
std::size_t comment_end(std::string_view html, std::size_t lt) {
  const std::size_t n = html.size();
  const std::size_t body = lt + 4;
  if (body < n && html[body] == '>') return body + 1;
  if (body + 1 < n && html[body] == '-' && html[body + 1] == '>') return body + 2;
  for (std::size_t k = body;;) {
    k = html.find("--", k);
    if (k == std::string_view::npos) return n;
    std::size_t m = k + 2;
    while (m < n && html[m] == '-') ++m;
    if (m < n && html[m] == '>') return m + 1;
    if (m + 1 < n && html[m] == '!' && html[m + 1] == '>') return m + 2;
    k = m < n && html[m] == '!' ? m + 1 : m;
  }
}

// Whether a tag name `name` starts at `at` (letter case ignored) and ends
// there: a blank, "/", ">" or the end follows.
bool tag_name_at(std::string_view html, std::size_t at, std::string_view name) {
  const std::size_t after = at + name.size();
  if (after > html.size() || lower_name(html.substr(at, name.size())) != name) return false;
  return after == html.size() || html_space(html[after]) || html[after] == '/' || html[after] == '>';
}

// Whether `</name` at `at` is an end tag of that element.
bool end_tag_of(std::string_view html, std::size_t at, std::string_view name) {
  return html.compare(at, 2, "</") == 0 && tag_name_at(html, at + 2, name);
}

// Where a script's text ends (at its "</script"), through the escapes the
// tokenizer follows: after "<!--", a "<script" makes the next "</script"
// part of the text; "-->" (also right after "<!--") ends the escape.
std::size_t script_end(std::string_view html, std::size_t from) {
  const std::size_t n = html.size();
  bool escaped = false, double_escaped = false;
  for (std::size_t k = from; k < n; ++k) {
    if (!escaped && html.compare(k, 4, "<!--") == 0) {
      escaped = true;
      k += 1;  // the dashes may be the start of "-->"
    } else if (escaped && html.compare(k, 3, "-->") == 0) {
      escaped = double_escaped = false;
      k += 2;
    } else if (end_tag_of(html, k, "script")) {
      if (!double_escaped) return k;
      double_escaped = false;
    } else if (escaped && !double_escaped && html[k] == '<' && tag_name_at(html, k + 1, "script")) {
      double_escaped = true;
    }
  }
  return n;
}

// Where the text of a raw-text element other than script ends.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t k = from;; k += 2) {
    k = html.find("</", k);
    if (k == std::string_view::npos) return html.size();
    if (end_tag_of(html, k, name)) return k;
  }
}

// The markup with start tags past the depth bound (and the end tags that
// would close them) removed, and tags of too many attributes shortened;
// every other byte as it was, except where the parser's reading of a
// stretch depends on more than this count follows (text of raw-text elements
// inside SVG, MathML, a select or a template; CDATA): there "<" becomes
// "&lt;".
std::string bound_nesting(std::string_view html) {
  struct Name {
    std::string text;
    std::uint32_t flags = 0;
    std::size_t open = 0;  // on the stack
  };
  std::vector<Name> names;
  std::unordered_map<std::string, std::uint32_t> ids;
  auto id_of = [&](const std::string& name) {
    const auto [it, fresh] = ids.try_emplace(name, static_cast<std::uint32_t>(names.size()));
    if (fresh) {
      std::uint32_t f = 0;
      if (void_name(name)) f |= kVoidName;
      if (raw_text_name(name)) f |= kRawText;
      if (formatting_name(name)) f |= kFormatting;
      if (special_name(name)) f |= kSpecial;
      if (scope_boundary(name)) f |= kScope;
      if (table_part(name)) f |= kTablePart;
      if (table_scope_boundary(name)) f |= kTableScope;
      if (heading(name)) f |= kHeading;
      if (closes_paragraph(name)) f |= kClosesParagraph;
      if (name == "svg" || name == "math") f |= kForeignRoot;
      if (name == "html" || name == "body" || name == "head") f |= kDocument;
      if (name_among(name, {"option", "optgroup", "select", "template"})) f |= kSelectMode;
      if (name == "select" || name == "template") f |= kModeChanger;
      names.push_back({name, f, 0});
    }
    return it->second;
  };
  const std::uint32_t p_id = id_of("p"), li_id = id_of("li"), dd_id = id_of("dd"), dt_id = id_of("dt"),
                      td_id = id_of("td"), th_id = id_of("th"), tr_id = id_of("tr"), tbody_id = id_of("tbody"),
                      thead_id = id_of("thead"), tfoot_id = id_of("tfoot"), form_id = id_of("form"),
                      ol_id = id_of("ol"), ul_id = id_of("ul"), button_id = id_of("button"),
                      option_id = id_of("option"), optgroup_id = id_of("optgroup"), select_id = id_of("select"),
                      address_id = id_of("address"), div_id = id_of("div"), script_id = id_of("script"),
                      plaintext_id = id_of("plaintext");
  struct Open {
    std::uint32_t id;
    std::size_t weight;
  };
  std::vector<Open> stack;                     // elements counted as open, in order
  std::size_t stack_weight = 0;                // their summed weight
  std::size_t sticky = 0;                      // formatting elements not yet closed by name
  std::size_t foreign = 0, mode_changers = 0;  // open svg/math, open select/template
  // By name: formatting elements among `sticky`, start tags left out and not yet closed.
  std::unordered_map<std::uint32_t, std::size_t> formatting, dropped;
  auto flags = [&](std::uint32_t id) { return names[id].flags; };
  auto push = [&](std::uint32_t id, std::size_t weight) {
    stack.push_back({id, weight});
    stack_weight += weight;
    ++names[id].open;
    if (flags(id) & kForeignRoot) ++foreign;
    if (flags(id) & kModeChanger) ++mode_changers;
  };
  auto erase_at = [&](std::size_t k) {
    const std::uint32_t id = stack[k].id;
    stack_weight -= stack[k].weight;
    --names[id].open;
    if (flags(id) & kForeignRoot) --foreign;
    if (flags(id) & kModeChanger) --mode_changers;
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(k));
  };
  auto pop_to = [&](std::size_t k) {
    while (stack.size() > k) erase_at(stack.size() - 1);
  };
  // Closes the nearest open element among `targets`, with everything opened
  // after it, when no element that `stop` accepts comes first: the closes
  // the parser itself makes, so the count never drops where the parser's
  // stack does not. Nothing to look for when no target is open.
  auto close_nearest = [&](std::initializer_list<std::uint32_t> targets, auto stop) {
    if (std::all_of(targets.begin(), targets.end(), [&](std::uint32_t t) { return names[t].open == 0; })) return;
    for (std::size_t k = stack.size(); k-- > 0;) {
      const std::uint32_t id = stack[k].id;
      if (std::find(targets.begin(), targets.end(), id) != targets.end()) {
        pop_to(k);
        return;
      }
      if (stop(id)) return;
    }
  };
  auto has = [&](std::uint32_t mask) { return [&, mask](std::uint32_t id) { return (flags(id) & mask) != 0; }; };
  // Counts one more of `id`, or one fewer when `delta` is negative (false
  // when there is none to take).
  auto bump = [](std::unordered_map<std::uint32_t, std::size_t>& counts, std::uint32_t id, int delta) {
    if (delta > 0) {
      ++counts[id];
      return true;
    }
    const auto it = counts.find(id);
    if (it == counts.end()) return false;
    if (--it->second == 0) counts.erase(it);
    return true;
  };
  std::string out;
  // A stretch whose reading is unsure goes on with every "<" as "&lt;": the
  // parser then reads it as text either way, and its end stays where it was.
  auto append_inert = [&](std::string_view stretch) {
    for (char c : stretch) c == '<' ? out += "&lt;" : out += c;
  };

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
      // Markup declarations and bogus comments, which hold no tags for the
      // parser, end where its tokenizer ends them; a stray "<" is text.
      std::size_t stop = lt + 1;
      if (html.substr(lt).starts_with("<!--")) {
        stop = comment_end(html, lt);
      } else if (html.substr(lt).starts_with("<![CDATA[")) {
        // A CDATA section in SVG or MathML, a bogus comment elsewhere.
        const std::size_t gt = html.find('>', lt);
        const std::size_t cdata = html.find("]]>", lt);
        const std::size_t first = gt == std::string_view::npos ? n : gt + 1;
        stop = cdata == std::string_view::npos ? n : std::max(first, cdata + 3);
        out.append(html.substr(lt, 9));
        append_inert(html.substr(lt + 9, stop - lt - 9));
        i = stop;
        continue;
      } else if (end && lt + 2 < n && html[lt + 2] == '>') {
        stop = lt + 3;  // "</>" is ignored
      } else if (lt + 1 < n && (html[lt + 1] == '!' || html[lt + 1] == '?' || end)) {
        const std::size_t gt = html.find('>', lt);
        stop = gt == std::string_view::npos ? n : gt + 1;
      }
      out.append(html.substr(lt, stop - lt));
      i = stop;
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < n && !html_space(html[name_end]) && html[name_end] != '/' && html[name_end] != '>') ++name_end;
    const std::uint32_t id = id_of(lower_name(html.substr(name_at, name_end - name_at)));
    const std::uint32_t f = flags(id);
    ScannedTag scanned = scan_tag(html, lt, name_end);
    i = scanned.end;
    if (!scanned.closed) break;  // a tag cut off by the end is dropped by the parser
    const std::string_view tag =
        scanned.rewritten.empty() ? html.substr(lt, scanned.end - lt) : std::string_view(scanned.rewritten);
    const bool in_select = names[select_id].open > 0;

    if (end) {
      if (bump(dropped, id, -1)) continue;  // closes a start tag left out
      out.append(tag);
      if (in_select && !(f & (kSelectMode | kTablePart))) {
        // Inside a select the parser ignores every other end tag.
      } else if (bump(formatting, id, -1)) {
        --sticky;
      } else if (id == form_id) {
        // Takes only the form itself off the parser's stack.
        for (std::size_t k = stack.size(); k-- > 0;)
          if (stack[k].id == form_id) {
            erase_at(k);
            break;
          }
      } else if (f & kDocument) {
        // Never open on the count's stack, and they close nothing here.
      } else if (f & kTablePart) {
        close_nearest({id}, [&](std::uint32_t other) { return other != id && (flags(other) & kTableScope); });
      } else if (f & kSpecial) {
        close_nearest({id}, [&](std::uint32_t other) {
          return (flags(other) & kScope) || (id == p_id && other == button_id) ||
                 (id == li_id && (other == ol_id || other == ul_id));
        });
      } else {
        close_nearest({id}, has(kSpecial | kScope));
      }
      continue;
    }

    if (f & (kVoidName | kDocument)) {
      // Void elements hold nothing; the document's own elements exist once
      // and a second start tag only adds attributes.
      out.append(tag);
      continue;
    }
    if (!foreign && !in_select) {
      // The closes the parser makes before it opens these elements (inside
      // a select it ignores them).
      if (f & kClosesParagraph)
        close_nearest({p_id}, [&](std::uint32_t other) { return (flags(other) & kScope) || other == button_id; });
      if ((f & kHeading) && !stack.empty() && (flags(stack.back().id) & kHeading)) pop_to(stack.size() - 1);
      if (id == li_id || id == dd_id || id == dt_id) {
        auto stop = [&](std::uint32_t other) {
          return (flags(other) & kSpecial) && other != address_id && other != div_id && other != p_id;
        };
        if (id == li_id) close_nearest({li_id}, stop);
        else close_nearest({dd_id, dt_id}, stop);
      }
      if (id == td_id || id == th_id) close_nearest({td_id, th_id}, has(kTableScope));
      if (id == tr_id) close_nearest({tr_id}, has(kTableScope));
      if (id == tbody_id || id == thead_id || id == tfoot_id)
        close_nearest({tbody_id, thead_id, tfoot_id}, has(kTableScope));
    }
    if (!foreign && (id == option_id || id == optgroup_id) && !stack.empty() && stack.back().id == option_id)
      pop_to(stack.size() - 1);
    // Raw text is read as such only where this count is sure the parser
    // does so: not inside SVG or MathML, and (but for script) not inside a
    // select or a template, where the parser may ignore the start tag.
    const bool raw = (f & kRawText) != 0;
    const bool sure_raw = raw && !foreign && (mode_changers == 0 || id == script_id);
    const std::size_t weight = weight_of(names[id].text);
    // Past the bound an element holding raw text stays (its text is no
    // markup, so it nests nothing, and a script's text must not turn into
    // visible text); any other start tag is left out.
    const bool over = stack_weight + sticky + weight > kMaxDepth;
    if (over && !sure_raw) {
      bump(dropped, id, 1);
      continue;
    }
    out.append(tag);
    if (over) {
      // Counted nowhere: it ends at its end tag, found below.
    } else if (f & kFormatting) {
      ++sticky;
      bump(formatting, id, 1);
    } else {
      push(id, weight);
    }
    if (id == plaintext_id && !foreign && mode_changers == 0) {
      out.append(html.substr(i));
      break;
    }
    if (raw) {
      const std::size_t k = id == script_id && !foreign ? script_end(html, i) : raw_text_end(html, i, names[id].text);
      // A script's text goes nowhere, so it is made inert too: its end then
      // no longer hangs on the tokenizer's escapes.
      if (!sure_raw || id == script_id) append_inert(html.substr(i, k - i));
      else out.append(html.substr(i, k - i));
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

  // Each step either visits a node or closes a kept element. `depth` counts
  // the kept elements written around the node: the parser reopens formatting
  // elements after other end tags, nesting that no count of the input's
  // start tags foresees, so past kMaxDepth an element gives way to its
  // children here as well.
  struct Step {
    const GumboNode* node;
    const char* close;
    std::size_t depth;
  };
  std::vector<Step> todo{{doc->document, nullptr, 0}};
  auto push_children = [&](const GumboVector& children, std::size_t depth) {
    for (unsigned i = children.length; i-- > 0;)
      todo.push_back({static_cast<const GumboNode*>(children.data[i]), nullptr, depth});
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
      case GUMBO_NODE_DOCUMENT: push_children(node->v.document.children, step.depth); break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: escape_into(out, node->v.text.text, false); break;
      case GUMBO_NODE_ELEMENT: {
        const GumboElement& el = node->v.element;
        if (among(el.tag, kDropped)) break;
        const bool is_void = among(el.tag, kVoid);
        if (!among(el.tag, kKept) || el.tag_namespace != GUMBO_NAMESPACE_HTML ||
            (!is_void && step.depth >= kMaxDepth)) {
          push_children(el.children, step.depth);
          break;
        }
        open_tag(out, el);
        if (is_void) break;
        todo.push_back({nullptr, gumbo_normalized_tagname(el.tag), 0});
        push_children(el.children, step.depth + 1);
        break;
      }
      default: break;  // comments, templates
    }
  }
  return out;
}

}  // namespace brisel::commands
