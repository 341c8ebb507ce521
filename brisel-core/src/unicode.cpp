/*
 * Decodes, encodes, lower-cases and classifies UTF-8 text, answering ASCII directly and asking ICU
 * for the rest. One strict decoder underlies iteration, counting, trimming and repair, so they
 * agree on where a character ends and treat an ill-formed sequence as a single U+FFFD. Lowering
 * comes in two forms, whole strings with context and single characters without, both through one
 * shared case map that is opened on first use.
 */
#include "brisel/core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <memory>

namespace brisel::core {

namespace {

// One code point; `valid` false for an invalid sequence (then U+FFFD).
char32_t decode_one(std::string_view s, std::size_t& i, bool& valid) {
  // Requires i < s.size(). Every path moves i on by at least one byte, so loops over a text end.
  valid = true;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need = 0;
  // The range allowed for the second byte. Narrowing it rejects overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte or an impossible lead (C0, C1, F5 and up) is consumed alone.
    ++i;
    valid = false;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  int got = 0;
  while (got < need && j < s.size()) {
    const auto b = static_cast<unsigned char>(s[j]);
    const bool ok = got == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    // The offending byte is not consumed, since it may start the next character: E2 82 41 decodes
    // to one U+FFFD and then 'A'.
    if (!ok) break;
    cp = (cp << 6) | (b & 0x3F);
    ++j;
    ++got;
  }
  i = j;
  valid = got == need;
  return valid ? cp : 0xFFFD;
}

}  // namespace

// Drops the validity flag, so a genuine U+FFFD in the text looks the same as a broken sequence.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  bool valid = true;
  return decode_one(s, i, valid);
}

// Does not check cp: surrogates and values above U+10FFFF would be written as ill-formed bytes.
// U+00E4 becomes C3 A4.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::string& out, std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra increment skips the
      // low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
}

// Valid sequences are copied byte for byte. The result can outgrow the input, as one bad byte
// turns into three.
std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    bool valid = true;
    decode_one(bytes, i, valid);
    if (valid) {
      out.append(bytes.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

// Each ill-formed sequence counts as one character, matching what next_code_point hands out.
std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale's case map: language-neutral full mappings with the
// Final_Sigma context. Opened once; read-only afterwards, so threads share it.
const UCaseMap* root_case_map() {
  // A function-local static: the first caller opens the map and concurrent callers wait for it.
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
  }();
  return map.get();
}

}  // namespace

// Queries and record values both go through here, which is what makes them comparable by bytes.
// Ill-formed input is repaired before ICU sees it; if lowering fails, the repaired text comes back
// with its case unchanged.
std::string fold_text(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::string valid = utf8_replace_invalid(utf8);
  const UCaseMap* map = root_case_map();
  // Lowering can lengthen text: U+0130, two bytes, becomes 'i' plus a combining dot, three bytes.
  // The spare room usually avoids a second attempt.
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                           static_cast<int32_t>(valid.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length in n, so the second attempt fits.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return valid;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return valid;
}

// Lowers without neighbours, so a capital sigma gives the ordinary small one even at a word's end,
// where fold_text gives the final form.
void append_lower_char(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    return;
  }
  // U+0080 to U+00BF holds no capital letters, so ICU is not asked.
  if (cp < 0xC0) {
    append_utf8(out, cp);
    return;
  }
  std::string one;
  append_utf8(one, cp);
  // A full mapping yields at most three characters (12 bytes).
  char buf[16];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = ucasemap_utf8ToLower(root_case_map(), buf, static_cast<int32_t>(sizeof buf), one.data(),
                                         static_cast<int32_t>(one.size()), &err);
  // On failure the character is kept as it was, so none goes missing from the output.
  if (U_FAILURE(err) || n < 0 || n > static_cast<int32_t>(sizeof buf)) {
    out += one;
    return;
  }
  out.append(buf, static_cast<std::size_t>(n));
}

bool is_white_space(char32_t cp) {
  // Tab to carriage return and space are the only ASCII characters with the White_Space property,
  // so both branches follow one definition.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

// Wider than decimal digits: fractions such as U+00BD and Roman numerals such as U+2167 count too.
bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const auto gc = u_charType(static_cast<UChar32>(cp));
  return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

// Titlecase letters such as U+01C5 are neither upper nor lower case by these properties.
bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

// Returns a view into s, so the caller's text must outlive it; text of nothing but white space
// gives an empty view.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  // From the end, one code point at a time: step back over continuation
  // bytes to the lead byte and decode from there. White space is always a
  // valid sequence, so this agrees with decoding from the front.
  std::size_t end = s.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    bool valid = true;
    const char32_t cp = decode_one(s, i, valid);
    // i != end means the sequence stopped before the last byte, which is then a stray and not
    // white space, so trimming ends there.
    if (!valid || i != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace brisel::core
