#pragma once
// Unicode text helpers shared by the search and the import: the fold used for
// case-insensitive matching (full lower-case mappings of UnicodeData and
// SpecialCasing, Final_Sigma included), the character properties the import
// classifiers test, and trimming by the White_Space property.
#include <cstddef>
#include <string>
#include <string_view>

namespace brisel::core {

// UTF-8 with every maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

// Lower-cases by Default Case Conversion toLowercase: one character may become
// several, and U+03A3 becomes U+03C2 under the Final_Sigma condition (U+03C3
// otherwise). Invalid UTF-8 is replaced by U+FFFD first.
std::string fold_text(std::string_view utf8);

// Appends the lower-case mapping of one character taken alone (no context,
// so U+03A3 always becomes U+03C3): A-Z to a-z, nothing else below U+00C0
// changes, from U+00C0 on the full mapping (one to three characters).
void append_lower_char(std::string& out, char32_t cp);

// Decodes the code point at `i` of valid-or-not UTF-8 and advances `i`; an
// invalid sequence yields U+FFFD and skips its maximal invalid subsequence.
char32_t next_code_point(std::string_view utf8, std::size_t& i);
// Number of code points (an invalid sequence counts as one).
std::size_t code_point_count(std::string_view utf8);
void append_utf8(std::string& out, char32_t cp);
// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
void append_utf16(std::string& out, std::u16string_view units);

// Unicode properties: White_Space, Alphabetic, Numeric (general categories
// Nd, Nl, No), Uppercase, Lowercase.
bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
inline bool is_letter_or_digit(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }
bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);

// Without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace brisel::core
