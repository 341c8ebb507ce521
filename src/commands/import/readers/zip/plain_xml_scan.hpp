#pragma once
// A part in the plain subset of XML (below) scanned straight from
// its bytes as they inflate, each node handed to a handler as it is read:
// no node is queued and no name copied. On such a part the scan hands on
// the nodes XmlStream (libxml2) gives, in its order, with their names,
// depths, attributes and texts; anything outside the subset (and anything
// malformed) ends the scan as an anomaly, and the caller reads the part
// again through XmlStream, whose checks and texts then decide. The input is
// read in the steps XmlStream reads it in, so an entry that fails fails at
// the same byte.
//
// The handler answers each call with false to end the scan:
//   bool element(std::string_view local, std::span<const PlainAttr> attrs, bool empty, int depth);
//   bool end_element(std::string_view local, int depth);
//   bool text(std::string_view value, bool blank, int depth);
//   void node_end(std::uint64_t end);    // where the next node ends in the input, before it is handed on
//   bool known_good(std::uint64_t upto); // the input is in the subset up to `upto`
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/unicode.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace brisel::imports::zip {

// The plain subset of XML that workbook parts are written in, as the scan
// reads it: ASCII names, UTF-8 text, the five predefined entities and
// character references, an optional XML declaration of version 1.0 in
// UTF-8. What lies outside it is an anomaly the caller leaves to libxml2.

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

struct PlainAttr {
  std::string_view local;  // without its prefix
  std::string_view value;  // references decoded
  bool prefixed = false;   // in a namespace: an attribute without a prefix is in none
};

class PlainXmlScan {
 public:
  PlainXmlScan() = default;
  PlainXmlScan(const PlainXmlScan&) = delete;
  PlainXmlScan& operator=(const PlainXmlScan&) = delete;
  ~PlainXmlScan() = default;
  enum class End : std::uint8_t { Complete, Anomaly, Stopped };

  template <class H>
  End run(EntryStream& entry, H& h);

  // How far into the input a node is still awaited when the one before it
  // may be taken as given: libxml2, fed 512 bytes at a time, gives a node
  // once the one after it is parsed, so past the next node's end by this
  // much, a fault libxml2 would meet before giving the node lies beyond
  // what is known good.
  static constexpr std::uint64_t kMargin = 2048;
  static constexpr std::size_t kChunk = 64 << 10;  // XmlStream's read step

 private:
  using Tok = XmlTok;
  // A token longer than this is left to the node stream.
  static constexpr std::size_t kMaxToken = std::size_t{1} << 20;
  static constexpr std::size_t kMaxDepth = 200;
  static constexpr std::size_t kMaxName = 1000;
  static constexpr std::size_t kMaxAttrs = 256;
  // Namespace declarations past these bytes (counted without folding
  // repeats) are left to the node stream.
  static constexpr std::size_t kMaxDeclared = 32 << 10;

  struct Open {
    std::uint32_t qname_at, qname_size;  // in the stack's names
    std::uint32_t local_at;              // the local name's start in the qualified one
    std::uint32_t scope_mark;            // `scope_` before the element's declarations
  };
  using RawAttr = XmlRawAttr;  // a decoded value in `scratch_`

  std::string_view win() const { return {buf_.get(), len_}; }
  // Two names alike; a short one compared in place, without a call.
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }
  void close_scope(std::size_t mark) {
    if (scope_.size() > mark) scope_.resize(mark);
  }
  bool read_more(EntryStream& entry);
  bool bound(std::string_view prefix) const {
    for (std::size_t i = scope_.size(); i-- > 0;) {
      if (scope_[i] == prefix) return true;
    }
    return false;
  }
  template <class H>
  Tok text(std::size_t& p, H& h, bool& go);
  template <class H>
  Tok start_tag(std::size_t& p, H& h, bool& go);
  template <class H>
  Tok end_tag(std::size_t& p, H& h, bool& go);
  template <class H>
  Tok comment(std::size_t& p, H& h);

  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, len_ = 0;
  std::uint64_t base_ = 0;  // the input offset of the window's first byte
  bool input_end_ = false;
  bool root_closed_ = false;
  std::size_t declared_ = 0;
  // The open elements and their qualified names one after the other, in
  // blocks of the most they may hold: opening or closing an element stores
  // a few words, never a container's growth or a call.
  class OpenStack {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const Open& back() const { return open_[size_ - 1]; }
    std::string_view name(const Open& o) const { return {names_.get() + o.qname_at, o.qname_size}; }
    // `n` at most kMaxName, below kMaxDepth elements open.
    void push(const char* name, std::size_t n, std::size_t local_at, std::size_t scope_mark) {
      Open& o = open_[size_++];
      o.qname_at = static_cast<std::uint32_t>(names_size_);
      o.qname_size = static_cast<std::uint32_t>(n);
      o.local_at = static_cast<std::uint32_t>(local_at);
      o.scope_mark = static_cast<std::uint32_t>(scope_mark);
      char* to = names_.get() + names_size_;
      for (std::size_t k = 0; k < n; ++k) to[k] = name[k];
      names_size_ += n;
    }
    void pop() { names_size_ = open_[--size_].qname_at; }
    void clear() { size_ = names_size_ = 0; }

   private:
    std::unique_ptr<Open[]> open_{new Open[kMaxDepth]};
    std::unique_ptr<char[]> names_{new char[kMaxDepth * kMaxName]};
    std::size_t size_ = 0, names_size_ = 0;
  };
  OpenStack stack_;
  std::vector<std::string> scope_;  // the prefixes in scope (the default one as "")
  // The tag being read: its attributes as written, then as handed on.
  std::unique_ptr<RawAttr[]> raw_{new RawAttr[kMaxAttrs]};
  std::unique_ptr<PlainAttr[]> attrs_{new PlainAttr[kMaxAttrs]};
  std::string scratch_;
};

