// Office Open XML workbooks: the package's small parts (content types,
// workbook, relationships, styles) read whole with pugixml, the shared
// strings and the sheet parts streamed as they inflate, so their memory is
// their texts and cells, never their XML.
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "brisel/core/huge_pages.hpp"
#include "brisel/core/secret.hpp"
#include "brisel/core/unicode.hpp"
#include "brisel/core/wipe.hpp"
#include "commands/import/readers/spreadsheet/cells.hpp"
#include "commands/import/readers/spreadsheet/workbook.hpp"
#include "commands/import/readers/zip/plain_xml_scan.hpp"
#include "commands/import/readers/zip/xml_stream.hpp"
#include "commands/import/readers/zip/zip_archive.hpp"

namespace brisel::imports::spreadsheet {

namespace {


constexpr std::string_view kMainContentTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
    "application/vnd.ms-excel.addin.macroEnabled.main+xml",
};

// Element and attribute names without their namespace prefix: writers
// differ in the prefixes they choose.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  }
  return {};
}

template <class F>
void each_child(pugi::xml_node parent, std::string_view name, F&& f) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) f(c);
  }
}

// The relationship id of a <sheet>: the attribute "id" of the relationships
// namespace, whatever its prefix.
std::string_view relationship_id(pugi::xml_node sheet) {
  for (pugi::xml_attribute a : sheet.attributes()) {
    const std::string_view n(a.name());
    if (n.find(':') != std::string_view::npos && local_name(a.name()) == "id") return a.value();
  }
  return {};
}

bool xml_true(std::string_view v) { return v == "1" || v == "true"; }

std::optional<std::uint32_t> hex4(std::string_view s) {
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + 4, v, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + 4) return std::nullopt;
  return v;
}

}  // namespace

// Text in the workbook's string parts escapes characters XML cannot carry
// as _xHHHH_ (a UTF-16 unit; "_x005F_" is the underscore itself).
std::string decode_ooxml_escapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto unit_at = [&](std::size_t at) -> std::optional<std::uint32_t> {
      if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return std::nullopt;
      return hex4(s.substr(at + 2, 4));
    };
    const auto unit = unit_at(i);
    if (!unit) {
      out += s[i++];
      continue;
    }
    std::uint32_t cp = *unit;
    std::size_t used = 7;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const auto low = unit_at(i + 7);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        used = 14;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    core::append_utf8(out, static_cast<char32_t>(cp));
    i += used;
  }
  return out;
}

namespace {

// A string item's text with its escapes decoded: the text itself when it
// holds none, else a decoded copy, wiped when this is dropped.
class DecodedText {
 public:
  explicit DecodedText(std::string_view raw) : view_(raw) {
    if (raw.find("_x") == std::string_view::npos) return;
    copy_ = decode_ooxml_escapes(raw);
    view_ = copy_;
  }
  DecodedText(const DecodedText&) = delete;
  DecodedText& operator=(const DecodedText&) = delete;
  ~DecodedText() {
    if (!copy_.empty()) core::wipe_string(copy_);
  }
  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// How many streamed parts the scan left to the node stream, and how many
// rows it read in chunks.
std::atomic<std::uint64_t> g_rereads{0};
std::atomic<std::uint64_t> g_chunked_rows{0};
std::atomic<std::uint64_t> g_chunked_strings{0};

// A stretch of a streamed part cut at an element's end, handed to a thread
// to read: its bytes, and how far from its start the reading took them. Its
// bytes lie in a slot lent by the pool (lend) until they outgrow it; then in
// a block of their own.
struct ChunkBytes {
  char* bytes = nullptr;
  std::size_t cap = 0, len = 0, used = 0;  // `used`: the most bytes it has held
  std::uint64_t base = 0;                  // the input offset of its first byte
  std::size_t good = 0;                    // the bytes of the whole plain elements from its start
  bool done = false;                       // under the pool's lock

  ChunkBytes() = default;
  ChunkBytes(const ChunkBytes&) = delete;
  ChunkBytes& operator=(const ChunkBytes&) = delete;
  ~ChunkBytes() { release(); }

  // `n` bytes at `slot` to fill before any block of its own.
  void lend(char* slot, std::size_t n) {
    if (bytes != nullptr) return;
    bytes = slot;
    cap = n;
  }
  void room(std::size_t n) {
    if (cap >= n) return;
    const std::size_t grown = std::max(n, cap * 2);
    auto* b = static_cast<char*>(large_block_allocate(grown));
    if (len > 0) std::copy_n(bytes, len, b);
    wipe();
    release();
    bytes = b;
    cap = grown;
    owned_ = true;
  }
  void append(std::string_view more) {
    room(len + more.size());
    std::copy_n(more.data(), more.size(), bytes + len);
    len += more.size();
    used = std::max(used, len);
  }
  void filled(std::size_t n) {
    len += n;
    used = std::max(used, len);
  }
  void wipe() {
    if (bytes) core::secure_zero(bytes, used);
    used = len;
  }

 private:
  void release() {
    if (owned_) large_block_free(bytes, cap);
    owned_ = false;
  }
  bool owned_ = false;
};

// The cores this thread may run on.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The threads that read a part's chunks, beside the scan's thread and the
// one inflating the part (`workers` as XlsxChunking gives it): with two
// cores or fewer the scan's thread reads the chunks itself.
unsigned chunk_workers(int workers) {
  if (workers >= 0) return static_cast<unsigned>(workers);
  const unsigned cores = usable_cores();
  return cores <= 2 ? 0 : std::clamp(cores - 2, 1u, 3u);
}

// The chunking for a part that states `bytes`: a part of a few chunks is not
// worth starting threads for.
XlsxChunking chunking_for_part(XlsxChunking chunking, std::uint64_t bytes) {
  if (chunking.workers < 0 && bytes < 4 * chunking.chunk_bytes) chunking.workers = 0;
  return chunking;
}

// The chunks of one part's reading and the few threads that read them,
// started once for the part. Chunks are kept for reuse and wiped when the
// reading ends: they hold the part's text. A chunk (ChunkBytes and what
// reading it came to) is made ready for `bytes` of input by prepare(bytes)
// and emptied, wiped, by clear().
template <class Chunk>
class ChunkPool {
 public:
  ChunkPool(std::function<void(Chunk&)> read, int workers) : read_(std::move(read)) {
    const unsigned n = chunk_workers(workers);
    for (unsigned k = 0; k < n; ++k) threads_.emplace_back([this] { work(); });
  }
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  ~ChunkPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (auto& c : all_) {
      c->wipe();
      c->clear();
    }
  }

  std::size_t workers() const { return threads_.size(); }
  // A chunk from `base` on, ready for `bytes` of input.
  Chunk* fresh(std::uint64_t base, std::size_t bytes) {
    Chunk* c = nullptr;
    if (free_.empty()) {
      all_.push_back(std::make_unique<Chunk>());
      c = all_.back().get();
      lend_slot(*c, bytes);
    } else {
      c = free_.back();
      free_.pop_back();
    }
    c->prepare(bytes);
    c->base = base;
    c->len = c->good = 0;
    c->done = false;
    return c;
  }
  // Has `room` mapped in by a thread of the pool while the rows fill it,
  // after the chunks waiting; nothing without a thread.
  void map_in(TextRows::Room room) {
    if (threads_.empty() || room.bytes == 0) return;
    {
      std::lock_guard lock(mutex_);
      maps_.push_back(room);
    }
    wake_.notify_one();
  }
  void recycle(Chunk* c) {
    c->clear();
    free_.push_back(c);
  }
  void submit(Chunk* c) {
    if (threads_.empty()) {
      read_(*c);
      c->done = true;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      c->done = false;
      jobs_.push_back(c);
    }
    wake_.notify_one();
  }
  // Until `c` is read; meanwhile the chunks waiting are read here, the
  // oldest first (`c` itself when no thread has taken it yet).
  void wait(Chunk* c) {
    std::unique_lock lock(mutex_);
    while (!c->done) {
      if (jobs_.empty()) {
        finished_.wait(lock);
        continue;
      }
      Chunk* next = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      read_(*next);
      lock.lock();
      next->done = true;
    }
  }

