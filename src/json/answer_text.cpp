#include "json/answer_text.hpp"

#include <charconv>

#include "db/utf8.hpp"

namespace brisel {
namespace {

// The binary subtype that marks a carried JSON text; no command answers
// bytes of its own in a binary value.
constexpr std::uint64_t kJsonTextSubtype = 0x4A53;

const char* chars_of(const Json::binary_t& bytes) { return reinterpret_cast<const char*>(bytes.data()); }

}  // namespace

bool is_json_text_answer(const Json& answer) {
  // A list is written as a whole, so its first item tells; an empty list
  // dumps as the same "[]" either way.
  if (!answer.is_array() || answer.empty()) return false;
  const Json& first = answer.front();
  return first.is_binary() && first.get_binary().has_subtype() && first.get_binary().subtype() == kJsonTextSubtype;
}

void append_answer_text(std::string& out, const Json& answer) {
  if (is_json_text_answer(answer)) {
    std::size_t size = out.size() + 1 + answer.size();
    for (const auto& item : answer) size += item.get_binary().size();
    out.reserve(size);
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
    // Straight onto `out`, as dump() writes into a string of its own.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(answer, false, false, 0);
  }
}

std::string answer_text(const Json& answer) {
  std::string out;
  append_answer_text(out, answer);
  return out;
}

Json answer_value(Json answer) {
  if (!is_json_text_answer(answer)) return answer;
  return Json::parse(answer_text(answer));
}

Json json_text_item(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Json::binary(Json::binary_t::container_type(bytes, bytes + text.size()), kJsonTextSubtype);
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

void JsonTextWriter::null() {
  before_value();
  out_.append("null");
}

void JsonTextWriter::quoted(std::string_view s) {
  const std::size_t start = out_.size();
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  bool valid = false;   // the rest of the text checked as UTF-8
  for (std::size_t i = 0; i < s.size(); ++i) {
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
    out_.push_back('\\');
    switch (c) {
      case '"': out_.push_back('"'); break;
      case '\\': out_.push_back('\\'); break;
      case '\b': out_.push_back('b'); break;
      case '\t': out_.push_back('t'); break;
      case '\n': out_.push_back('n'); break;
      case '\f': out_.push_back('f'); break;
      case '\r': out_.push_back('r'); break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out_.append("u00");
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 0xF]);
      }
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
}

}  // namespace brisel
