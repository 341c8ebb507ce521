#pragma once
// The plain subset of XML that workbook parts are written in, as the own
// tokenizers read it straight from their input: ASCII names, UTF-8 text,
// the five predefined entities and character references, an optional XML
// declaration of version 1.0 in UTF-8. What lies outside it is an anomaly
// the caller leaves to libxml2, whose checks and texts then decide.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brisel/core/unicode.hpp"

namespace brisel::imports::zip {

// A token read in full, cut off by the end of the input read so far, or
// outside the subset.
enum class XmlTok : std::uint8_t { Done, More, Anomaly };

inline bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool xml_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool xml_name_char(char c) { return xml_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The length of the UTF-8 character of an XML text at `p` (0: not one,
// -1: cut off by the input's end).
inline int xml_char_length(const unsigned char* p, std::size_t avail) {
  const unsigned c = p[0];
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n') ? 1 : 0;
  int n = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < static_cast<std::size_t>(n)) return -1;
  if (p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;  // U+FFFE, U+FFFF
  return n;
}

inline bool xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// A reference at `in[p]` ('&'): its text appended to `out`, `p` past it.
inline XmlTok xml_reference(std::string_view in, std::size_t& p, std::string& out) {
  const std::size_t n = in.size();
  std::size_t semi = p + 1;
  while (semi < n && semi - p <= 12 && in[semi] != ';') ++semi;
  if (semi >= n) return semi - p <= 12 ? XmlTok::More : XmlTok::Anomaly;
  if (in[semi] != ';') return XmlTok::Anomaly;
  const std::string_view ref = in.substr(p + 1, semi - p - 1);
  std::uint32_t cp = 0;
  if (ref == "amp") {
    cp = '&';
  } else if (ref == "lt") {
    cp = '<';
  } else if (ref == "gt") {
    cp = '>';
  } else if (ref == "quot") {
    cp = '"';
  } else if (ref == "apos") {
    cp = '\'';
  } else if (ref.size() >= 2 && ref[0] == '#') {
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return XmlTok::Anomaly;
    for (char c : digits) {
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return XmlTok::Anomaly;
      }
      cp = cp * (hex ? 16 : 10) + d;
    }
    if (!xml_char(cp)) return XmlTok::Anomaly;
  } else {
    return XmlTok::Anomaly;
  }
  core::append_utf8(out, static_cast<char32_t>(cp));
  p = semi + 1;
  return XmlTok::Done;
}

// The byte order mark and the XML declaration, when the input starts so:
// `p` past them. `input_end`: `in` is the whole input.
inline XmlTok xml_prolog(std::string_view in, bool input_end, std::size_t& p) {
  const std::size_t n = in.size();
  auto has = [&](std::size_t at, std::string_view s) { return in.substr(at).starts_with(s); };
  if (n < 6 && !input_end) return XmlTok::More;
  if (n >= 3 && has(0, "\xEF\xBB\xBF")) p = 3;
  if (p >= n || in[p] != '<') return XmlTok::Anomaly;
  if (n - p < 6) return input_end ? XmlTok::Anomaly : XmlTok::More;
  if (!has(p, "<?xml") || !xml_space(in[p + 5])) return XmlTok::Done;
  const std::size_t end = in.find("?>", p);
  if (end == std::string_view::npos) return n - p > 512 ? XmlTok::Anomaly : XmlTok::More;
  // version, then encoding and standalone, each optional after it.
  std::size_t i = p + 5;
  auto pseudo = [&](std::string_view name, std::string_view& value) {
    const std::size_t before = i;
    while (i < end && xml_space(in[i])) ++i;
    if (i == before || !has(i, name)) {
      i = before;
      return false;
    }
    std::size_t j = i + name.size();
    while (j < end && xml_space(in[j])) ++j;
    if (j >= end || in[j] != '=') return false;
    ++j;
    while (j < end && xml_space(in[j])) ++j;
    if (j >= end || (in[j] != '"' && in[j] != '\'')) return false;
    const std::size_t close = in.find(in[j], j + 1);
    if (close == std::string_view::npos || close >= end) return false;
    value = in.substr(j + 1, close - j - 1);
    i = close + 1;
    return true;
  };
  std::string_view version, encoding, standalone;
  if (!pseudo("version", version) || version != "1.0") return XmlTok::Anomaly;
  if (pseudo("encoding", encoding)) {
    if (encoding.size() != 5 || (encoding[0] | 0x20) != 'u' || (encoding[1] | 0x20) != 't' ||
        (encoding[2] | 0x20) != 'f' || encoding.substr(3) != "-8") {
      return XmlTok::Anomaly;
    }
  }
  if (pseudo("standalone", standalone) && standalone != "yes" && standalone != "no") return XmlTok::Anomaly;
  while (i < end && xml_space(in[i])) ++i;
  if (i != end) return XmlTok::Anomaly;
  p = end + 2;
  return XmlTok::Done;
}

}  // namespace brisel::imports::zip
