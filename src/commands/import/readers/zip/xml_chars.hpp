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

// A qualified name at `p`: `p` past it, and where its one colon is (0:
// none). A name longer than `max_name` is left to libxml2.
inline XmlTok xml_qname(std::string_view w, std::size_t& p, std::size_t& colon, std::size_t max_name) {
  const std::size_t start = p, n = w.size();
  colon = 0;
  if (p >= n) return XmlTok::More;
  if (!xml_name_start(w[p])) return XmlTok::Anomaly;
  ++p;
  for (;;) {
    if (p >= n) return XmlTok::More;
    const char c = w[p];
    if (c == ':') {
      if (colon != 0 || p + 1 >= n) return colon != 0 ? XmlTok::Anomaly : XmlTok::More;
      if (!xml_name_start(w[p + 1])) return XmlTok::Anomaly;
      colon = p;
      p += 2;
    } else if (xml_name_char(c)) {
      ++p;
    } else {
      break;
    }
    if (p - start > max_name) return XmlTok::Anomaly;
  }
  return XmlTok::Done;
}

// A text run at `p`, up to the next markup or the end of `w`: `p` where it
// stops (Done), `blank` when it holds only blanks. Once a reference is met
// (only inside the root, `in_root`), the run's text so far is appended to
// `out` and `decoded` set; a run that stops at markup then has all of it
// there. A text cut off inside a character or a "]]>" is More, whatever
// follows.
inline XmlTok xml_text_run(std::string_view w, std::size_t& p, bool in_root, std::string& out, bool& blank,
                           bool& decoded) {
  const std::size_t n = w.size();
  const auto* u = reinterpret_cast<const unsigned char*>(w.data());
  blank = true;
  decoded = false;
  std::size_t plain_from = p;  // the bytes not yet copied, once decoding
  while (p < n) {
    const unsigned char c = u[p];
    if (c == '<') break;
    if (c >= 0x20 && c < 0x80 && c != '&' && c != ']') {
      if (c != ' ') blank = false;
      ++p;
      continue;
    }
    if (c == '\t' || c == '\n') {
      ++p;
      continue;
    }
    if (c == ']') {
      if (p + 2 >= n) return XmlTok::More;
      if (u[p + 1] == ']' && u[p + 2] == '>') return XmlTok::Anomaly;
      blank = false;
      ++p;
      continue;
    }
    if (c == '&') {
      if (!in_root) return XmlTok::Anomaly;
      decoded = true;
      out.append(w.substr(plain_from, p - plain_from));
      const std::size_t before = out.size();
      if (const XmlTok t = xml_reference(w, p, out); t != XmlTok::Done) return t;
      for (std::size_t i = before; i < out.size(); ++i) {
        if (!xml_space(out[i])) blank = false;
      }
      plain_from = p;
      continue;
    }
    const int len = xml_char_length(u + p, n - p);
    if (len <= 0) return len < 0 ? XmlTok::More : XmlTok::Anomaly;
    blank = false;
    p += static_cast<std::size_t>(len);
  }
  if (decoded && p < n) out.append(w.substr(plain_from, p - plain_from));
  return XmlTok::Done;
}

// An attribute of a start tag as written: its qualified name and its value
// in the input, or (`decoded`, when it holds a reference) in the caller's
// buffer of decoded values.
struct XmlRawAttr {
  std::uint32_t at, size, colon;  // the qualified name; colon 0: none
  std::uint32_t value_at, value_size;
  bool decoded;
};

