#pragma once
// A part in the plain subset of XML (xml_chars.hpp) scanned straight from
// its bytes as they inflate, each node handed to a handler as it is read:
// no node is queued and no name copied. The scan takes what XmlStream's own
// tokenizer takes and hands on the nodes that stream gives, in its order,
// with their names, depths, attributes and texts; whatever that tokenizer
// would leave to libxml2 (and anything malformed) ends the scan as an
// anomaly, and the caller reads the part again through XmlStream. The
// input is read in the steps XmlStream reads it in, so an entry that fails
// fails at the same byte.
//
// The handler answers each call with false to end the scan:
//   bool element(std::string_view local, std::span<const PlainAttr> attrs, bool empty, int depth);
//   bool end_element(std::string_view local, int depth);
//   bool text(std::string_view value, bool blank, int depth);
//   void node_end(std::uint64_t end);    // where the next node ends in the input, before it is handed on
//   bool known_good(std::uint64_t upto); // the input is in the subset up to `upto`
// and may take an element that holds one element of plain text and nothing
// else, all five of its nodes at once (see PlainLeaf):
//   bool leaf(const PlainLeaf& leaf);
// and, where the scan stands between nodes at a start tag, the elements
// from there on itself, reading the input on through a RunInput and
// handing back where the scan goes on (see RunInput):
//   bool takes_run(std::string_view ahead, std::uint64_t at, int depth);  // whether it would now
//   bool run(RunInput& input);                    // false to end the scan
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/core/wipe.hpp"
#include "commands/import/readers/zip/xml_chars.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace brisel::imports::zip {

struct PlainAttr {
  std::string_view local;  // without its prefix
  std::string_view value;  // references decoded
  bool prefixed = false;   // in a namespace: an attribute without a prefix is in none
};

// An element holding one child element without attributes, which holds a
// text of printable ASCII without references and nothing else, written
// `<name attrs><child>text</child></name>` without a blank inside its tags:
// the five nodes the scan would hand on one by one, with where each ends
// in the input (as node_end would be told before it).
struct PlainLeaf {
  std::string_view name;
  std::span<const PlainAttr> attrs;
  std::string_view child;
  std::string_view text;
  bool blank;             // the text only spaces
  int depth;              // the element's; the child's is one more, the text's two
  std::uint64_t ends[5];  // the start tag, the child's, the text, the child's end, the end
};

// A leaf handed on node by node, as the scan hands on any other element.
template <class H>
bool hand_on_leaf(H& h, const PlainLeaf& l) {
  h.node_end(l.ends[0]);
  if (!h.element(l.name, l.attrs, false, l.depth)) return false;
  h.node_end(l.ends[1]);
  if (!h.element(l.child, {}, false, l.depth + 1)) return false;
  h.node_end(l.ends[2]);
  if (!h.text(l.text, l.blank, l.depth + 2)) return false;
  h.node_end(l.ends[3]);
  if (!h.end_element(l.child, l.depth + 1)) return false;
  h.node_end(l.ends[4]);
  return h.end_element(l.name, l.depth);
}

// The attributes of a start tag in the plain form from `i`, just past its
// name, up to and with the tag's end: each written ` name="value"`,
// without a colon, a blank around '=' or a reference, its value printable
// ASCII, at most `max` of them and none twice, the whole tag before `n`.
// False when the tag is not so (`i` then anywhere).
inline bool plain_tag_attrs(const char* w, std::size_t n, std::size_t& i, PlainAttr* attrs, std::size_t max,
                            std::size_t max_name, std::size_t& count, bool& empty) {
  count = 0;
  empty = false;
  for (;;) {
    const std::size_t before = i;
    while (i < n && xml_space(w[i])) ++i;
    if (i >= n) return false;
    if (w[i] == '>') {
      ++i;
      return true;
    }
    if (w[i] == '/') {
      if (i + 1 >= n || w[i + 1] != '>') return false;
      empty = true;
      i += 2;
      return true;
    }
    if (i == before || count >= max || !xml_name_start(w[i])) return false;
    const std::size_t at = i++;
    while (i < n && xml_name_char(w[i])) ++i;
    // A colon, a blank around '=' or the tag's end beyond the window.
    if (i + 1 >= n || w[i] != '=') return false;
    const std::string_view name(w + at, i - at);
    if (name.size() > max_name || (name.size() == 5 && name == "xmlns")) return false;
    const char quote = w[i + 1];
    if (quote != '"' && quote != '\'') return false;
    i += 2;
    const std::size_t value_at = i;
    for (; i < n && w[i] != quote; ++i) {
      const auto c = static_cast<unsigned char>(w[i]);
      if (c < 0x20 || c >= 0x80 || c == '<' || c == '&') return false;
    }
    if (i >= n) return false;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string_view o = attrs[k].local;
      if (o.size() == name.size() && std::memcmp(o.data(), name.data(), name.size()) == 0) return false;
    }
    // Field by field: a whole struct built aside and copied in stalls on
    // forwarding its stores.
    PlainAttr& out = attrs[count++];
    out.local = name;
    out.value = std::string_view(w + value_at, i - value_at);
    out.prefixed = false;
    ++i;
  }
}