 private:
  void work() {
    for (;;) {
      Chunk* c = nullptr;
      TextRows::Room room;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty() || !maps_.empty(); });
        if (stop_) return;
        if (jobs_.empty()) {
          room = maps_.front();
          maps_.pop_front();
        } else {
          c = jobs_.front();
          jobs_.pop_front();
        }
      }
      if (c == nullptr) {
        core::map_in(room.at, room.bytes);
        continue;
      }
      read_(*c);
      {
        std::lock_guard lock(mutex_);
        c->done = true;
      }
      finished_.notify_all();
    }
  }

  // The chunks in flight, the one filling and one more get their bytes from
  // one block mapped once in huge pages, each a slot of a chunk's bytes and
  // the steps it may read past them before it is cut: chunks that each grew
  // their own block would fault page by page, and on the scan's thread, for
  // as long as the first of them fill.
  void lend_slot(Chunk& c, std::size_t bytes) {
    if (slots_ == 0) {
      slots_ = 2 * threads_.size() + 4;
      slot_bytes_ = (bytes + 2 * zip::PlainXmlScan::kChunk + 4095) & ~std::size_t{4095};
      slab_ = core::HugeBlock(slots_ * slot_bytes_);
      map_in({slab_.data(), slab_.size()});
    }
    const std::size_t k = all_.size() - 1;
    if (slab_.data() != nullptr && k < slots_) c.lend(slab_.data() + k * slot_bytes_, slot_bytes_);
  }

  std::function<void(Chunk&)> read_;
  core::HugeBlock slab_;  // before the chunks lent its slots
  std::size_t slots_ = 0, slot_bytes_ = 0;
  std::vector<std::unique_ptr<Chunk>> all_;
  std::vector<Chunk*> free_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Chunk*> jobs_;
  std::deque<TextRows::Room> maps_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// A run's input read in chunks of about `want` bytes, each cut after the
// first `cut_at` past `want` (at the input's end, after its last), read by
// the pool, and joined in order by `join(chunk)` (false: the reading has
// ended). The chunk not read whole, and any after it, are handed back from
// where its reading left off. False once the reading has ended.
template <class Chunk, class Join>
bool read_in_chunks(zip::RunInput& in, ChunkPool<Chunk>& pool, std::size_t want, std::string_view cut_at, Join&& join) {
  // An element longer than this is left to the scan.
  constexpr std::size_t kMaxChunk = std::size_t{8} << 20;
  constexpr std::size_t kStep = zip::PlainXmlScan::kChunk;
  // Chunks enough in flight that the part inflates on while the threads
  // read them.
  const std::size_t depth = 2 * pool.workers() + 2;
  std::deque<Chunk*> flight;
  Chunk* filling = pool.fresh(in.base(), want);
  bool input_over = false;  // its end, a failure, or an element past kMaxChunk
  // The chunk being filled cut and handed to the pool; false when no more
  // is to be cut.
  auto cut = [&]() {
    for (;;) {
      const std::string_view b(filling->bytes, filling->len);
      std::size_t end = std::string_view::npos;
      if (b.size() >= want) {
        const std::size_t k = b.find(cut_at, want >= cut_at.size() ? want - cut_at.size() : 0);
        if (k != std::string_view::npos) end = k + cut_at.size();
      }
      if (end == std::string_view::npos && input_over) {
        const std::size_t k = b.rfind(cut_at);
        if (k != std::string_view::npos) end = k + cut_at.size();
      }
      if (end != std::string_view::npos) {
        Chunk* next = pool.fresh(filling->base + end, want);
        next->append(b.substr(end));
        filling->len = end;
        pool.submit(filling);
        flight.push_back(filling);
        filling = next;
        return true;
      }
      if (input_over) return false;
      if (filling->len >= kMaxChunk) {
        input_over = true;
        return false;
      }
      filling->room(filling->len + kStep);
      const auto r = in.read(filling->bytes + filling->len, kStep);
      if (!r || *r == 0) {
        input_over = true;
        continue;
      }
      filling->filled(*r);
    }
  };
  std::uint64_t resume = in.base();
  bool stopped = false, go = true;
  for (;;) {
    while (!stopped && flight.size() < depth && cut()) {
    }
    if (flight.empty()) break;
    Chunk* c = flight.front();
    flight.pop_front();
    pool.wait(c);
    if (!stopped) {
      go = join(*c);
      if (!go || c->good < c->len) {
        stopped = true;
        resume = c->base + c->good;
        if (go) in.give_back(std::string_view(c->bytes, c->len).substr(c->good));
      } else {
        resume = c->base + c->len;
      }
    } else if (go) {
      in.give_back(std::string_view(c->bytes, c->len));
    }
    pool.recycle(c);
  }
  if (go) in.give_back(std::string_view(filling->bytes, filling->len));
  pool.recycle(filling);
  in.resume_at(resume);
  return go;
}

// When a scan's handler takes a run again: not soon after a run that took
// little, so that a part whose elements are not plain is not read ahead
// over and over.
class RunPace {
 public:
  bool allows(std::uint64_t at) const { return at >= no_run_before_; }
  // A run from `from` to `to` of chunks of `want` bytes.
  void ran(std::uint64_t from, std::uint64_t to, std::size_t want) {
    if (to - from < want) {
      no_run_before_ = to + backoff_;
      backoff_ = std::min<std::uint64_t>(backoff_ * 2, std::uint64_t{1} << 40);
    } else {
      backoff_ = zip::PlainXmlScan::kChunk;
    }
  }

 private:
  std::uint64_t no_run_before_ = 0;
  std::uint64_t backoff_ = zip::PlainXmlScan::kChunk;
};

// A tag `<name` (or `</name>` with `name` "/name>") at `at`, the name
// whole; compared in place, without a call.
template <std::size_t N>
bool tag_named(std::string_view w, std::size_t at, const char (&name)[N]) {
  constexpr std::size_t n = N - 1;
  const bool end_tag = name[0] == '/';
  if (at + 1 + n + (end_tag ? 0 : 1) > w.size() || w[at] != '<') return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (w[at + 1 + k] != name[k]) return false;
  }
  if (end_tag) return true;
  const char c = w[at + 1 + n];
  return zip::xml_space(c) || c == '>' || c == '/';
}

// A stretch of the shared strings part cut at an item's end, and what
// reading its items came to: the texts of its whole plain items, decoded,
// one after the other.
struct StringChunk : ChunkBytes {
  std::string texts;                     // never grown while it holds a text (reserved for the chunk first)
  std::vector<std::uint32_t> ends;       // of each item's text in `texts`
  std::vector<std::uint32_t> item_ends;  // of each item in the chunk's bytes

  std::size_t items() const { return ends.size(); }
  std::string_view text(std::size_t k) const {
    const std::uint32_t start = k == 0 ? 0 : ends[k - 1];
    return std::string_view(texts).substr(start, ends[k] - start);
  }
  void prepare(std::size_t) {}
  void clear() {
    core::secure_zero(texts.data(), texts.size());
    texts.clear();
    ends.clear();
    item_ends.clear();
  }
};

// The chunk's items as long as they are plain, as the scan's handler takes
// them (SharedStringsScan::leaf): `<si><t>text</t></si>` and `<si/>`, with
// attributes on <si> or none. The first item otherwise ends the reading,
// and the scan reads on from there.
void read_plain_items(StringChunk& c) {
  // A longer item is left to the scan, whose window takes a token of up to
  // a megabyte.
  constexpr std::size_t kAttrs = 16, kMaxName = 1000, kMaxItem = 64 << 10;
  const std::string_view w(c.bytes, c.len);
  const std::size_t n = w.size();
  c.clear();
  c.good = 0;
  // Decoded texts are no longer than their XML.
  c.texts.reserve(n);
  zip::PlainAttr attrs[kAttrs];
  std::size_t i = 0;
  while (i < n && tag_named(w, i, "si")) {
    std::size_t j = i + 3, count = 0;
    bool empty = false;
    if (!zip::plain_tag_attrs(w.data(), n, j, attrs, kAttrs, kMaxName, count, empty) || j - i > kMaxItem) break;
    if (!empty) {
      zip::PlainLeaf leaf;
      std::size_t after = 0;
      if (!zip::read_plain_leaf(w.data(), n, c.base, i, i + 3, j, std::span<const zip::PlainAttr>(attrs, count), 1,
                                kMaxName, leaf, after) ||
          after - i > kMaxItem || leaf.child != "t") {
        break;
      }
      // A text of blanks only is no text node of the item's.
      if (!leaf.blank) c.texts.append(DecodedText(leaf.text).view());
      j = after;
    }
    c.ends.push_back(static_cast<std::uint32_t>(c.texts.size()));
    c.item_ends.push_back(static_cast<std::uint32_t>(j));
    i = c.good = j;
  }
}

// The shared strings, one after the other in one buffer: ten million short
// strings cost their bytes and an offset each, not a string object each.
class SharedStrings {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view at(std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return bytes_.view().substr(start, ends_[i] - start);
  }
  void push(std::string_view s) {
    bytes_.append(s);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }
  void push_all(const StringChunk& c) {
    const auto from = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(c.texts);
    ends_.reserve(ends_.size() + c.items());
    for (const std::uint32_t end : c.ends) ends_.push_back(from + end);
  }
  std::uint64_t bytes() const { return bytes_.size(); }

