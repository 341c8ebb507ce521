/*
 * Measures bracket nesting in one forward pass with a counter instead of recursion, so deep text
 * uses no extra stack.
 */
#include "json_depth.hpp"

namespace brisel {

bool json_text_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With limit 2, "[[[" returns at the third bracket.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // The count is unsigned, so a stray closer at zero would wrap it.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace brisel