inline bool PlainXmlScan::read_more(EntryStream& entry) {
  if (len_ > kMaxToken) return false;
  if (cap_ - len_ < kChunk) {
    const std::size_t cap = std::max<std::size_t>(cap_ * 2, len_ + kChunk);
    std::unique_ptr<char[]> grown(new char[cap]);
    std::copy_n(buf_.get(), len_, grown.get());
    buf_ = std::move(grown);
    cap_ = cap;
  }
  auto r = entry.read(buf_.get() + len_, kChunk);
  if (!r) return false;  // the node stream meets the failure where libxml2 would
  len_ += *r;
  if (*r == 0) input_end_ = true;
  return true;
}

template <class H>
PlainXmlScan::Tok PlainXmlScan::text(std::size_t& p, H& h, bool& go) {
  const std::size_t start = p;
  bool blank = true, decoded = false;
  scratch_.clear();
  if (const Tok t = xml_text_run(win(), p, !stack_.empty(), scratch_, blank, decoded); t != Tok::Done) return t;
  if (p >= len_) {
    if (input_end_ && stack_.empty()) return blank ? Tok::Done : Tok::Anomaly;
    return Tok::More;
  }
  // Outside the root only blanks, which are no nodes.
  if (stack_.empty()) return blank ? Tok::Done : Tok::Anomaly;
  const std::string_view value = decoded ? std::string_view(scratch_) : win().substr(start, p - start);
  // As the node stream counts a text's end: one past the markup after it.
  h.node_end(base_ + p + 1);
  go = h.text(value, blank, static_cast<int>(stack_.size()));
  return Tok::Done;
}

