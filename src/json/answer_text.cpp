#include "json/answer_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "brisel/core/wipe.hpp"
#include "utf8.hpp"

namespace brisel {
namespace {

// The library's writer, writing onto the end of a string through
// reserve_wiping.
class OutputTo final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit OutputTo(std::string& out) : out_(out) {}
  void write_character(char c) override {
    reserve_wiping(out_, 1);
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t n) override {
    reserve_wiping(out_, n);
    out_.append(s, n);
  }

 private:
  std::string& out_;
};

void dump_into(std::string& out, const Json& value, Json::error_handler_t invalid_utf8) {
  nlohmann::detail::serializer<Json> writer(std::make_shared<OutputTo>(out), ' ', invalid_utf8);
  writer.dump(value, false, false, 0);
}

// The escape of a byte inside a quoted text, as the library writes it; empty
// for a byte written as it is.
std::string_view escape_of(unsigned char c, char (&buffer)[6]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (c >= 0x20) return {};
  constexpr char kHex[] = "0123456789abcdef";
  buffer[0] = '\\';
  buffer[1] = 'u';
  buffer[2] = '0';
  buffer[3] = '0';
  buffer[4] = kHex[c >> 4];
  buffer[5] = kHex[c & 0xF];
  return {buffer, 6};
}

// Whether one of the eight bytes at `at` is a quote, a backslash or a
// control character (bytes past ASCII are none of them).
bool has_byte_to_escape(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return (below_space | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace

Answer Answer::from_text(std::string text) {
  Answer a;
  a.text_ = std::move(text);
  a.is_text_ = true;
  return a;
}

Answer& Answer::operator=(Answer&& other) noexcept {
  if (this != &other) {
    core::wipe_string(text_);
    value_ = std::move(other.value_);
    text_ = std::move(other.text_);
    is_text_ = other.is_text_;
  }
  return *this;
}

Answer::~Answer() { core::wipe_string(text_); }

void append_answer_text(std::string& out, const Answer& answer) {
  if (answer.is_text()) {
    reserve_wiping(out, answer.text().size());
    out.append(answer.text());
  } else {
    dump_into(out, answer.value(), Json::error_handler_t::replace);
  }
}

std::string answer_text(const Answer& answer) {
  std::string out;
  append_answer_text(out, answer);
  return out;
}

std::string marked_answer_text(char mark, Answer&& answer) {
  std::string out;
  if (answer.is_text() && answer.text_.capacity() > answer.text_.size()) {
    out = std::exchange(answer.text_, std::string());
    const std::size_t n = out.size();
    out.push_back(mark);  // within its capacity: the buffer stays where it is
    std::memmove(out.data() + 1, out.data(), n);
    out[0] = mark;
  } else {
    out.push_back(mark);
    append_answer_text(out, answer);
    wipe_answer_text(answer);
  }
  answer.value_ = Json();
  return out;
}

Json answer_value(const Answer& answer) {
  if (answer.is_text()) return Json::parse(answer.text());
  return answer.value();
}

Json answer_value(Answer&& answer) {
  if (answer.is_text()) return Json::parse(answer.text());
  return std::move(answer.value());
}

Result<Json> answered_value(Result<Answer> answer) {
  if (!answer) return fail(std::move(answer.error()));
  return answer_value(std::move(*answer));
}

void wipe_answer_text(Answer& answer) { core::wipe_string(answer.text_); }

Answer secret_text_answer(std::string_view secret) {
  std::string text;
  // The quotes, and one byte more for the reply's mark (marked_answer_text).
  reserve_wiping(text, secret.size() + 3);
  JsonTextWriter(text).text(secret);
  return Answer::from_text(std::move(text));
}

void grow_wiping(std::string& text, std::size_t extra) {
  std::string grown;
  grown.reserve(std::max(text.size() + extra, 2 * text.capacity()));
  grown.append(text);
  core::wipe_string(text);
  text.swap(grown);
}

void JsonTextWriter::open(char bracket) {
  before_value();
  put(bracket);
  first_ = true;
}

void JsonTextWriter::close(char bracket) {
  put(bracket);
  first_ = false;
}

void JsonTextWriter::constant_key(std::string_view name) {
  before_value();
  put('"');
  put(name);
  put("\":");
  after_key_ = true;
}

void JsonTextWriter::text(std::string_view s) {
  if (valid_text(s)) return;
  // A text that is not valid UTF-8 (stored by something else than this
  // program) goes to the library, whose replacement of invalid sequences,
  // or whose refusal, is followed byte for byte.
  before_value();
  dump_into(out_, Json(std::string(s)), strict_ ? Json::error_handler_t::strict : Json::error_handler_t::replace);
}

bool JsonTextWriter::valid_text(std::string_view s) {
  if (!is_valid_utf8(s)) return false;
  before_value();
  quoted(s);
  return true;
}

void JsonTextWriter::quoted(std::string_view s) {
  reserve_wiping(out_, s.size() + 2);
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  char buffer[6];
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Long texts are mostly plain: eight bytes without a quote, a backslash
    // or a control character are passed over at once.
    while (i + 8 <= s.size() && !has_byte_to_escape(s.data() + i)) i += 8;
    if (i == s.size()) break;
    const std::string_view escape = escape_of(static_cast<unsigned char>(s[i]), buffer);
    if (escape.empty()) continue;
    put(s.substr(run, i - run));
    put(escape);
    run = i + 1;
  }
  put(s.substr(run));
  put('"');
}

void JsonTextWriter::integer(std::int64_t v) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonTextWriter::number(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  // The library's own conversion, so a number reads as the value's dump().
  char digits[64];
  const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, v);
  put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonTextWriter::boolean(bool v) {
  before_value();
  put(v ? std::string_view("true") : std::string_view("false"));
}

void JsonTextWriter::null() {
  before_value();
  put("null");
}

void JsonTextWriter::value(const Json& v) {
  // A listing's numbers and nulls (a port, a score) are written here, one or
  // more on every row: they skip the library's writer, which they would
  // leave the same.
  if (v.is_null()) return null();
  if (v.is_number_integer() && !v.is_number_unsigned()) return integer(v.get<std::int64_t>());
  before_value();
  dump_into(out_, v, strict_ ? Json::error_handler_t::strict : Json::error_handler_t::replace);
}

}  // namespace brisel