 private:
  TextBytes bytes_;
  std::vector<std::uint32_t> ends_;  // the bytes stay below kMaxFileTextBytes
};

// The string items (<si>) of the shared strings part, node by node: each
// item's own <t>, or its rich-text runs' <t> joined, phonetic runs (<rPh>)
// left out; of each <t> its first text (as a document tree's text of the
// element). Their count and bytes are bounded like the cells of a file. An
// error ends the reading; its text does not name the part yet.
class SharedStringsLoop {
 public:
  explicit SharedStringsLoop(SharedStrings& out) : out_(out) {}

  Status element(std::string_view name, bool empty, int d) {
    if (skip_depth_ >= 0) return {};
    if (sst_depth_ < 0) {
      // Only the first root element, and only when it is the table.
      if (sst_done_ || d != 0 || name != "sst") {
        sst_done_ = true;
        skip(d, empty);
        return {};
      }
      if (!empty) sst_depth_ = d;
      sst_done_ = true;
    } else if (si_depth_ < 0) {
      if (d == sst_depth_ + 1 && name == "si") {
        item_.clear();
        if (empty) return finish_item();
        si_depth_ = d;
      } else {
        skip(d, empty);
      }
    } else if (name == "t" && (d == si_depth_ + 1 || (r_depth_ >= 0 && d == r_depth_ + 1))) {
      if (!empty) {
        t_depth_ = d;
        t_has_text_ = false;
      }
    } else if (name == "r" && d == si_depth_ + 1 && !empty) {
      r_depth_ = d;
    } else {
      skip(d, empty);
    }
    return {};
  }

  Status end_element(int d) {
    if (skip_depth_ >= 0) {
      if (d == skip_depth_) skip_depth_ = -1;
    } else if (d == t_depth_) {
      t_depth_ = -1;
    } else if (d == r_depth_) {
      r_depth_ = -1;
    } else if (d == si_depth_) {
      si_depth_ = -1;
      return finish_item();
    } else if (d == sst_depth_) {
      sst_depth_ = -1;
    }
    return {};
  }

  // Whether `<name><child>text</child></name>` at depth `d` is a string
  // item of one text, which plain_item may read at once.
  bool takes_plain_item(std::string_view name, std::string_view child, int d) const {
    return between_items(d) && name == "si" && child == "t";
  }
  Status plain_item(std::string_view v, bool is_text) {
    item_.clear();
    if (is_text) item_.append(v);
    return finish_item();
  }

  // Whether the reading stands between the table's items, an element at
  // depth `d` one more.
  bool between_items(int d) const { return skip_depth_ < 0 && sst_depth_ >= 0 && si_depth_ < 0 && d == sst_depth_ + 1; }
  // A chunk's items put as plain_item would put them one by one: how many
  // went in, `st` the error of the one after them.
  std::size_t put_items(const StringChunk& c, Status& st) {
    if (out_.size() + c.items() <= kMaxFileCells && out_.bytes() + c.texts.size() <= kMaxFileTextBytes) {
      out_.push_all(c);
      return c.items();
    }
    for (std::size_t k = 0; k < c.items(); ++k) {
      st = put(c.text(k));
      if (!st) return k;
    }
    return c.items();
  }

  // `is_text`: a text or CDATA node, not a blank one.
  Status text(std::string_view v, bool is_text, int d) {
    if (skip_depth_ >= 0 || !is_text || t_depth_ < 0 || d != t_depth_ + 1 || t_has_text_) return {};
    t_has_text_ = true;
    if (item_.size() + v.size() > kMaxCellTextBytes) return fail("cell text too large");
    item_.append(v);
    return {};
  }

 private:
  // An element passed over with all it holds.
  void skip(int d, bool empty) {
    if (!empty) skip_depth_ = d;
  }
  Status finish_item() { return put(DecodedText(item_).view()); }
  // An item's text, decoded, put within the bounds of a file.
  Status put(std::string_view text) {
    if (out_.size() >= kMaxFileCells) return fail("Datei zu groß: mehr als 10.000.000 gemeinsame Texte");
    if (out_.bytes() + text.size() > kMaxFileTextBytes) return fail(too_much_text_text());
    out_.push(text);
    return {};
  }

  SharedStrings& out_;
  int sst_depth_ = -1, si_depth_ = -1, r_depth_ = -1, t_depth_ = -1, skip_depth_ = -1;
  bool t_has_text_ = false, sst_done_ = false;
  std::string item_;
};

// The shared strings loop as a scan's handler: its error held until the
// node stream would meet it too.
class SharedStringsScan {
 public:
  SharedStringsScan(SharedStrings& out, const XlsxChunking& chunking) : chunking_(chunking), loop_(out) {}
  bool element(std::string_view name, std::span<const zip::PlainAttr>, bool empty, int depth) {
    if (!ended_) keep(loop_.element(name, empty, depth));
    return true;
  }
  bool end_element(std::string_view, int depth) {
    if (!ended_) keep(loop_.end_element(depth));
    return true;
  }
  bool text(std::string_view v, bool blank, int depth) {
    if (!ended_) keep(loop_.text(v, !blank, depth));
    return true;
  }
  // `<si><t>…</t></si>`, most items, at once.
  bool leaf(const zip::PlainLeaf& l) {
    if (ended_ || !loop_.takes_plain_item(l.name, l.child, l.depth) || l.text.size() > kMaxCellTextBytes) {
      return zip::hand_on_leaf(*this, l);
    }
    keep(loop_.plain_item(l.text, !l.blank));
    return true;
  }
  void node_end(std::uint64_t end) {
    if (!ended_ || error_at_ != 0) return;
    error_at_ = end + zip::PlainXmlScan::kMargin;
  }
  bool known_good(std::uint64_t upto) {
    return !ended_ || (upto != UINT64_MAX && (error_at_ == 0 || upto < error_at_));
  }
  const std::string& error() const { return error_; }

  // The items from an item's start tag between items, read in chunks (as
  // a sheet's rows are, SheetScan).
  bool takes_run(std::string_view ahead, std::uint64_t at, int depth) {
    return chunking_.chunks && !ended_ && pace_.allows(at) && tag_named(ahead, 0, "si") && loop_.between_items(depth);
  }
  bool run(zip::RunInput& in) {
    if (!chunks_) chunks_ = std::make_unique<ChunkPool<StringChunk>>(read_plain_items, chunking_.workers);
    // Chunks of a quarter of a sheet's: the table is read before any sheet,
    // so the last chunks read after it has inflated keep the sheet waiting.
    const std::size_t want = std::max<std::size_t>(chunking_.chunk_bytes / 4, 1);
    const std::uint64_t from = in.base();
    const bool go = read_in_chunks(in, *chunks_, want, "</si>", [this](StringChunk& c) { return join(c); });
    pace_.ran(from, in.resume(), want);
    return go;
  }

 private:
  void keep(const Status& st) {
    if (st) return;
    ended_ = true;
    error_ = st.error();
  }
  // A chunk's items put; at an error the scan reads on from the item after
  // it, as after such an item read by itself, and no chunk after it is put.
  bool join(StringChunk& c) {
    if (ended_) {
      c.good = 0;
      return true;
    }
    Status st;
    const std::size_t k = loop_.put_items(c, st);
    g_chunked_strings.fetch_add(k, std::memory_order_relaxed);
    if (k < c.items()) {
      keep(st);
      c.good = c.item_ends[k];
    }
    return true;
  }
  const XlsxChunking& chunking_;
  std::unique_ptr<ChunkPool<StringChunk>> chunks_;
  RunPace pace_;
  SharedStringsLoop loop_;
  bool ended_ = false;
  std::string error_;
  std::uint64_t error_at_ = 0;  // 0: the node after the error not yet read
};