// The leaf whose start tag, from `tag_start` with its name up to
// `name_end`, ends just before `i`, if one lies whole before `n`: `p` past
// its end tag, its ends counted from `base`, at `depth`.
inline bool read_plain_leaf(const char* w, std::size_t n, std::uint64_t base, std::size_t tag_start,
                            std::size_t name_end, std::size_t i, std::span<const PlainAttr> attrs, int depth,
                            std::size_t max_name, PlainLeaf& out, std::size_t& p) {
  const auto* u = reinterpret_cast<const unsigned char*>(w);
  auto same = [w](std::size_t a, std::size_t b, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
      if (w[a + k] != w[b + k]) return false;
    }
    return true;
  };
  const std::size_t child_at = i + 1;
  if (i + 1 >= n || w[i] != '<' || !xml_name_start(w[child_at])) return false;
  std::size_t j = child_at + 1;
  while (j < n && xml_name_char(w[j])) ++j;
  if (j >= n || w[j] != '>' || j - child_at > max_name) return false;
  const std::size_t text_at = j + 1;
  std::size_t k = text_at;
  bool blank = true;
  for (; k < n; ++k) {
    const unsigned char c = u[k];
    if (c < 0x20 || c >= 0x80 || c == '&' || c == ']' || c == '<') break;
    if (c != ' ') blank = false;
  }
  // The text ends at the child's end tag, then the element's follows.
  const std::size_t child_size = j - child_at, name_size = name_end - tag_start - 1;
  const std::size_t child_end = k + 2 + child_size, end = child_end + 3 + name_size;
  if (k == text_at || end >= n || w[k] != '<' || w[k + 1] != '/' || w[child_end] != '>' || w[child_end + 1] != '<' ||
      w[child_end + 2] != '/' || w[end] != '>' || !same(k + 2, child_at, child_size) ||
      !same(child_end + 3, tag_start + 1, name_size)) {
    return false;
  }
  out.name = std::string_view(w + tag_start + 1, name_size);
  out.attrs = attrs;
  out.child = std::string_view(w + child_at, child_size);
  out.text = std::string_view(w + text_at, k - text_at);
  out.blank = blank;
  out.depth = depth;
  out.ends[0] = base + i;
  out.ends[1] = base + text_at;
  out.ends[2] = base + k + 1;
  out.ends[3] = base + child_end + 1;
  out.ends[4] = base + end + 1;
  p = end + 1;
  return true;
}

template <class H>
concept TakesLeaves = requires(H& h, const PlainLeaf& l) {
  { h.leaf(l) } -> std::same_as<bool>;
};

