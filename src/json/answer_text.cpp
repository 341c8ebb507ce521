#include "json/answer_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "brisel/core/huge_pages.hpp"
#include "brisel/core/secret.hpp"
#include "brisel/core/wipe.hpp"
#include "db/utf8.hpp"

namespace brisel {
namespace {

// The binary subtypes that mark a carried JSON text: a list item's, and the
// empty marker in front of a whole answer's text. No command answers bytes
// of its own in a binary value.
constexpr std::uint64_t kJsonTextSubtype = 0x4A53;
constexpr std::uint64_t kWholeTextSubtype = 0x4A57;

const char* chars_of(const Json::binary_t& bytes) { return reinterpret_cast<const char*>(bytes.data()); }

bool has_subtype(const Json& v, std::uint64_t subtype) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == subtype;
}

// A whole answer's text, or null for any other answer.
const std::string* whole_text_of(const Json& answer) {
  if (!answer.is_array() || answer.size() != 2 || !has_subtype(answer.front(), kWholeTextSubtype) ||
      !answer.back().is_string())
    return nullptr;
  return &answer.back().get_ref<const std::string&>();
}

void dump_into(std::string& out, const Json& value) {
  // Straight onto `out`, as dump() writes into a string of its own.
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            Json::error_handler_t::replace);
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

// Whether one of the eight bytes of `word` needs a look of its own: a
// control character, a quote, a backslash, or (unless the rest of the text
// is known to be valid UTF-8) a byte of a multi-byte sequence.
bool needs_look(std::uint64_t word, bool utf8_checked) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  const std::uint64_t special =
      below_space | has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\'));
  return special != 0 || (!utf8_checked && (word & kHighBits) != 0);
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

}  // namespace

bool is_json_text_answer(const Json& answer) {
  // A list is written as a whole, so its first item tells; an empty list
  // dumps as the same "[]" either way.
  if (!answer.is_array() || answer.empty()) return false;
  const Json& first = answer.front();
  return has_subtype(first, kJsonTextSubtype) || whole_text_of(answer) != nullptr;
}

void append_answer_text(std::string& out, const Json& answer) {
  if (const std::string* whole = whole_text_of(answer)) {
    reserve_answer_room(out, whole->size());
    out.append(*whole);
  } else if (is_json_text_answer(answer)) {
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

std::string answer_text(const Json& answer) {
  std::string out;
  append_answer_text(out, answer);
  return out;
}

Json answer_value(Json answer) {
  if (const std::string* whole = whole_text_of(answer)) return Json::parse(*whole);
  if (!is_json_text_answer(answer)) return answer;
  return Json::parse(answer_text(answer));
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

Json whole_text_answer(std::string text) {
  Json answer = Json::array();
  answer.push_back(Json::binary({}, kWholeTextSubtype));
  answer.push_back(std::move(text));
  return answer;
}

void wipe_answer_buffer(std::string& text) {
  core::secure_zero(text.data(), text.size());
  text.clear();
}

void wipe_answer_text(Json& answer) {
  if (whole_text_of(answer)) {
    wipe_answer_buffer(answer.back().get_ref<std::string&>());
  } else if (is_json_text_answer(answer)) {
    for (auto& item : answer) {
      auto& bytes = item.get_binary();
      core::secure_zero(bytes.data(), bytes.size());
    }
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

void JsonTextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!first_) {
    out_.push_back(',');
  }
  first_ = false;
}

void JsonTextWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  first_ = true;
}

void JsonTextWriter::close(char bracket) {
  out_.push_back(bracket);
  first_ = false;
}

void JsonTextWriter::text(std::string_view s) {
  before_value();
  quoted(s);
}

void JsonTextWriter::integer(std::int64_t v) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out_.append(digits, end);
}

void JsonTextWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void JsonTextWriter::null() {
  before_value();
  out_.append("null");
}

void JsonTextWriter::value(const Json& v) {
  before_value();
  dump_into(out_, v);
}

char* JsonTextWriter::begin_in_place(std::size_t size) {
  before_value();
  out_.push_back('"');
  out_.resize(out_.size() + size);
  return out_.data() + out_.size() - size;
}

bool JsonTextWriter::end_in_place(State before, std::size_t start, std::size_t size, bool made) {
  const std::size_t begin = out_.size() - size;
  if (!made || !db::is_valid_utf8(std::string_view(out_.data() + begin, size))) {
    core::secure_zero(out_.data() + begin, size);
    out_.resize(start);
    first_ = before.first;
    after_key_ = before.after_key;
    return false;
  }
  // The escapes go in from the back, each byte moved once, so the text
  // never needs a second buffer.
  std::size_t extra = 0;
  for (std::size_t i = begin; i < out_.size(); ++i) {
    for (std::uint64_t word = 0; i + sizeof word <= out_.size(); i += sizeof word) {
      std::memcpy(&word, out_.data() + i, sizeof word);
      if (needs_look(word, true)) break;
    }
    if (i == out_.size()) break;
    extra += escape_length(static_cast<unsigned char>(out_[i])) - 1;
  }
  if (extra > 0) {
    out_.resize(out_.size() + extra);
    char* const text = out_.data() + begin;
    std::size_t to = size + extra;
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

void JsonTextWriter::quoted(std::string_view s) {
  const std::size_t start = out_.size();
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  bool valid = false;   // the rest of the text checked as UTF-8
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Long texts are mostly plain: eight such bytes are passed over at once.
    for (std::uint64_t word = 0; i + sizeof word <= s.size(); i += sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (needs_look(word, valid)) break;
    }
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Everything before is ASCII, so the text is valid UTF-8 exactly when
      // the rest is. One that is not (stored by something else than this
      // program) goes to the library, whose replacement of invalid
      // sequences is followed byte for byte.
      if (!valid && !db::is_valid_utf8(s.substr(i))) {
        out_.resize(start);
        append_answer_text(out_, Json(std::string(s)));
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

}  // namespace brisel