Status read_shared_strings(const zip::Archive& archive, const std::string& part, std::uint64_t bound,
                           XlsxSheetReading reading, const XlsxChunking& chunking, SharedStrings& out) {
  auto failed = [&](const std::string& text) { return fail(fmt::format("{}: {}", part, text)); };
  auto entry = archive.open_entry(part, bound);
  if (!entry) return failed(entry.error());
  if (reading == XlsxSheetReading::Scan && (*entry)->can_reopen()) {
    zip::PlainXmlScan scan;
    const XlsxChunking chunks = chunking_for_part(chunking, (*entry)->stated_size());
    SharedStringsScan handler(out, chunks);
    auto ahead = zip::read_ahead(std::move(*entry), zip::PlainXmlScan::kChunk);
    const auto end = scan.run(*ahead, handler);
    ahead.reset();  // its thread ends before the part is opened again
    if (end == zip::PlainXmlScan::End::Complete) return {};
    if (end == zip::PlainXmlScan::End::Stopped) return failed(handler.error());
    // Read again through the node stream, from nothing.
    g_rereads.fetch_add(1, std::memory_order_relaxed);
    out = SharedStrings();
    entry = archive.open_entry(part, bound);
    if (!entry) return failed(entry.error());
  }
  auto xml = zip::XmlStream::open(std::move(*entry));
  if (!xml) return failed(xml.error());
  using Node = zip::XmlStream::Node;
  SharedStringsLoop loop(out);
  for (;;) {
    auto more = xml->next();
    if (!more) return failed(more.error());
    if (!*more) break;
    const Node type = xml->node();
    Status st;
    if (type == Node::Element) {
      st = loop.element(xml->local_name(), xml->is_empty_element(), xml->depth());
    } else if (type == Node::EndElement) {
      st = loop.end_element(xml->depth());
    } else if (type == Node::Text || type == Node::CData) {
      st = loop.text(xml->value(), true, xml->depth());
    }
    if (!st) return failed(st.error());
  }
  return {};
}

