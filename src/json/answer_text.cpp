#include "json/answer_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "brisel/core/huge_pages.hpp"
#include "brisel/core/secret.hpp"
#include "brisel/core/wipe.hpp"
#include "utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brisel {
namespace {

// The binary subtype that marks a carried JSON text of a list item. No
// command answers bytes of its own in a binary value.
constexpr std::uint64_t kJsonTextSubtype = 0x4A53;

const char* chars_of(const Json::binary_t& bytes) { return reinterpret_cast<const char*>(bytes.data()); }

bool has_subtype(const Json& v, std::uint64_t subtype) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == subtype;
}

// The library's writer, writing onto the end of a text of ours.
template <class Out>
class OutputTo final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit OutputTo(Out& out) : out_(out) {}
  void write_character(char c) override { out_.push_back(c); }
  void write_characters(const char* s, std::size_t n) override { out_.append(s, n); }

 private:
  Out& out_;
};

template <class Out>
void dump_into(Out& out, const Json& value, Json::error_handler_t invalid_utf8 = Json::error_handler_t::replace) {
  nlohmann::detail::serializer<Json> writer(std::make_shared<OutputTo<Out>>(out), ' ', invalid_utf8);
  writer.dump(value, false, false, 0);
}

// Below this a text stays in the heap: a few pages fault cheaper than the
// first huge page of a mapping of its own.
constexpr std::size_t kLargeTextFrom = 64 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// The least block the allocator always maps of its own, whatever its
// threshold for mapping has moved to after earlier frees (that threshold
// never rises past 32 MiB). Untouched, the block costs address space only.
constexpr std::size_t kLargeTextBlock = 32 * 1024 * 1024;
// The allocator's own bytes around a mapped block: a string asking for the
// block less this maps exactly the block, a whole number of huge pages,
// which the system places on a huge-page boundary.
constexpr std::size_t kMappedBlockOverhead = 32;

// The bytes of `word` that need a look of their own, each as its high bit:
// a control character, a quote, a backslash, and with `multi_byte` a byte of
// a multi-byte sequence.
std::uint64_t look_bits(std::uint64_t word, bool multi_byte) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return below_space | has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) |
         (multi_byte ? word & kHighBits : 0);
}

// Whether one of the eight bytes of `word` needs a look of its own (a byte of
// a multi-byte sequence too, unless the rest of the text is known to be
// valid UTF-8).
bool needs_look(std::uint64_t word, bool utf8_checked) { return look_bits(word, !utf8_checked) != 0; }

std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// How many bytes `c` takes inside a quoted text: one, two for a quote, a
// backslash and the five controls with a letter of their own, six for the
// other controls (\u00XX).
std::size_t escape_length(unsigned char c) {
  if (c == '"' || c == '\\') return 2;
  if (c >= 0x20) return 1;
  switch (c) {
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r': return 2;
    default: return 6;
  }
}

// Writes the escape of `c` (escape_length(c) > 1 bytes) at `at`.
void write_escape(char* at, unsigned char c) {
  at[0] = '\\';
  switch (c) {
    case '"': at[1] = '"'; return;
    case '\\': at[1] = '\\'; return;
    case '\b': at[1] = 'b'; return;
    case '\t': at[1] = 't'; return;
    case '\n': at[1] = 'n'; return;
    case '\f': at[1] = 'f'; return;
    case '\r': at[1] = 'r'; return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      std::memcpy(at + 1, "u00", 3);
      at[4] = kHex[c >> 4];
      at[5] = kHex[c & 0xF];
    }
  }
}

// Whether none of the 32 bytes at `at` needs a look (a multi-byte sequence's
// bytes included).
bool plain_32(const char* at) {
#if defined(__SSE2__)
  // As signed bytes, the controls and every byte past ASCII are below a space.
  const auto special = [](const char* from) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  };
  return _mm_movemask_epi8(_mm_or_si128(special(at), special(at + 16))) == 0;
#else
  return (look_bits(word_at(at), true) | look_bits(word_at(at + 8), true) | look_bits(word_at(at + 16), true) |
          look_bits(word_at(at + 24), true)) == 0;
#endif
}

// How many bytes the escapes of `s` add to it, checking on the way that it
// is valid UTF-8 (is_valid_utf8's judgement): one pass for both, since
// the text was just written and is read once more while still in the cache.
// None when it is not valid UTF-8.
std::optional<std::size_t> escape_extra_if_utf8(std::string_view s) {
  const char* const p = s.data();
  const std::size_t n = s.size();
  std::size_t extra = 0;
  std::size_t i = 0;
  while (i < n) {
    // A long text is mostly plain: 32 bytes are passed over at once, then 8.
    while (i + 32 <= n && plain_32(p + i)) i += 32;
    while (i + 8 <= n && look_bits(word_at(p + i), true) == 0) i += 8;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(s, i);
      if (len == 0) return std::nullopt;
      i += len;
    } else {
      extra += escape_length(c) - 1;
      ++i;
    }
  }
  return extra;
}