template <class H>
PlainXmlScan::Tok PlainXmlScan::start_tag(std::size_t& p, H& h, bool& go) {
  const char* w = buf_.get();
  std::size_t i = p + 1, colon = 0;
  if (const Tok t = xml_qname(win(), i, colon, kMaxName); t != Tok::Done) return t;
  const std::size_t name_end = i;
  std::size_t raw_count = 0;
  scratch_.clear();
  bool empty = false;
  if (const Tok t = xml_tag_attrs(win(), i, raw_.get(), kMaxAttrs, raw_count, scratch_, empty, kMaxName);
      t != Tok::Done) {
    return t;
  }
  if (root_closed_ || stack_.size() >= kMaxDepth) return Tok::Anomaly;

  // The element's namespace declarations, then its name and attributes
  // resolved in their scope; an attribute written twice, or two in one
  // namespace by their local name, is left to the node stream.
  const auto mark = static_cast<std::uint32_t>(scope_.size());
  auto undo = [&] {
    close_scope(mark);
    return Tok::Anomaly;
  };
  auto qname_of = [&](const RawAttr& a) { return win().substr(a.at, a.size); };
  auto prefix_of = [&](const RawAttr& a) { return win().substr(a.at, a.colon - a.at); };
  auto local_of = [&](const RawAttr& a) { return win().substr(a.colon + 1, a.at + a.size - a.colon - 1); };
  auto value_of = [&](const RawAttr& a) {
    return a.decoded ? std::string_view(scratch_).substr(a.value_at, a.value_size)
                     : win().substr(a.value_at, a.value_size);
  };
  for (std::size_t k = 0; k < raw_count; ++k) {
    const RawAttr& a = raw_[k];
    const std::string_view q = qname_of(a);
    for (std::size_t j = 0; j < k; ++j) {
      const RawAttr& o = raw_[j];
      if (same(qname_of(o), q) || (a.colon != 0 && o.colon != 0 && same(local_of(o), local_of(a)))) return undo();
    }
    const bool is_default = q.size() == 5 && q == "xmlns";
    if (!is_default && !(a.colon != 0 && prefix_of(a) == "xmlns")) continue;
    const std::string_view prefix = is_default ? std::string_view() : local_of(a);
    const std::string_view uri = value_of(a);
    if (a.decoded || prefix == "xml" || prefix == "xmlns" || (!is_default && uri.empty()) ||
        uri == "http://www.w3.org/XML/1998/namespace" || uri == "http://www.w3.org/2000/xmlns/") {
      return undo();
    }
    declared_ += prefix.size() + uri.size();
    if (declared_ > kMaxDeclared) return undo();
    scope_.emplace_back(prefix);
  }
  std::string_view local;
  if (colon != 0) {
    const std::string_view prefix = win().substr(p + 1, colon - p - 1);
    if (prefix == "xml" || !bound(prefix)) return undo();
    local = win().substr(colon + 1, name_end - colon - 1);
  } else {
    local = win().substr(p + 1, name_end - p - 1);
  }
  std::size_t count = 0;
  for (std::size_t k = 0; k < raw_count; ++k) {
    const RawAttr& a = raw_[k];
    PlainAttr& out = attrs_[count];
    if (a.colon == 0) {
      if (a.size == 5 && qname_of(a) == "xmlns") continue;
      out.local = qname_of(a);
      out.value = value_of(a);
      out.prefixed = false;
      ++count;
      continue;
    }
    const std::string_view prefix = prefix_of(a);
    if (prefix == "xmlns") continue;
    if (prefix != "xml" && !bound(prefix)) return undo();
    out.local = local_of(a);
    out.value = value_of(a);
    out.prefixed = true;
    ++count;
  }
  const int depth = static_cast<int>(stack_.size());
  if (empty) {
    close_scope(mark);
    if (stack_.empty()) root_closed_ = true;
  } else {
    stack_.push(w + p + 1, name_end - p - 1, colon != 0 ? colon - p : 0, mark);
  }
  h.node_end(base_ + i);
  go = h.element(local, std::span<const PlainAttr>(attrs_.get(), count), empty, depth);
  p = i;
  return Tok::Done;
}

