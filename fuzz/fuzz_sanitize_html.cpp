// The HTML sanitiser on arbitrary bytes (a mail's HTML part is UTF-8 after
// decoding, but the parser takes any bytes). The output is checked as well:
// only kept elements and attributes, links and images only to http(s) (and
// mailto for links), and a bounded nesting depth. The output quotes every
// attribute value and escapes "<" everywhere else, so a plain scan reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "commands/mail/mail.hpp"

namespace {

bool among(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool kept_element(std::string_view n) {
  return among(n,
               {"a",   "abbr",  "b",  "blockquote", "br",   "caption",    "cite",   "code", "col",  "colgroup", "dd",
                "del", "div",   "dl", "dt",         "em",   "figcaption", "figure", "h1",   "h2",   "h3",       "h4",
                "h5",  "h6",    "hr", "i",          "img",  "ins",        "kbd",    "li",   "mark", "ol",       "p",
                "pre", "q",     "s",  "small",      "span", "strike",     "strong", "sub",  "sup",  "table",    "tbody",
                "td",  "tfoot", "th", "thead",      "tr",   "u",          "ul"});
}

bool kept_attribute(std::string_view n) {
  return among(n, {"title", "lang", "dir", "href", "src", "alt", "width", "height", "colspan", "rowspan", "start",
                   "type", "span", "rel", "target"});
}

bool safe_url(std::string_view v, bool link) {
  std::string lower(v.substr(0, 8));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return lower.starts_with("http:") || lower.starts_with("https:") || (link && lower.starts_with("mailto:"));
}

void check(std::string_view out) {
  std::size_t depth = 0;
  for (std::size_t i = out.find('<'); i != std::string_view::npos; i = out.find('<', i + 1)) {
    const bool end = i + 1 < out.size() && out[i + 1] == '/';
    std::size_t j = i + (end ? 2 : 1);
    const std::size_t name_at = j;
    while (j < out.size() && out[j] != ' ' && out[j] != '>') ++j;
    const std::string_view name = out.substr(name_at, j - name_at);
    if (!kept_element(name)) std::abort();
    while (j < out.size() && out[j] == ' ') {
      const std::size_t eq = out.find("=\"", j);
      const std::size_t close = eq == std::string_view::npos ? eq : out.find('"', eq + 2);
      if (close == std::string_view::npos) std::abort();
      const std::string_view attr = out.substr(j + 1, eq - j - 1);
      const std::string_view value = out.substr(eq + 2, close - eq - 2);
      if (end || !kept_attribute(attr)) std::abort();
      if ((attr == "href" || attr == "src") && !safe_url(value, attr == "href")) std::abort();
      j = close + 1;
    }
    if (j >= out.size() || out[j] != '>') std::abort();
    if (end) {
      if (depth == 0) std::abort();
      --depth;
    } else if (!among(name, {"br", "col", "hr", "img"}) && ++depth > 600) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(brisel::commands::sanitize_html(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
