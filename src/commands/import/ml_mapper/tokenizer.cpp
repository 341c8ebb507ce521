/*
 * Cuts a text into words at white space in one pass over its code points and hashes each word into
 * an id, without a table or stored state.
 */
#include "commands/import/ml_mapper/tokenizer.hpp"

#include <string>

#include "brisel/core/unicode.hpp"

namespace brisel::imports::ml {

std::uint32_t word_token(std::string_view word) {
  const std::string lower = core::fold_text(word);
  std::uint32_t h = 0;
  for (const unsigned char b : lower) h = h * 31u + b;  // wraps modulo 2^32
  // For "ab" the hash is 97 * 31 + 98 = 3105, so the id is 4105.
  return h % 30000u + 1000u;
}

std::vector<std::uint32_t> token_ids(std::string_view text) {
  std::vector<std::uint32_t> ids{kStartToken};
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t cp = core::next_code_point(text, i);
    if (core::is_white_space(cp)) {
      if (in_word) ids.push_back(word_token(text.substr(word_start, at - word_start)));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  // A text that does not end in white space leaves its last word open.
  if (in_word) ids.push_back(word_token(text.substr(word_start)));
  ids.push_back(kEndToken);
  return ids;
}

}  // namespace brisel::imports::ml