template <class H>
PlainXmlScan::Tok PlainXmlScan::end_tag(std::size_t& p, H& h, bool& go) {
  std::size_t i = 0, colon = 0, name_end = 0;
  if (stack_.empty()) {
    if (const Tok t = xml_end_tag(win(), p, name_end, colon, i, kMaxName); t != Tok::Done) return t;
    return Tok::Anomaly;
  }
  const Open top = stack_.back();
  const std::string_view open_name = stack_.name(top);
  if (p + 2 + open_name.size() < len_ && buf_[p + 2 + open_name.size()] == '>' &&
      same(std::string_view(buf_.get() + p + 2, open_name.size()), open_name)) {
    // The open element's name and '>' at once, as most end tags are
    // written: the name read already when the element opened.
    name_end = i = p + 2 + open_name.size();
    colon = top.local_at != 0 ? p + 1 + top.local_at : 0;
  } else {
    if (const Tok t = xml_end_tag(win(), p, name_end, colon, i, kMaxName); t != Tok::Done) return t;
    if (!same(open_name, win().substr(p + 2, name_end - p - 2))) return Tok::Anomaly;
  }
  const std::string_view written = win().substr(p + 2, name_end - p - 2);
  const std::string_view local = colon != 0 ? win().substr(colon + 1, name_end - colon - 1) : written;
  stack_.pop();
  close_scope(top.scope_mark);
  if (stack_.empty()) root_closed_ = true;
  h.node_end(base_ + i + 1);
  go = h.end_element(local, static_cast<int>(stack_.size()));
  p = i + 1;
  return Tok::Done;
}

template <class H>
PlainXmlScan::Tok PlainXmlScan::comment(std::size_t& p, H& h) {
  std::size_t i = 0;
  if (const Tok t = xml_comment(win(), p, i); t != Tok::Done) return t;
  h.node_end(base_ + i + 3);
  p = i + 3;
  return Tok::Done;
}

template <class H>
PlainXmlScan::End PlainXmlScan::run(EntryStream& entry, H& h) {
  if (!buf_) {
    cap_ = 2 * kChunk;
    buf_.reset(new char[cap_]);
  }
  len_ = 0;
  base_ = 0;
  input_end_ = root_closed_ = false;
  declared_ = 0;
  stack_.clear();
  scope_.clear();
  std::size_t pos = 0;
  bool prolog_done = false;
  for (;;) {
    Tok t = Tok::Done;
    if (!prolog_done) {
      std::size_t p = 0;
      t = xml_prolog(win(), input_end_, p);
      if (t == Tok::Done) {
        pos = p;
        prolog_done = true;
      }
    }
    bool go = true;
    while (t == Tok::Done && pos < len_) {
      std::size_t p = pos;
      const char* w = buf_.get();
      if (w[p] != '<') {
        t = text(p, h, go);
      } else if (p + 1 >= len_) {
        t = Tok::More;
      } else if (w[p + 1] == '/') {
        t = end_tag(p, h, go);
      } else if (w[p + 1] == '!') {
        if (p + 4 > len_) {
          t = Tok::More;
        } else if (win().substr(p, 4) == "<!--") {
          t = comment(p, h);
        } else {
          t = Tok::Anomaly;
        }
      } else if (xml_name_start(w[p + 1])) {
        t = start_tag(p, h, go);
      } else {
        t = Tok::Anomaly;
      }
      if (t == Tok::Done) pos = p;
      if (!go) return End::Stopped;
    }
    if (t == Tok::Anomaly) return End::Anomaly;
    if (pos >= len_ && input_end_) {
      if (!root_closed_) return End::Anomaly;
      // The whole input known good: every node may be handed on.
      return h.known_good(UINT64_MAX) ? End::Complete : End::Stopped;
    }
    if (t == Tok::More && input_end_) return End::Anomaly;
    if (!h.known_good(base_ + pos)) return End::Stopped;
    // The window slides past what is scanned; the token cut off moves to
    // its front.
    std::copy(buf_.get() + pos, buf_.get() + len_, buf_.get());
    base_ += pos;
    len_ -= pos;
    pos = 0;
    if (!read_more(entry)) return End::Anomaly;
  }
}

}  // namespace brisel::imports::zip