// The input of a run of elements a handler takes itself: the bytes after
// the scan's place, read on as the scan would read them. The handler hands
// back the bytes it read but did not take, from the offset where the scan
// goes on; the scan reads them again before anything further. What it
// takes must be whole elements, so that the scan stands where it stood.
class RunInput {
 public:
  RunInput(std::string_view window, std::string_view pending, EntryStream& entry, std::uint64_t at)
      : window_(window), pending_(pending), entry_(entry), base_(at), resume_(at) {}
  // The input offset of the first byte read through this input.
  std::uint64_t base() const { return base_; }
  // The next bytes, up to `n`; 0 at the input's end; the entry's failure.
  Result<std::size_t> read(char* out, std::size_t n) {
    for (std::string_view* from : {&window_, &pending_}) {
      if (from->empty()) continue;
      const std::size_t k = std::min(n, from->size());
      std::copy_n(from->data(), k, out);
      from->remove_prefix(k);
      return k;
    }
    return entry_.read(out, n);
  }
  // The scan goes on at `at`, the first byte given back; the pieces come
  // one after the other.
  void resume_at(std::uint64_t at) { resume_ = at; }
  std::uint64_t resume() const { return resume_; }
  void give_back(std::string_view bytes) { append_wiping(back_, bytes); }
  // Appends to bytes of the part's text, the buffer outgrown wiped.
  static void append_wiping(std::string& to, std::string_view more) {
    if (to.capacity() - to.size() < more.size()) {
      std::string grown;
      grown.reserve(std::max(to.size() + more.size(), 2 * to.capacity()));
      grown.append(to);
      core::wipe_string(to);
      to = std::move(grown);
    }
    to.append(more);
  }

 private:
  friend class PlainXmlScan;
  std::string_view window_, pending_;
  EntryStream& entry_;
  std::uint64_t base_, resume_;
  std::string back_;
};

template <class H>
concept TakesRuns = requires(H& h, RunInput& in, std::string_view ahead, std::uint64_t at, int depth) {
  { h.takes_run(ahead, at, depth) } -> std::same_as<bool>;
  { h.run(in) } -> std::same_as<bool>;
};

class PlainXmlScan {
 public:
  PlainXmlScan() = default;
  PlainXmlScan(const PlainXmlScan&) = delete;
  PlainXmlScan& operator=(const PlainXmlScan&) = delete;
  ~PlainXmlScan() { drop_pending(); }
  enum class End : std::uint8_t { Complete, Anomaly, Stopped };

  template <class H>
  End run(EntryStream& entry, H& h);

  // How far into the input a node is still awaited when the one before it
  // may be handed on, as XmlStream's own tokenizer holds nodes back: past
  // the next node's end by this much, a fault libxml2 would meet first
  // lies beyond what is known good.
  static constexpr std::uint64_t kMargin = 2048;
  static constexpr std::size_t kChunk = 64 << 10;  // XmlStream's read step

 private:
  using Tok = XmlTok;
  // A token longer than this is left to the node stream, whose window
  // (this token, the nodes held back before it, a step of input) then
  // stays within its own bound.
  static constexpr std::size_t kMaxToken = std::size_t{1} << 20;
  static constexpr std::size_t kMaxDepth = 200;
  static constexpr std::size_t kMaxName = 1000;
  static constexpr std::size_t kMaxAttrs = 256;
  // The node stream keeps every namespace name in a pool of 64 KiB; these
  // declarations' bytes, counted without folding repeats, stay well inside.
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
  // The bytes a run handed back, read before the entry; wiped once read,
  // as they are the part's text.
  void drop_pending() {
    core::wipe_string(pending_);
    pending_at_ = 0;
  }
  template <class H>
  bool take_run(std::size_t& pos, EntryStream& entry, H& h);
  bool bound(std::string_view prefix) const {
    for (std::size_t i = scope_.size(); i-- > 0;) {
      if (scope_[i] == prefix) return true;
    }
    return false;
  }
  template <class H>
  Tok text(std::size_t& p, H& h, bool& go);
  template <class H>
  bool plain_start_tag(std::size_t& p, H& h, bool& go);
  // The leaf whose start tag ends just before `i`, if one lies whole in the
  // window: `p` past its end tag.
  bool plain_leaf(std::size_t tag_start, std::size_t name_end, std::size_t i, std::size_t count, PlainLeaf& out,
                  std::size_t& p) const;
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
  std::string pending_;
  std::size_t pending_at_ = 0;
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
  if (pending_at_ < pending_.size()) {
    const std::size_t k = std::min(kChunk, pending_.size() - pending_at_);
    std::copy_n(pending_.data() + pending_at_, k, buf_.get() + len_);
    len_ += k;
    pending_at_ += k;
    if (pending_at_ == pending_.size()) drop_pending();
    return true;
  }
  auto r = entry.read(buf_.get() + len_, kChunk);
  if (!r) return false;  // the node stream meets the failure where libxml2 would
  len_ += *r;
  if (*r == 0) input_end_ = true;
  return true;
}

