#pragma once
// Text tests shared by the readers and the classifiers: Unicode trimming and
// lower-casing (no other folding), byte-exact substring tests, and the
// floating-point grammar (digits with optional sign, point and exponent, or
// inf, infinity and nan in any case).
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/unicode.hpp"

namespace brisel::imports {

inline std::string_view trim(std::string_view s) {
  // Most texts begin and end with a visible ASCII character: nothing to trim
  // and no code point to decode.
  auto visible = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
  if (s.empty() || (visible(s.front()) && visible(s.back()))) return s;
  return core::trim_white_space(s);
}
inline std::string lower(std::string_view s) { return core::fold_text(s); }
inline bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
inline bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (contains(hay, n)) return true;
  }
  return false;
}
inline bool equals_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// A fixed list of keywords searched in one pass over a text: the keywords
// are grouped by their first byte. For the per-value tests of large sheets.
class KeywordSet {
 public:
  KeywordSet(std::initializer_list<std::string_view> words);
  // Whether any keyword occurs in `text` (byte-exact).
  bool found_in(std::string_view text) const;

 private:
  std::vector<std::string_view> by_first_[256];
};

// The value of a text in the floating-point grammar, or nothing.
std::optional<double> parse_float(std::string_view s);
inline bool reads_as_float(std::string_view s) { return parse_float(s).has_value(); }

// Pieces separated by runs of Unicode white space (no empty pieces).
std::vector<std::string_view> split_white_space(std::string_view s);
// The words joined by single spaces.
std::string collapse_white_space(std::string_view s);

// ASCII digits only, at least one.
bool all_ascii_digits(std::string_view s);

}  // namespace brisel::imports