// The block of the last whole answer's text, zeroed, kept for the next one:
// one at a time is what the thread of a ticket needs (two answers being
// written at once simply take a second block). A block past kKeepAtMost goes
// back to the system rather than holding that much memory idle.
constexpr std::size_t kKeepAtMost = 256 * 1024 * 1024;

struct KeptBlock {
  std::mutex mu;
  char* block = nullptr;
  std::size_t bytes = 0;
};

KeptBlock& kept_block() {
  // Never destroyed: a text may end after the program's statics.
  static auto* kept = new KeptBlock;
  return *kept;
}

// A zeroed block of at least `least` bytes: the kept one when it is large
// enough, else a new one.
std::pair<char*, std::size_t> take_block(std::size_t least) {
  KeptBlock& k = kept_block();
  {
    std::lock_guard<std::mutex> g(k.mu);
    if (k.block != nullptr && k.bytes >= least) return {std::exchange(k.block, nullptr), std::exchange(k.bytes, 0)};
  }
  std::size_t bytes = kLargeTextBlock;
  while (bytes < least) bytes *= 2;
  void* block = core::map_huge_block(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return {static_cast<char*>(block), bytes};
}

// Takes back a block that is all zeros: kept when it is the larger one.
void keep_block(char* block, std::size_t bytes) noexcept {
  if (bytes <= kKeepAtMost) {
    KeptBlock& k = kept_block();
    std::lock_guard<std::mutex> g(k.mu);
    if (k.block == nullptr || k.bytes < bytes) {
      std::swap(block, k.block);
      std::swap(bytes, k.bytes);
    }
  }
  core::unmap_huge_block(block, bytes);
}

}  // namespace

AnswerText::AnswerText(AnswerText&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

AnswerText& AnswerText::operator=(AnswerText&& other) noexcept {
  // What this held goes with `taken`, which zeros it and gives it back.
  AnswerText taken(std::move(other));
  std::swap(block_, taken.block_);
  std::swap(size_, taken.size_);
  std::swap(capacity_, taken.capacity_);
  return *this;
}

AnswerText::~AnswerText() { give_back(); }

void AnswerText::give_back() noexcept {
  if (block_ == nullptr) return;
  core::secure_zero(block_, size_);
  keep_block(block_, capacity_);
  block_ = nullptr;
  size_ = capacity_ = 0;
}

void AnswerText::move_to_larger(std::size_t extra) {
  const auto [block, bytes] = take_block(std::max(size_ + extra, 2 * capacity_));
  if (size_ > 0) std::memcpy(block, block_, size_);
  const std::size_t size = size_;
  give_back();
  block_ = block;
  size_ = size;
  capacity_ = bytes;
}

void AnswerText::append(const char* s, std::size_t n) {
  reserve(n);
  if (n > 0) std::memcpy(block_ + size_, s, n);
  size_ += n;
}

void AnswerText::resize(std::size_t n) {
  if (n > size_) {
    reserve(n - size_);
  } else {
    core::secure_zero(block_ + n, size_ - n);
  }
  size_ = n;
}

void AnswerText::wipe() noexcept {
  if (block_ != nullptr) core::secure_zero(block_, size_);
  size_ = 0;
}

bool is_json_text_answer(const Json& answer) {
  // A list is written as a whole, so its first item tells; an empty list
  // dumps as the same "[]" either way.
  return answer.is_array() && !answer.empty() && has_subtype(answer.front(), kJsonTextSubtype);
}

void append_answer_text(std::string& out, const Json& answer) {
  if (is_json_text_answer(answer)) {
    std::size_t size = 1 + answer.size();
    for (const auto& item : answer) size += item.get_binary().size();
    reserve_answer_room(out, size);
    out.push_back('[');
    bool first = true;
    for (const auto& item : answer) {
      if (!first) out.push_back(',');
      first = false;
      const auto& bytes = item.get_binary();
      out.append(chars_of(bytes), bytes.size());
    }
    out.push_back(']');
  } else {
    dump_into(out, answer);
  }
}

void append_answer_text(std::string& out, const Answer& answer) {
  if (!answer.is_text()) return append_answer_text(out, answer.value());
  reserve_answer_room(out, answer.text().size());
  out.append(answer.text().view());
}

std::string answer_text(const Json& answer) {
  std::string out;
  append_answer_text(out, answer);
  return out;
}

std::string answer_text(const Answer& answer) {
  std::string out;
  append_answer_text(out, answer);
  return out;
}

Json answer_value(Json answer) {
  if (!is_json_text_answer(answer)) return answer;
  return Json::parse(answer_text(answer));
}

Json answer_value(const Answer& answer) {
  if (answer.is_text()) return Json::parse(answer.text().view());
  return answer_value(answer.value());
}

Json answer_value(Answer&& answer) {
  if (answer.is_text()) return Json::parse(answer.text().view());
  return answer_value(std::move(answer.value()));
}

Result<Json> answered_value(Result<Answer> answer) {
  if (!answer) return fail(std::move(answer.error()));
  return answer_value(std::move(*answer));
}

Json json_text_item(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Json::binary(Json::binary_t::container_type(bytes, bytes + text.size()), kJsonTextSubtype);
}

void JsonItemRuns::end_run() {
  runs_.push_back(json_text_item(run_));
  run_.clear();
}

void JsonItemRuns::move_into(Json& list) {
  if (!run_.empty()) end_run();
  auto& items = list.get_ref<Json::array_t&>();
  items.insert(items.end(), std::make_move_iterator(runs_.begin()), std::make_move_iterator(runs_.end()));
  runs_.clear();
}

void wipe_answer_buffer(std::string& text) {
  core::secure_zero(text.data(), text.size());
  text.clear();
}

void wipe_answer_text(Json& answer) {
  if (!is_json_text_answer(answer)) return;
  for (auto& item : answer) {
    auto& bytes = item.get_binary();
    core::secure_zero(bytes.data(), bytes.size());
  }
}

void wipe_answer_text(Answer& answer) {
  if (answer.is_text()) {
    answer.text().wipe();
  } else {
    wipe_answer_text(answer.value());
  }
}

void reserve_answer_room(std::string& text, std::size_t extra) {
  const std::size_t needed = text.size() + extra;
  if (needed <= text.capacity()) return;
  if (needed < kLargeTextFrom) {
    text.reserve(std::max(needed, 2 * text.capacity()));
    return;
  }
  std::size_t block = kLargeTextBlock;
  while (block - kMappedBlockOverhead <= std::max(needed, 2 * text.capacity())) block *= 2;
  std::string grown;
  grown.reserve(block - kMappedBlockOverhead - 1);  // and its terminating zero
  static_assert(kLargeTextBlock % kHugePage == 0);
  core::advise_huge_pages(grown.data(), grown.capacity() + 1);
  grown.append(text);
  wipe_answer_buffer(text);
  text.swap(grown);
}

template <class Out>
void BasicJsonTextWriter<Out>::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!first_) {
    out_.push_back(',');
  }
  first_ = false;
}