// A part name resolved against the folder of the part that names it.
std::string resolve_part_target(std::string_view base_part, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    const std::size_t slash = base_part.rfind('/');
    joined = (slash == std::string_view::npos ? std::string() : std::string(base_part.substr(0, slash + 1))) +
             std::string(target);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string piece = joined.substr(start, end - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string rels_part_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

struct Parsed {
  std::string bytes;  // the document's text, parsed in place
  pugi::xml_document doc;
};

Result<std::unique_ptr<Parsed>> parse_part(const zip::Archive& archive, std::string_view name, std::uint64_t bound) {
  auto bytes = archive.read_entry(name, bound);
  if (!bytes) return fail(fmt::format("{}: {}", name, bytes.error()));
  auto parsed = std::make_unique<Parsed>();
  parsed->bytes = std::move(*bytes);
  const pugi::xml_parse_result r =
      parsed->doc.load_buffer_inplace(parsed->bytes.data(), parsed->bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return fail(fmt::format("{}: XML error: {} at offset {}", name, r.description(), r.offset));
  return parsed;
}

bool has_entry(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// A cell reference: column letters A..XFD, then a row 1..1048576 without a
// leading zero.
bool parse_cell_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::size_t i = 0;
  std::uint32_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    c = c * 26 + static_cast<std::uint32_t>(ref[i] - 'A' + 1);
    if (++i > 3) return false;
  }
  if (i == 0 || c > kMaxBlockCols) return false;
  if (i >= ref.size() || ref[i] == '0') return false;
  std::uint32_t r = 0;
  for (std::size_t j = i; j < ref.size(); ++j) {
    if (ref[j] < '0' || ref[j] > '9' || j - i >= 7) return false;
    r = r * 10 + static_cast<std::uint32_t>(ref[j] - '0');
  }
  if (r == 0 || r > kMaxBlockRows) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

bool parse_row_number(std::string_view s, std::uint32_t& row) {
  if (s.empty() || s.size() > 7 || s[0] == '0') return false;
  std::uint32_t r = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    r = r * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  if (r == 0 || r > kMaxBlockRows) return false;
  row = r - 1;
  return true;
}

std::optional<double> parse_number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

// Whether a number's text is the one the import writes for the number it
// stands for (number_to_text), so that it may stand for the number: a plain
// decimal (a minus only before a value other than zero), without a leading
// zero, a trailing fractional zero or an exponent, of at most 15 significant
// digits and not below 1e-20. No two such texts read as one double, so each
// is the shortest text that reads back as its double.
bool written_as_imported(std::string_view s) {
  const std::size_t int_from = !s.empty() && s[0] == '-' ? 1 : 0;
  std::size_t i = int_from;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const std::size_t int_digits = i - int_from;
  if (int_digits == 0 || (int_digits > 1 && s[int_from] == '0')) return false;
  std::size_t significant = s[int_from] == '0' ? 0 : int_digits;
  if (i == s.size()) return significant <= 15 && !(int_from == 1 && significant == 0);  // "-0" is written "0"
  if (s[i] != '.') return false;
  const std::size_t frac_from = ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i != s.size() || i == frac_from || s.back() == '0') return false;
  if (significant == 0) {
    std::size_t leading = 0;
    while (s[frac_from + leading] == '0') ++leading;
    if (leading > 20) return false;
    significant = s.size() - frac_from - leading;
  } else {
    significant += s.size() - frac_from;
  }
  return significant <= 15;
}

enum class CellType { Number, Shared, Str, Inline, Bool, Error, Date };

std::optional<CellType> cell_type(std::string_view t) {
  if (t.empty() || (t.size() == 1 && t[0] == 'n')) return CellType::Number;
  if (t.size() == 1 && t[0] == 's') return CellType::Shared;
  if (t == "str") return CellType::Str;
  if (t == "inlineStr") return CellType::Inline;
  if (t == "b") return CellType::Bool;
  if (t == "e") return CellType::Error;
  if (t == "d") return CellType::Date;
  return std::nullopt;
}

// A name against a literal, compared without a call.
template <std::size_t N>
bool named(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// What the workbook knows that a sheet's cells are read with.
struct SheetContext {
  const SharedStrings& shared;
  const std::vector<NumberFormat>& xf_formats;
  bool date1904;
};

// A sheet part's reading, node by node, whoever reads the nodes: the cells
// of <sheetData>, each put into the sink at the end of its <c>. An error
// ends the reading; the nodes after it are not to be given.
class SheetLoop {
 public:
  SheetLoop(const SheetContext& context, CellSink& sink) : context_(context), sink_(sink) {}

  // `attribute(name)`: the element's attribute of that name without a
  // namespace, empty when absent.
  template <class Attribute>
  Status element(std::string_view name, bool empty, int depth, Attribute&& attribute);
  Status end_element(std::string_view name, int depth);
  // Whether `<name …><child>…</child></name>` is a cell with a value that
  // value_cell may read at once: the nodes one by one would come to the
  // same.
  bool takes_value_cell(std::string_view name, std::string_view child) const {
    return in_row_ && !cell_.open && collect_ == nullptr && !in_inline_ && phonetic_depth_ < 0 && named(name, "c") &&
           named(child, "v") && in_sheet_data_;
  }
  // Such a cell: opened by its start tag's attributes, then put with its
  // value once its nodes are read.
  template <class Attribute>
  Status open_value_cell(Attribute&& attribute) {
    return open_cell(false, attribute);
  }
  Status put_value_cell(std::string_view value) {
    cell_.has_value = true;
    return finish_cell(value);
  }
  // Whether the reading stands between the rows of <sheetData>, where rows
  // read apart may follow (rows_read).
  bool between_rows() const {
    return in_sheet_data_ && !in_row_ && !cell_.open && collect_ == nullptr && !in_inline_ && phonetic_depth_ < 0;
  }
  // Where the rows read so far leave the reading: the last row, and the
  // column a cell without a reference would take.
  struct RowPlace {
    std::uint32_t row = 0;
    std::int64_t next_col = 0;
  };
  RowPlace row_place() const { return {row_, next_col_}; }
  // A reading of rows apart, between rows of <sheetData> from the start.
  void enter_rows() { in_sheet_data_ = true; }
  // Rows read apart, as their nodes would have left this reading.
  void rows_read(RowPlace at) {
    row_ = at.row;
    next_col_ = at.next_col;
    row_seen_ = true;
    in_row_ = false;
  }
  // A text, CDATA or whitespace node.
  Status text(std::string_view v) {
    if (collect_ == nullptr) return {};
    if (collect_->size() + v.size() > kMaxCellTextBytes) return fail("cell text too large");
    collect_->append(v);
    return {};
  }

 private:
  template <class Attribute>
  Status open_cell(bool empty, Attribute&& attribute);
  // The open cell put, its <v> text `value`.
  Status finish_cell(std::string_view value);

  const SheetContext& context_;
  CellSink& sink_;
  // The cell being read and where text goes while inside <v> or <t>.
  struct Cell {
    bool open = false;
    std::uint32_t row = 0, col = 0;
    CellType type = CellType::Number;
    std::uint32_t style = 0;
    bool has_value = false;
    std::string value;        // <v>
    std::string inline_text;  // <is>'s <t>, phonetic runs left out
  } cell_;
  bool in_sheet_data_ = false;
  bool in_row_ = false;
  std::uint32_t row_ = 0;
  bool row_seen_ = false;
  std::int64_t next_col_ = 0;  // a cell without a reference continues the row
  std::string* collect_ = nullptr;
  int collect_depth_ = -1;
  bool in_inline_ = false;
  int phonetic_depth_ = -1;
};

Status SheetLoop::finish_cell(std::string_view value) {
  Cell& cell = cell_;
  cell.open = false;
  SheetCell out;
  if (cell.type == CellType::Inline) {
    if (!cell.has_value) return {};
    out.kind = SheetCell::Kind::Text;
    out.text = decode_ooxml_escapes(cell.inline_text);
  } else {
    if (!cell.has_value) return {};
    switch (cell.type) {
      case CellType::Number: {
        const NumberFormat f =
            cell.style < context_.xf_formats.size() ? context_.xf_formats[cell.style] : NumberFormat::Number;
        if (f == NumberFormat::Number && written_as_imported(value)) {
          if (!sink_.put_decimal(cell.row, cell.col, value)) return fail(sink_.overflow());
          return {};
        }
        const auto d = parse_number(value);
        if (!d) return fail(fmt::format("invalid number '{}'", value));
        out = numeric_cell(*d, f, context_.date1904);
        break;
      }
      case CellType::Shared: {
        std::uint32_t idx = 0;
        const std::string_view v = value;
        auto r = std::from_chars(v.data(), v.data() + v.size(), idx);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || idx >= context_.shared.size()) {
          return fail(fmt::format("invalid shared string index '{}'", value));
        }
        if (!sink_.put_text(cell.row, cell.col, context_.shared.at(idx))) return fail(sink_.overflow());
        return {};
      }
      case CellType::Str:
        out.kind = SheetCell::Kind::Text;
        out.text = decode_ooxml_escapes(value);
        break;
      case CellType::Bool:
        out.kind = SheetCell::Kind::Bool;
        if (value == "1" || value == "true") {
          out.boolean = true;
        } else if (value != "0" && value != "false") {
          return fail(fmt::format("invalid boolean '{}'", value));
        }
        break;
      case CellType::Error:
        if (const auto e = error_from_text(value)) {
          out.kind = SheetCell::Kind::Error;
          out.error = *e;
        } else {
          // An error name newer than the eight the import knows: its text.
          out.kind = SheetCell::Kind::Text;
          out.text = value;
        }
        break;
      case CellType::Date:
        out.kind = SheetCell::Kind::IsoDateTime;
        out.text = value;
        break;
      case CellType::Inline: break;
    }
  }
  if (!sink_.put(cell.row, cell.col, std::move(out))) return fail(sink_.overflow());
  return {};
}

template <class Attribute>
Status SheetLoop::open_cell(bool empty, Attribute&& attribute) {
  Cell& cell = cell_;
  cell.open = false;
  cell.type = CellType::Number;
  cell.style = 0;
  cell.has_value = false;
  cell.value.clear();
  cell.inline_text.clear();
  const std::string_view ref = attribute("r");
  if (ref.empty()) {
    if (next_col_ >= kMaxBlockCols) return fail("column beyond the last column of a sheet");
    cell.row = row_;
    cell.col = static_cast<std::uint32_t>(next_col_);
  } else if (!parse_cell_ref(ref, cell.row, cell.col)) {
    return fail(fmt::format("invalid cell reference '{}'", ref));
  }
  next_col_ = std::int64_t{cell.col} + 1;
  const std::string_view type_attr = attribute("t");
  if (type_attr.empty()) {
    cell.type = CellType::Number;
  } else if (type_attr.size() == 1 && type_attr[0] == 's') {
    cell.type = CellType::Shared;
  } else if (const auto ct = cell_type(type_attr)) {
    cell.type = *ct;
  } else {
    return fail(fmt::format("unknown cell type '{}'", type_attr));
  }
  if (const std::string_view sv = attribute("s"); !sv.empty()) {
    auto r = std::from_chars(sv.data(), sv.data() + sv.size(), cell.style);
    if (r.ec != std::errc() || r.ptr != sv.data() + sv.size()) return fail(fmt::format("invalid style '{}'", sv));
  }
  cell.open = !empty;
  return {};
}

template <class Attribute>
Status SheetLoop::element(std::string_view name, bool empty, int depth, Attribute&& attribute) {
  Cell& cell = cell_;
  if (!in_sheet_data_) {
    if (named(name, "sheetData") && !empty) in_sheet_data_ = true;
    return {};
  }
  if (named(name, "row") && !cell.open) {
    const std::string_view row_ref = attribute("r");
    if (row_ref.empty()) {
      if (row_seen_) {
        if (row_ + 1 >= kMaxBlockRows) return fail("row beyond the last row of a sheet");
        ++row_;
      }
    } else if (!parse_row_number(row_ref, row_)) {
      return fail(fmt::format("invalid row number '{}'", row_ref));
    }
    row_seen_ = true;
    next_col_ = 0;
    in_row_ = !empty;
  } else if (named(name, "c") && in_row_ && !cell.open) {
    return open_cell(empty, attribute);
  } else if (cell.open) {
    if (named(name, "v") && !in_inline_) {
      cell.has_value = true;
      cell.value.clear();
      if (!empty) {
        collect_ = &cell.value;
        collect_depth_ = depth;
      }
    } else if (named(name, "is")) {
      cell.has_value = true;
      in_inline_ = !empty;
    } else if (in_inline_ && named(name, "rPh")) {
      if (!empty) phonetic_depth_ = depth;
    } else if (in_inline_ && named(name, "t") && phonetic_depth_ < 0 && !empty) {
      collect_ = &cell.inline_text;
      collect_depth_ = depth;
    }
  }
  return {};
}

Status SheetLoop::end_element(std::string_view name, int depth) {
  if (collect_ && depth == collect_depth_) {
    collect_ = nullptr;
    collect_depth_ = -1;
  } else if (phonetic_depth_ >= 0 && depth == phonetic_depth_) {
    phonetic_depth_ = -1;
  } else if (in_inline_ && named(name, "is")) {
    in_inline_ = false;
  } else if (cell_.open && named(name, "c")) {
    return finish_cell(cell_.value);
  } else if (in_row_ && named(name, "row")) {
    in_row_ = false;
  } else if (in_sheet_data_ && named(name, "sheetData")) {
    in_sheet_data_ = false;
  }
  return {};
}

// Cells as a reader puts them, held in order, each with where the input
// must be known good before it may go on (stamped by the end of the node
// after it, as the scan's nodes end).
class CellItems : public CellSink {
 public:
  bool put(std::uint32_t row, std::uint32_t col, SheetCell cell) override {
    hold(row, col, Item::Cell).at = static_cast<std::uint32_t>(cells_.size());
    cells_.push_back(std::move(cell));
    return true;
  }
  bool put_text(std::uint32_t row, std::uint32_t col, std::string_view text) override {
    hold(row, col, Item::Text).text = text;
    return true;
  }
  bool put_decimal(std::uint32_t row, std::uint32_t col, std::string_view decimal) override {
    Item& it = hold(row, col, Item::Decimal);
    it.at = static_cast<std::uint32_t>(decimals_.size());
    it.size = static_cast<std::uint32_t>(decimal.size());
    decimals_.append(decimal);
    return true;
  }
  // The items held so far may go once the input is known good up to `at`.
  void stamp(std::uint64_t at) {
    for (; stamped_ < items_.size(); ++stamped_) items_[stamped_].release = at;
  }

 protected:
  struct Item {
    std::uint64_t release;
    std::uint32_t row, col;
    enum Kind : std::uint8_t { Cell, Text, Decimal, Error } kind;
    std::uint32_t at, size;  // a cell's place in `cells_`; a decimal's text in `decimals_`
    std::string_view text;   // a shared string
  };
  Item& hold(std::uint32_t row, std::uint32_t col, Item::Kind kind) {
    Item& it = items_.emplace_back();
    it.release = 0;
    it.row = row;
    it.col = col;
    it.kind = kind;
    return it;
  }
  // A cell item put into `out`.
  template <class Sink>
  bool give(Sink& out, Item& it) {
    switch (it.kind) {
      case Item::Text: return out.put_text(it.row, it.col, it.text);
      case Item::Decimal: return out.put_decimal(it.row, it.col, std::string_view(decimals_).substr(it.at, it.size));
      case Item::Cell: return out.put(it.row, it.col, std::move(cells_[it.at]));
      case Item::Error: break;
    }
    return false;
  }
  std::vector<Item> items_;
  std::vector<SheetCell> cells_;
  std::string decimals_;
  std::size_t stamped_ = 0;
};

// The cells a sheet scan finds, held back until the input is known good
// far enough past the node that gave them that the node stream would give
// that node too: should the scan meet an anomaly, the node stream reads
// the part again, and exactly the cells put so far are passed over.
class HeldCells final : public CellItems {
 public:
  explicit HeldCells(CellSink& out) : out_(out) {}

  std::string overflow() const override { return out_.overflow(); }
  // The reading's end with this error, held like a cell.
  void hold_error(std::string text) {
    error_ = std::move(text);
    hold(0, 0, Item::Error);
  }
  // Puts the items whose time has come; false once the reading has ended
  // (the error held, or the sink full), with `result()` its outcome.
  bool release(std::uint64_t known_good) {
    if (known_good == UINT64_MAX) stamp(known_good);
    for (; head_ < stamped_ && items_[head_].release <= known_good; ++head_) {
      Item& it = items_[head_];
      if (it.kind == Item::Error) {
        result_ = fail(error_);
        return false;
      }
      ++given_;
      if (!give(out_, it)) {
        result_ = fail(out_.overflow());
        return false;
      }
    }
    if (head_ == items_.size()) {
      items_.clear();
      cells_.clear();
      decimals_.clear();
      head_ = stamped_ = 0;
    } else if (head_ >= 4096) {
      // The items given go, and the cells and texts only they held.
      std::uint32_t cells_from = static_cast<std::uint32_t>(cells_.size());
      std::uint32_t decimals_from = static_cast<std::uint32_t>(decimals_.size());
      for (std::size_t k = head_; k < items_.size(); ++k) {
        if (items_[k].kind == Item::Cell) cells_from = std::min(cells_from, items_[k].at);
        if (items_[k].kind == Item::Decimal) decimals_from = std::min(decimals_from, items_[k].at);
      }
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      for (Item& it : items_) {
        if (it.kind == Item::Cell) it.at -= cells_from;
        if (it.kind == Item::Decimal) it.at -= decimals_from;
      }
      cells_.erase(cells_.begin(), cells_.begin() + cells_from);
      decimals_.erase(0, decimals_from);
      stamped_ -= head_;
      head_ = 0;
    }
    return true;
  }
  const Status& result() const { return result_; }
  // How many cells went into the sink.
  std::uint64_t given() const { return given_; }
  // Whether items are held still: what follows them must be held too.
  bool holding() const { return head_ < items_.size(); }
  // A cell put into `out`, the sink itself known by its own type, at once
  // as release would put it; false once the sink is full, with `result()`
  // its outcome.
  template <class Sink, class Put>
  bool give_now(Sink& out, Put&& put) {
    ++given_;
    if (put(out)) return true;
    result_ = fail(out.overflow());
    return false;
  }
  CellSink& sink() const { return out_; }

 private:
  CellSink& out_;
  std::size_t head_ = 0;
  std::string error_;
  Status result_;
  std::uint64_t given_ = 0;
};

// The attribute of a scanned tag by its name, outside any namespace; empty
// when absent.
auto attribute_of(std::span<const zip::PlainAttr> attrs) {
  return [attrs](const auto& n) {
    for (const zip::PlainAttr& a : attrs) {
      if (!a.prefixed && named(a.local, n)) return a.value;
    }
    return std::string_view();
  };
}

// The cells a chunk of rows puts, held as the scan holds them.
class ChunkCells final : public CellItems {
 public:
  std::string overflow() const override { return {}; }
  std::size_t size() const { return items_.size(); }
  std::uint64_t release_of(std::size_t k) const { return items_[k].release; }
  // Item `k` put into `out`.
  template <class Sink>
  bool give(Sink& out, std::size_t k) {
    return CellItems::give(out, items_[k]);
  }
  // Room for the cells of about `bytes` of rows, at 16 bytes a cell and
  // more.
  void reserve_for(std::size_t bytes) {
    items_.reserve(bytes / 16);
    decimals_.reserve(bytes / 8);
  }
  struct Mark {
    std::size_t items, cells, decimals;
  };
  Mark mark() const { return {items_.size(), cells_.size(), decimals_.size()}; }
  void back_to(Mark m) {
    items_.resize(m.items);
    cells_.resize(m.cells);
    decimals_.resize(m.decimals);
    stamped_ = std::min(stamped_, m.items);
  }
  // Emptied and wiped: the cells are the part's.
  void clear() {
    for (SheetCell& c : cells_) core::wipe_string(c.text);
    core::wipe_string(decimals_);
    items_.clear();
    cells_.clear();
    decimals_.clear();
    stamped_ = 0;
  }
};

// A stretch of a sheet part cut at a row's end, and what reading its rows
// came to: the cells of its whole plain rows, and where they leave the
// sheet's reading.
struct RowChunk : ChunkBytes {
  ChunkCells cells;
  std::uint64_t rows = 0;
  SheetLoop::RowPlace place;

  void prepare(std::size_t bytes) {
    cells.reserve_for(bytes);
    rows = 0;
  }
  void clear() { cells.clear(); }
};

// The chunk's rows as long as they are plain, each read by a sheet loop
// of its own as the scan's nodes would be: a row with its number, holding
// empty cells and cells of one value (PlainLeaf), written in the plain
// form, all of it within the loop's rules. The first row otherwise, or
// one that ends beyond the chunk, ends the reading (of its cells none is
// kept), and the scan reads on from there.
void read_plain_rows(RowChunk& c, const SheetContext& context) {
  // A longer tag or cell is left to the scan, whose window takes a token
  // of up to a megabyte.
  constexpr std::size_t kAttrs = 16, kMaxName = 1000, kMaxTag = 64 << 10;
  constexpr std::uint64_t kMargin = zip::PlainXmlScan::kMargin;
  const std::string_view w(c.bytes, c.len);
  const std::size_t n = w.size();
  ChunkCells& cells = c.cells;
  cells.clear();
  c.good = 0;
  c.rows = 0;
  SheetLoop loop(context, cells);
  loop.enter_rows();
  zip::PlainAttr attrs[kAttrs];
  std::size_t i = 0;
  while (i < n) {
    const ChunkCells::Mark mark = cells.mark();
    if (!tag_named(w, i, "row")) break;
    std::size_t j = i + 4, count = 0;
    bool empty = false;
    if (!zip::plain_tag_attrs(w.data(), n, j, attrs, kAttrs, kMaxName, count, empty) || j - i > kMaxTag) break;
    const auto row_attr = attribute_of(std::span<const zip::PlainAttr>(attrs, count));
    // A row without its number follows the one before, which may lie in
    // another chunk.
    if (row_attr("r").empty()) break;
    cells.stamp(c.base + j + kMargin);
    if (!loop.element("row", empty, 0, row_attr)) break;
    bool whole = empty;
    while (!whole) {
      if (tag_named(w, j, "/row>")) {
        j += 6;
        cells.stamp(c.base + j + kMargin);
        whole = static_cast<bool>(loop.end_element("row", 0));
        break;
      }
      if (!tag_named(w, j, "c")) break;
      const std::size_t tag = j;
      j += 2;
      if (!zip::plain_tag_attrs(w.data(), n, j, attrs, kAttrs, kMaxName, count, empty) || j - tag > kMaxTag) break;
      const auto cell_attr = attribute_of(std::span<const zip::PlainAttr>(attrs, count));
      if (empty) {
        cells.stamp(c.base + j + kMargin);
        if (!loop.element("c", true, 1, cell_attr)) break;
        continue;
      }
      zip::PlainLeaf leaf;
      std::size_t after = 0;
      if (!zip::read_plain_leaf(w.data(), n, c.base, tag, tag + 2, j, std::span<const zip::PlainAttr>(attrs, count), 1,
                                kMaxName, leaf, after) ||
          after - tag > kMaxTag || !loop.takes_value_cell(leaf.name, leaf.child)) {
        break;
      }
      // As the scan's handler takes a leaf (SheetScan::leaf).
      cells.stamp(leaf.ends[0] + kMargin);
      if (!loop.open_value_cell(cell_attr) || !loop.put_value_cell(leaf.text)) break;
      j = after;
    }
    if (!whole) {
      cells.back_to(mark);
      break;
    }
    i = c.good = j;
    ++c.rows;
    c.place = loop.row_place();
  }
}

// The sheet loop as the scan's handler: its cells and its error held.
class SheetScan {
 public:
  SheetScan(const SheetContext& context, CellSink& sink, const XlsxChunking& chunking)
      : context_(context), chunking_(chunking), held_(sink), loop_(context, held_) {}

  bool element(std::string_view name, std::span<const zip::PlainAttr> attrs, bool empty, int depth) {
    if (!ended_) keep(loop_.element(name, empty, depth, attribute_of(attrs)));
    return true;
  }
  bool end_element(std::string_view name, int depth) {
    if (!ended_) keep(loop_.end_element(name, depth));
    return true;
  }
  bool text(std::string_view v, bool /*blank*/, int /*depth*/) {
    if (!ended_) keep(loop_.text(v));
    return true;
  }
  // Most cells, `<c …><v>…</v></c>`, at once: the cell opened and put as
  // its nodes would, each node's end told where an error would hold it.
  bool leaf(const zip::PlainLeaf& l) {
    if (ended_ || !loop_.takes_value_cell(l.name, l.child) || l.text.size() > kMaxCellTextBytes) {
      return zip::hand_on_leaf(*this, l);
    }
    node_end(l.ends[0]);
    const Status opened = loop_.open_value_cell(attribute_of(l.attrs));
    keep(opened);
    for (int k = 1; k < 5; ++k) node_end(l.ends[k]);
    if (opened) keep(loop_.put_value_cell(l.text));
    return true;
  }
  void node_end(std::uint64_t end) { held_.stamp(end + zip::PlainXmlScan::kMargin); }
  bool known_good(std::uint64_t upto) { return held_.release(upto); }

  // The rows from a row's start tag between rows, read in chunks: not again
  // soon after a run that took little, so that a part whose rows are not
  // plain is not read ahead over and over.
  bool takes_run(std::string_view ahead, std::uint64_t at, int /*depth*/) {
    return chunking_.chunks && !ended_ && pace_.allows(at) && tag_named(ahead, 0, "row") && loop_.between_rows();
  }
  bool run(zip::RunInput& in);

  const Status& result() const { return held_.result(); }
  std::uint64_t given() const { return held_.given(); }

 private:
  void keep(const Status& st) {
    if (st) return;
    ended_ = true;
    held_.hold_error(st.error());
  }
  // A chunk's cells put, those the input is known good for at once (unless
  // cells are held before them), the others held; false once the reading
  // has ended.
  bool join(RowChunk& c);
  template <class Sink>
  bool join_into(RowChunk& c, Sink& sink);
  // The sink's buffers mapped in on the pool's threads a little ahead of
  // the cells, so that this thread does not wait on the kernel zeroing
  // their fresh pages.
  void map_ahead(const BlockSink& sink);

  const SheetContext& context_;
  const XlsxChunking& chunking_;
  HeldCells held_;
  SheetLoop loop_;
  bool ended_ = false;
  std::unique_ptr<ChunkPool<RowChunk>> chunks_;
  RunPace pace_;
  std::array<std::uintptr_t, 4> mapped_to_{};  // how far each of the sink's buffers is asked to be mapped in
};

bool SheetScan::join(RowChunk& c) {
  // The usual sink called as itself, not through its interface.
  if (auto* block = dynamic_cast<BlockSink*>(&held_.sink())) return join_into(c, *block);
  return join_into(c, held_.sink());
}

template <class Sink>
bool SheetScan::join_into(RowChunk& c, Sink& sink) {
  const std::uint64_t good = c.base + c.good;
  // The cells held from before this chunk go first, as far as they may.
  if (held_.holding() && !held_.release(good)) return false;
  ChunkCells& cells = c.cells;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (!held_.holding() && cells.release_of(k) <= good) {
      if (!held_.give_now(sink, [&](Sink& out) { return cells.give(out, k); })) return false;
    } else {
      cells.give(held_, k);
      held_.stamp(cells.release_of(k));
    }
  }
  if (c.rows > 0) {
    loop_.rows_read(c.place);
    g_chunked_rows.fetch_add(c.rows, std::memory_order_relaxed);
  }
  if constexpr (std::is_same_v<Sink, BlockSink>) map_ahead(sink);
  return !held_.holding() || held_.release(good);
}

void SheetScan::map_ahead(const BlockSink& sink) {
  constexpr std::uintptr_t kAhead = core::kHugePageBytes, kPiece = 256 << 10;
  const auto room = sink.room();
  for (std::size_t i = 0; i < room.size(); ++i) {
    const auto at = reinterpret_cast<std::uintptr_t>(room[i].at), end = at + room[i].bytes;
    std::uintptr_t& done = mapped_to_[i];
    if (done < at || done > end) done = at;  // a buffer not begun, or moved
    const std::uintptr_t to = std::min(end, at + kAhead);
    if (to >= done + kPiece || (to == end && to > done)) {
      chunks_->map_in({reinterpret_cast<void*>(done), to - done});
      done = to;
    }
  }
}

bool SheetScan::run(zip::RunInput& in) {
  if (!chunks_) {
    const SheetContext& context = context_;
    chunks_ = std::make_unique<ChunkPool<RowChunk>>([&context](RowChunk& c) { read_plain_rows(c, context); },
                                                    chunking_.workers);
  }
  const std::size_t want = std::max<std::size_t>(chunking_.chunk_bytes, 1);
  const std::uint64_t from = in.base();
  const bool go = read_in_chunks(in, *chunks_, want, "</row>", [this](RowChunk& c) { return join(c); });
  pace_.ran(from, in.resume(), want);
  return go;
}

// The sink of the node stream's reading after a scan that left off: the
// cells the scan put already are passed over.
class PassedOver final : public CellSink {
 public:
  PassedOver(CellSink& out, std::uint64_t given) : out_(out), left_(given) {}
  bool put(std::uint32_t row, std::uint32_t col, SheetCell cell) override {
    if (left_ > 0) return --left_, true;
    return out_.put(row, col, std::move(cell));
  }
  bool put_text(std::uint32_t row, std::uint32_t col, std::string_view text) override {
    if (left_ > 0) return --left_, true;
    return out_.put_text(row, col, text);
  }
  bool put_decimal(std::uint32_t row, std::uint32_t col, std::string_view decimal) override {
    if (left_ > 0) return --left_, true;
    return out_.put_decimal(row, col, decimal);
  }
  std::string overflow() const override { return out_.overflow(); }

 private:
  CellSink& out_;
  std::uint64_t left_;
};

Status read_sheet_nodes(zip::XmlStream& xml, SheetLoop& loop) {
  using Node = zip::XmlStream::Node;
  for (;;) {
    BRISEL_TRY(const bool more, xml.next());
    if (!more) return {};
    const Node type = xml.node();
    if (type == Node::Element) {
      BRISEL_CHECK(loop.element(xml.local_name(), xml.is_empty_element(), xml.depth(),
                                [&xml](const char* n) { return xml.attribute_view(n).value_or(std::string_view()); }));
    } else if (type == Node::EndElement) {
      BRISEL_CHECK(loop.end_element(xml.local_name(), xml.depth()));
    } else if (type == Node::Text || type == Node::CData || type == Node::Whitespace ||
               type == Node::SignificantWhitespace) {
      BRISEL_CHECK(loop.text(xml.value()));
    }
  }
}

class XlsxWorkbook final : public Workbook {
 public:
  struct Sheet {
    std::string name;
    std::string part;  // empty: the relationship names no part
  };

  // A sheet's part opened and inflating ahead on a thread of its own since
  // the workbook was opened.
  struct Ahead {
    std::size_t sheet = 0;
    std::unique_ptr<zip::EntryStream> stream;
  };

  XlsxWorkbook(zip::Archive archive, std::uint64_t sheet_bound, std::vector<Sheet> sheets, bool date1904,
               SharedStrings shared, std::vector<NumberFormat> xf_formats, XlsxSheetReading reading,
               const XlsxChunking& chunking, Ahead ahead)
      : archive_(std::move(archive)),
        sheet_bound_(sheet_bound),
        sheets_(std::move(sheets)),
        date1904_(date1904),
        shared_(std::move(shared)),
        xf_formats_(std::move(xf_formats)),
        reading_(reading),
        chunking_(chunking),
        ahead_(std::move(ahead)) {
    std::unordered_map<std::string_view, std::size_t> first_of;
    same_as_.reserve(sheets_.size());
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      const auto [it, fresh] =
          sheets_[i].part.empty() ? std::pair{first_of.end(), true} : first_of.emplace(sheets_[i].part, i);
      same_as_.push_back(fresh ? std::nullopt : std::optional<std::size_t>(it->second));
    }
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    names.reserve(sheets_.size());
    for (const auto& s : sheets_) names.push_back(s.name);
    return names;
  }

  Status read_sheet(std::size_t index, CellSink& sink) override;

 protected:
  std::optional<std::size_t> same_source(std::size_t index) const override { return same_as_.at(index); }

 private:
  zip::Archive archive_;
  std::uint64_t sheet_bound_;
  std::vector<Sheet> sheets_;
  bool date1904_;
  SharedStrings shared_;
  std::vector<NumberFormat> xf_formats_;
  XlsxSheetReading reading_;
  XlsxChunking chunking_;
  std::vector<std::optional<std::size_t>> same_as_;  // per sheet: the first naming its part
  zip::PlainXmlScan scan_;                           // its window kept from sheet to sheet
  Ahead ahead_;
};