// The run the handler takes from `pos`: the window then holds nothing, its
// base where the scan goes on, and the bytes handed back are read next.
template <class H>
bool PlainXmlScan::take_run(std::size_t& pos, EntryStream& entry, H& h) {
  RunInput in(win().substr(pos), std::string_view(pending_).substr(pending_at_), entry, base_ + pos);
  if (!h.run(in)) return false;
  std::string rest = std::move(in.back_);
  RunInput::append_wiping(rest, in.window_);
  RunInput::append_wiping(rest, in.pending_);
  drop_pending();
  pending_ = std::move(rest);
  base_ = in.resume_;
  len_ = pos = 0;
  input_end_ = false;  // the entry, read to its end, repeats it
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

// Most tags of a workbook part are of one shape: a name and attributes
// without a colon, so without namespace declarations or prefixes to
// resolve, each attribute written ` name="value"` with a value of plain
// ASCII, the whole tag in the window. Such a tag is read here in one pass;
// it comes to the same node as through the general path below, which reads
// any other tag (false: nothing read, nothing changed).
template <class H>
bool PlainXmlScan::plain_start_tag(std::size_t& p, H& h, bool& go) {
  constexpr std::size_t kPlainAttrs = 16;
  const char* w = buf_.get();
  const std::size_t n = len_;
  std::size_t i = p + 2;  // the name's first byte, a name start, is checked by the caller
  while (i < n && xml_name_char(w[i])) ++i;
  if (i >= n || w[i] == ':' || i - p - 1 > kMaxName) return false;
  const std::size_t name_end = i;
  std::size_t count = 0;
  bool empty = false;
  if (!plain_tag_attrs(w, n, i, attrs_.get(), kPlainAttrs, kMaxName, count, empty)) return false;
  if (root_closed_ || stack_.size() >= kMaxDepth) return false;
  const int depth = static_cast<int>(stack_.size());
  if constexpr (TakesLeaves<H>) {
    PlainLeaf leaf;
    if (!empty && plain_leaf(p, name_end, i, count, leaf, p)) {
      go = h.leaf(leaf);
      return true;
    }
  }
  if (empty) {
    if (stack_.empty()) root_closed_ = true;
  } else {
    stack_.push(w + p + 1, name_end - p - 1, 0, scope_.size());
  }
  h.node_end(base_ + i);
  go = h.element(std::string_view(w + p + 1, name_end - p - 1), std::span<const PlainAttr>(attrs_.get(), count), empty,
                 depth);
  p = i;
  return true;
}

inline bool PlainXmlScan::plain_leaf(std::size_t tag_start, std::size_t name_end, std::size_t i, std::size_t count,
                                     PlainLeaf& out, std::size_t& p) const {
  // Within the root, and room for the child on the stack: the same checks
  // as the nodes one by one would meet.
  if (stack_.empty() || stack_.size() + 1 >= kMaxDepth) return false;
  return read_plain_leaf(buf_.get(), len_, base_, tag_start, name_end, i,
                         std::span<const PlainAttr>(attrs_.get(), count), static_cast<int>(stack_.size()), kMaxName,
                         out, p);
}

template <class H>
PlainXmlScan::Tok PlainXmlScan::start_tag(std::size_t& p, H& h, bool& go) {
  if (plain_start_tag(p, h, go)) return Tok::Done;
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
  drop_pending();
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
        if constexpr (TakesRuns<H>) {
          if (!root_closed_ && stack_.size() + 4 < kMaxDepth &&
              h.takes_run(win().substr(p), base_ + p, static_cast<int>(stack_.size()))) {
            if (!take_run(pos, entry, h)) return End::Stopped;
            t = Tok::More;
            break;
          }
        }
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