template <class Out>
void BasicJsonTextWriter<Out>::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  first_ = true;
}

template <class Out>
void BasicJsonTextWriter<Out>::close(char bracket) {
  out_.push_back(bracket);
  first_ = false;
}

template <class Out>
void BasicJsonTextWriter<Out>::text(std::string_view s) {
  before_value();
  quoted(s);
}

template <class Out>
void BasicJsonTextWriter<Out>::integer(std::int64_t v) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out_.append(digits, static_cast<std::size_t>(end - digits));
}

template <class Out>
void BasicJsonTextWriter<Out>::boolean(bool v) {
  before_value();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

template <class Out>
void BasicJsonTextWriter<Out>::null() {
  before_value();
  out_.append("null", 4);
}

template <class Out>
void BasicJsonTextWriter<Out>::value(const Json& v) {
  before_value();
  dump_into(out_, v, invalid_utf8());
}

template <class Out>
char* BasicJsonTextWriter<Out>::begin_in_place(std::size_t size) {
  before_value();
  out_.push_back('"');
  out_.resize(out_.size() + size);
  return out_.data() + out_.size() - size;
}

template <class Out>
bool BasicJsonTextWriter<Out>::end_in_place(State before, std::size_t start, std::size_t size, bool made) {
  const std::size_t begin = out_.size() - size;
  const auto extra = made ? escape_extra_if_utf8(std::string_view(out_.data() + begin, size)) : std::nullopt;
  if (!extra) {
    core::secure_zero(out_.data() + begin, size);
    out_.resize(start);
    first_ = before.first;
    after_key_ = before.after_key;
    return false;
  }
  // The escapes go in from the back, each byte moved once, so the text
  // never needs a second buffer.
  if (*extra > 0) {
    out_.resize(out_.size() + *extra);
    char* const text = out_.data() + begin;
    std::size_t to = size + *extra;
    for (std::size_t from = size; from-- > 0 && to > from + 1;) {
      const auto c = static_cast<unsigned char>(text[from]);
      const std::size_t n = escape_length(c);
      to -= n;
      if (n == 1) {
        text[to] = static_cast<char>(c);
      } else {
        write_escape(text + to, c);
      }
    }
  }
  out_.push_back('"');
  return true;
}

template <class Out>
void BasicJsonTextWriter<Out>::quoted(std::string_view s) {
  const std::size_t start = out_.size();
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  bool valid = false;   // the rest of the text checked as UTF-8
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Long texts are mostly plain: eight such bytes are passed over at once.
    for (; i + 8 <= s.size(); i += 8) {
      if (needs_look(word_at(s.data() + i), valid)) break;
    }
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Everything before is ASCII, so the text is valid UTF-8 exactly when
      // the rest is. One that is not (stored by something else than this
      // program) goes to the library, whose replacement of invalid
      // sequences, or whose refusal, is followed byte for byte.
      if (!valid && !is_valid_utf8(s.substr(i))) {
        out_.resize(start);
        dump_into(out_, Json(std::string(s)), invalid_utf8());
        return;
      }
      valid = true;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + run, i - run);
    run = i + 1;
    char escape[6];
    write_escape(escape, c);
    out_.append(escape, escape_length(c));
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
}

template class BasicJsonTextWriter<std::string>;
template class BasicJsonTextWriter<AnswerText>;

}  // namespace brisel