Status XlsxWorkbook::read_sheet(std::size_t index, CellSink& sink) {
  const Sheet& sheet = sheets_.at(index);
  if (sheet.part.empty()) return fail("the sheet's relationship names no part");
  std::unique_ptr<zip::EntryStream> ahead, stream;
  if (ahead_.stream && ahead_.sheet == index) ahead = std::move(ahead_.stream);
  if (!ahead) {
    BRISEL_TRY(stream, archive_.open_entry(sheet.part, sheet_bound_));
  }
  const zip::EntryStream& entry = ahead ? *ahead : *stream;
  sink.expect_part_bytes(std::min(entry.stated_size(), sheet_bound_));
  const SheetContext context{shared_, xf_formats_, date1904_};
  std::uint64_t given = 0;
  // The scan reads only what the node stream's own tokenizer would, which
  // reads only an entry it can read again.
  if (reading_ == XlsxSheetReading::Scan && entry.can_reopen()) {
    const XlsxChunking chunking = chunking_for_part(chunking_, entry.stated_size());
    SheetScan handler(context, sink, chunking);
    if (!ahead) ahead = zip::read_ahead(std::move(stream), zip::PlainXmlScan::kChunk);
    const auto end = scan_.run(*ahead, handler);
    ahead.reset();  // its thread ends before the part is opened again
    if (end != zip::PlainXmlScan::End::Anomaly) return handler.result();
    given = handler.given();
    g_rereads.fetch_add(1, std::memory_order_relaxed);
    BRISEL_TRY(stream, archive_.open_entry(sheet.part, sheet_bound_));
  }
  BRISEL_TRY(auto xml, zip::XmlStream::open(std::move(stream)));
  PassedOver rest(sink, given);
  SheetLoop loop(context, rest);
  return read_sheet_nodes(xml, loop);
}

