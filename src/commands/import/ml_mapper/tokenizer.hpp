#pragma once
// Token ids of a text for the sentence-embedding model. The model's own
// vocabulary is not used: each word becomes a fixed hash, so any model that
// takes ids from 101 to 30999 serves.
//
//   101, then per word (split at White_Space, lower-cased by the full Unicode
//   mapping): h = h * 31 + byte over the word's UTF-8 bytes, modulo 2^32;
//   id = h % 30000 + 1000; then 102.
#include <cstdint>
#include <string_view>
#include <vector>

namespace brisel::imports::ml {

inline constexpr std::uint32_t kStartToken = 101;
inline constexpr std::uint32_t kEndToken = 102;

// The id of one word as written (lower-cased here).
std::uint32_t word_token(std::string_view word);
// The whole sequence: 101, one id per word, 102. No length limit.
std::vector<std::uint32_t> token_ids(std::string_view text);

}  // namespace brisel::imports::ml
