// The query language of the global search.
#include <array>
#include <utility>

#include "brisel/core/search.hpp"
#include "brisel/core/unicode.hpp"

namespace brisel::core {
namespace {

// Keys are compared with folded tokens, so they must be lower case and include the '#'. The array
// size has to grow with each new entry.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kAliases{{
    {"#pw", "credential"},      {"#zugang", "credential"},  {"#zug\u00e4nge", "credential"},
    {"#credential", "credential"},
    {"#kb", "kb"},              {"#wissen", "kb"},          {"#artikel", "kb"},
    {"#doc", "document"},       {"#doku", "document"},      {"#document", "document"},
    {"#dokument", "document"},
    {"#tech", "infrastructure"}, {"#infra", "infrastructure"}, {"#server", "infrastructure"},
    {"#domain", "infrastructure"}, {"#ger\u00e4t", "infrastructure"},
    {"#kunde", "tenant"},       {"#tenant", "tenant"},      {"#mandant", "tenant"},
    {"#lizenz", "license"},     {"#license", "license"},
    {"#vertrag", "contract"},   {"#contract", "contract"},
    {"#ticket", "ticket"},      {"#tickets", "ticket"},
}};

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[len] is the first byte dropped; while it is a continuation byte the cut would split a
  // character. Example: "abä" is four bytes, and a limit of 3 gives "ab".
  std::size_t len = max;
  while (len > 0 && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) --len;
  return s.substr(0, len);
}

}  // namespace

// Expects a folded token with its '#'. The view returned points into the static table and stays
// valid.
std::optional<std::string_view> section_of_alias(std::string_view token) {
  for (const auto& [alias, kind] : kAliases) {
    if (alias == token) return kind;
  }
  return std::nullopt;
}

// Tokens are folded one by one and sorted into filters and terms: "@Acme #pw Mail" gives the
// tenant filter "acme", the section "credential" and the term "mail". Trimming comes before the
// byte limit, so outer white space does not use it up.
SearchQuery parse_search_query(std::string_view query) {
  SearchQuery q;
  const std::string_view text = cut_at_boundary(trim_white_space(query), kSearchQueryMaxBytes);
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip white space, then take the run up to the next white space.
    std::size_t start = i;
    std::size_t next = i;
    if (is_white_space(next_code_point(text, next))) {
      i = next;
      continue;
    }
    std::size_t end = next;
    while (end < text.size()) {
      std::size_t after = end;
      if (is_white_space(next_code_point(text, after))) break;
      end = after;
    }
    i = end;
    std::string token = fold_text(text.substr(start, end - start));
    if (token.starts_with('@')) {
      // A lone '@' is dropped; of several tenant filters the last one wins.
      if (token.size() > 1) q.tenant_filter = token.substr(1);
    } else if (auto kind = token.starts_with('#') ? section_of_alias(token) : std::nullopt) {
      // Reached only for a known alias. An unknown one such as "#foo" falls through and becomes an
      // ordinary term, '#' included.
      q.only_section = std::string(*kind);
    } else if (token == "!expired" || token == "!abgelaufen") {
      q.expired_only = true;
    } else if (q.terms.size() < kSearchMaxTerms) {
      // Terms beyond the limit are dropped silently, while filters after them still take effect.
      q.terms.push_back(std::move(token));
    }
  }
  return q;
}

// Escapes the LIKE wildcards so they match literally: "50%_" becomes "%50\%\_%". The statement
// using the pattern must treat backslash as the escape character.
std::string like_contains_pattern(std::string_view term) {
  std::string out = "%";
  out.reserve(term.size() + 2);
  for (char c : term) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace brisel::core