Result<std::unique_ptr<Workbook>> open_archive(zip::Archive archive, const XlsxBounds& bounds, XlsxSheetReading reading,
                                               const XlsxChunking& chunking) {
  const std::vector<std::string> entries = archive.names();
  // The workbook part, by its content type; the usual name otherwise.
  std::string workbook_part;
  if (has_entry(entries, "[Content_Types].xml")) {
    BRISEL_TRY(auto types, parse_part(archive, "[Content_Types].xml", bounds.whole_part));
    each_child(child(types->doc, "Types"), "Override", [&](pugi::xml_node o) {
      const std::string_view ct = o.attribute("ContentType").value();
      for (auto main : kMainContentTypes) {
        if (ct == main && workbook_part.empty())
          workbook_part = resolve_part_target("", o.attribute("PartName").value());
      }
    });
  }
  if (workbook_part.empty() && has_entry(entries, "xl/workbook.xml")) workbook_part = "xl/workbook.xml";
  if (workbook_part.empty() || !has_entry(entries, workbook_part)) {
    return fail("not an Office Open XML workbook: no workbook part");
  }

  BRISEL_TRY(auto workbook, parse_part(archive, workbook_part, bounds.whole_part));
  const pugi::xml_node root = child(workbook->doc, "workbook");
  if (!root) return fail(fmt::format("{}: no workbook element", workbook_part));
  const bool date1904 = xml_true(child(root, "workbookPr").attribute("date1904").value());

  // Relationships of the workbook part: sheet parts by id, styles, strings.
  std::unordered_map<std::string, std::string> targets;
  std::string styles_part, strings_part;
  const std::string rels = rels_part_of(workbook_part);
  if (has_entry(entries, rels)) {
    BRISEL_TRY(auto doc, parse_part(archive, rels, bounds.whole_part));
    each_child(child(doc->doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
      if (std::string_view(r.attribute("TargetMode").value()) == "External") return;
      const std::string target = resolve_part_target(workbook_part, r.attribute("Target").value());
      const std::string_view type = r.attribute("Type").value();
      targets.emplace(r.attribute("Id").value(), target);
      auto ends = [&](std::string_view suffix) {
        return type.size() >= suffix.size() && type.substr(type.size() - suffix.size()) == suffix;
      };
      if (ends("/styles") && styles_part.empty()) styles_part = target;
      if (ends("/sharedStrings") && strings_part.empty()) strings_part = target;
    });
  }
  const std::string folder = workbook_part.substr(0, workbook_part.rfind('/') + 1);
  if (styles_part.empty() && has_entry(entries, folder + "styles.xml")) styles_part = folder + "styles.xml";
  if (strings_part.empty() && has_entry(entries, folder + "sharedStrings.xml")) {
    strings_part = folder + "sharedStrings.xml";
  }

  std::vector<XlsxWorkbook::Sheet> sheets;
  each_child(child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
    XlsxWorkbook::Sheet sheet{s.attribute("name").value(), {}};
    const auto it = targets.find(std::string(relationship_id(s)));
    if (it != targets.end() && has_entry(entries, it->second)) sheet.part = it->second;
    sheets.push_back(std::move(sheet));
  });

  std::vector<NumberFormat> xf_formats;
  if (!styles_part.empty() && has_entry(entries, styles_part)) {
    BRISEL_TRY(auto styles, parse_part(archive, styles_part, bounds.whole_part));
    const pugi::xml_node ss = child(styles->doc, "styleSheet");
    std::unordered_map<std::uint32_t, NumberFormat> custom;
    each_child(child(ss, "numFmts"), "numFmt", [&](pugi::xml_node f) {
      custom[f.attribute("numFmtId").as_uint()] = custom_number_format(f.attribute("formatCode").value());
    });
    each_child(child(ss, "cellXfs"), "xf", [&](pugi::xml_node xf) {
      const std::uint32_t id = xf.attribute("numFmtId").as_uint();
      const auto it = custom.find(id);
      xf_formats.push_back(it != custom.end() ? it->second : builtin_number_format(id));
    });
  }

  SharedStrings shared;
  XlsxWorkbook::Ahead ahead;
  if (!strings_part.empty() && has_entry(entries, strings_part)) {
    // The first sheet's part inflates while the shared strings are read, so
    // that its reading starts on steps already inflated; not where the
    // chunks have no threads of their own (two cores or fewer), as then no
    // core would be idle for it. A part that does not open is left for the
    // sheet's reading to open and refuse.
    const auto first = std::find_if(sheets.begin(), sheets.end(), [](const auto& s) { return !s.part.empty(); });
    if (reading == XlsxSheetReading::Scan && first != sheets.end() && chunk_workers(chunking.workers) > 0) {
      auto entry = archive.open_entry(first->part, bounds.sheet_part);
      if (entry && (*entry)->can_reopen()) {
        ahead.sheet = static_cast<std::size_t>(first - sheets.begin());
        ahead.stream = zip::read_ahead(std::move(*entry), zip::PlainXmlScan::kChunk);
      }
    }
    BRISEL_CHECK(read_shared_strings(archive, strings_part, bounds.whole_part, reading, chunking, shared));
  }

  return std::unique_ptr<Workbook>(
      std::make_unique<XlsxWorkbook>(std::move(archive), bounds.sheet_part, std::move(sheets), date1904,
                                     std::move(shared), std::move(xf_formats), reading, chunking, std::move(ahead)));
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path) { return open_xlsx(path, XlsxBounds{}); }

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path, const XlsxBounds& bounds) {
  BRISEL_TRY(auto archive, zip::Archive::open(path));
  return open_archive(std::move(archive), bounds, XlsxSheetReading::Scan, XlsxChunking{});
}

Result<std::unique_ptr<Workbook>> open_xlsx_memory(std::string bytes) {
  return open_xlsx_memory(std::move(bytes), XlsxSheetReading::Scan);
}

Result<std::unique_ptr<Workbook>> open_xlsx_memory(std::string bytes, XlsxSheetReading reading,
                                                   const XlsxBounds& bounds, const XlsxChunking& chunking) {
  BRISEL_TRY(auto archive, zip::Archive::open_memory(std::move(bytes)));
  return open_archive(std::move(archive), bounds, reading, chunking);
}

std::uint64_t xlsx_sheet_rereads() { return g_rereads.load(std::memory_order_relaxed); }

std::uint64_t xlsx_rows_read_in_chunks() { return g_chunked_rows.load(std::memory_order_relaxed); }

std::uint64_t xlsx_strings_read_in_chunks() { return g_chunked_strings.load(std::memory_order_relaxed); }

}  // namespace brisel::imports::spreadsheet