// The attributes of a start tag from `i`, just past its name, to its end:
// `i` past the '>' or "/>" (`empty`), the attributes in `raw[0, count)`,
// decoded values appended to `out`.
inline XmlTok xml_tag_attrs(std::string_view w, std::size_t& i, XmlRawAttr* raw, std::size_t max_attrs,
                            std::size_t& count, std::string& out, bool& empty, std::size_t max_name) {
  const std::size_t n = w.size();
  const auto* u = reinterpret_cast<const unsigned char*>(w.data());
  count = 0;
  empty = false;
  for (;;) {
    const std::size_t before = i;
    while (i < n && xml_space(w[i])) ++i;
    if (i >= n) return XmlTok::More;
    if (w[i] == '>') {
      ++i;
      return XmlTok::Done;
    }
    if (w[i] == '/') {
      if (i + 1 >= n) return XmlTok::More;
      if (w[i + 1] != '>') return XmlTok::Anomaly;
      empty = true;
      i += 2;
      return XmlTok::Done;
    }
    if (i == before || count >= max_attrs) return XmlTok::Anomaly;
    XmlRawAttr& a = raw[count];
    a.at = static_cast<std::uint32_t>(i);
    a.decoded = false;
    std::size_t acolon = 0;
    if (const XmlTok t = xml_qname(w, i, acolon, max_name); t != XmlTok::Done) return t;
    a.size = static_cast<std::uint32_t>(i - a.at);
    a.colon = static_cast<std::uint32_t>(acolon);
    while (i < n && xml_space(w[i])) ++i;
    if (i >= n) return XmlTok::More;
    if (w[i] != '=') return XmlTok::Anomaly;
    ++i;
    while (i < n && xml_space(w[i])) ++i;
    if (i >= n) return XmlTok::More;
    const char quote = w[i];
    if (quote != '"' && quote != '\'') return XmlTok::Anomaly;
    ++i;
    const std::size_t value_at = i;
    const std::size_t out_at = out.size();
    std::size_t plain_from = i;
    for (;;) {
      if (i >= n) return XmlTok::More;
      const unsigned char c = u[i];
      if (c == static_cast<unsigned char>(quote)) break;
      if (c >= 0x20 && c < 0x80 && c != '<' && c != '&') {
        ++i;
      } else if (c == '&') {
        out.append(w.substr(plain_from, i - plain_from));
        a.decoded = true;
        if (const XmlTok t = xml_reference(w, i, out); t != XmlTok::Done) return t;
        plain_from = i;
      } else if (c >= 0x80) {
        const int len = xml_char_length(u + i, n - i);
        if (len <= 0) return len < 0 ? XmlTok::More : XmlTok::Anomaly;
        i += static_cast<std::size_t>(len);
      } else {
        // '<', and blanks libxml2 would normalise to spaces.
        return XmlTok::Anomaly;
      }
    }
    if (a.decoded) {
      out.append(w.substr(plain_from, i - plain_from));
      a.value_at = static_cast<std::uint32_t>(out_at);
      a.value_size = static_cast<std::uint32_t>(out.size() - out_at);
    } else {
      a.value_at = static_cast<std::uint32_t>(value_at);
      a.value_size = static_cast<std::uint32_t>(i - value_at);
    }
    ++i;
    ++count;
  }
}

// An end tag at `p` ("</"): its name in [p + 2, name_end) with its colon,
// `i` at its closing '>'.
inline XmlTok xml_end_tag(std::string_view w, std::size_t p, std::size_t& name_end, std::size_t& colon, std::size_t& i,
                          std::size_t max_name) {
  i = p + 2;
  if (const XmlTok t = xml_qname(w, i, colon, max_name); t != XmlTok::Done) return t;
  name_end = i;
  while (i < w.size() && xml_space(w[i])) ++i;
  if (i >= w.size()) return XmlTok::More;
  return w[i] == '>' ? XmlTok::Done : XmlTok::Anomaly;
}

// A comment at `p` ("<!--"): `i` at the "-->" that ends it.
inline XmlTok xml_comment(std::string_view w, std::size_t p, std::size_t& i) {
  const std::size_t n = w.size();
  const auto* u = reinterpret_cast<const unsigned char*>(w.data());
  i = p + 4;
  for (;;) {
    if (i + 2 >= n) return XmlTok::More;
    const unsigned char c = u[i];
    if (c == '-' && u[i + 1] == '-') return u[i + 2] == '>' ? XmlTok::Done : XmlTok::Anomaly;
    const int len = xml_char_length(u + i, n - i);
    if (len <= 0) return len < 0 ? XmlTok::More : XmlTok::Anomaly;
    i += static_cast<std::size_t>(len);
  }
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
