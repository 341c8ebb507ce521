#pragma once
// The strict reading of every JSON that enters from outside (the window's
// bridge, brisel-invoke, vault.json, vaults.json, lockout.json, the update
// manifest and answers, the language-model and RMM answers, files read
// back): the nesting limit, checked before anything copies, prints or walks
// a value, since those recurse once per level, and the parse that names a
// member given twice. The tracking parse is json/tracking.hpp, the checking
// reader of the structured imports json/sax.hpp.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace brisel {

inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr std::string_view kJsonTooDeep = "E_VALIDATION: JSON nested too deeply (more than 512 levels)";

// Whether the text nests arrays and objects more than `limit` levels deep
// (a scalar is 0 levels, [] 1, [[]] 2). Brackets inside strings do not
// count; the text need not be valid JSON (the parser judges that), and the
// scan stops at the first level too many.
bool json_text_too_deep(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The same for a value already built, walked without recursion.
template <class J>
bool json_value_too_deep(const J& value, std::size_t limit = kMaxJsonDepth) {
  std::vector<std::pair<const J*, std::size_t>> stack;
  if (value.is_structured()) stack.emplace_back(&value, 1);
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (depth > limit) return true;
    for (const auto& child : *v) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

// Parses `text` like Json::parse and also names the first member that one
// object gives twice: `duplicate` receives the keys leading to it from the
// outermost object, the repeated name last (arrays on the way add ""), or
// stays empty. The parsed value keeps only the last of the repeated members,
// so a repetition can be seen here only, while the text is read. Text that
// is not JSON throws nlohmann's parse_error, or answers a discarded value
// when `allow_exceptions` is false. Check the nesting first.
Json parse_json_noting_duplicate(std::string_view text, std::vector<std::string>& duplicate,
                                 bool allow_exceptions = true);

// Json::parse (or nlohmann::json::parse) of a text from outside, without
// exceptions and after the nesting check: a discarded value for a text that
// nests deeper than kMaxJsonDepth or is not JSON. `callback` as Json::parse's.
template <class J>
J parse_json_bounded(std::string_view text, typename J::parser_callback_t callback = nullptr) {
  if (json_text_too_deep(text)) return J(J::value_t::discarded);
  return J::parse(text.begin(), text.end(), std::move(callback), false);
}

}  // namespace brisel
