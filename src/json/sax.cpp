#include "json/sax.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace brisel::json_input {

namespace {

// Builds the tree from the SAX events, moving every string into place, and
// stops the parse at the first container that would be kMaxDepth deep.
class CheckingBuilder {
 public:
  explicit CheckingBuilder(Value& root) : root_(root) {}

  bool null() { return value(Value(nullptr)); }
  bool boolean(bool b) { return value(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return value(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return value(Value(n)); }
  bool number_float(Value::number_float_t d, const std::string&) { return value(Value(d)); }
  bool string(std::string& s) { return value(Value(std::move(s))); }
  bool binary(Value::binary_t&) { return false; }  // never sent by the JSON parser

  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (!charge(96 + (k.size() > 15 ? k.size() : 0))) return false;
    slot_ = &stack_.back()->get_ref<Value::object_t&>()[std::move(k)];
    return true;
  }

  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) {
    error_at_ = at;
    error_ = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, ..."
    if (const auto close = error_.find("] "); error_.rfind("[json.exception.", 0) == 0 && close != std::string::npos) {
      error_.erase(0, close + 2);
    }
    // The text read before the fault may be a secret of the file; the line
    // and column say where it is.
    if (const auto from = error_.find("; last read: '"); from != std::string::npos) {
      const auto to = error_.rfind("'; expected ");
      error_.erase(from, to != std::string::npos && to > from ? to + 1 - from : std::string::npos);
    }
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool too_large() const { return too_large_; }
  const std::string& error() const { return error_; }
  std::size_t error_at() const { return error_at_; }

 private:
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Value::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  // What a value takes in the tree, beyond the text it holds: an array's
  // element with the slack of its vector's growth, or the member's node of
  // an object's map (its key added in key()); a string's or a container's
  // own allocation. False, the parse ended, once the tally passes the bound.
  bool count(const Value& v) {
    std::size_t cost = !stack_.empty() && stack_.back()->is_object() ? 0 : 32;
    if (v.is_string()) cost += 48 + v.get_ref<const std::string&>().size();
    if (v.is_structured()) cost += 64;
    return charge(cost);
  }
  bool charge(std::size_t cost) {
    tree_bytes_ += cost;
    if (tree_bytes_ <= kMaxTreeBytes) return true;
    too_large_ = true;
    return false;
  }
  bool value(Value&& v) {
    if (!count(v)) return false;
    place(std::move(v));
    return true;
  }
  bool open(Value::value_t t) {
    if (stack_.size() + 1 >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    Value v(t);
    if (!count(v)) return false;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
  bool too_deep_ = false;
  bool too_large_ = false;
  std::size_t tree_bytes_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
};

// "parse error at line L, column C: " for the byte at `at` (both from 1,
// columns counted in bytes, as the parser counts them).
std::string position_text(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, std::min(at, text.size()));
  std::size_t line = 1;
  for (char c : before) line += c == '\n' ? 1 : 0;
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? before.size() + 1 : before.size() - last_newline;
  return fmt::format("parse error at line {}, column {}: ", line, column);
}

// Where the bracket that opens the kMaxDepth-th level stands. The parser
// read the text up to there without fault.
std::string depth_error(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == kMaxDepth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return position_text(text, at) + fmt::format("syntax error while parsing value - nested {} or more levels deep", kMaxDepth);
}

}  // namespace

Result<Value> parse_document(std::string_view text) {
  // nlohmann skips a byte-order mark by itself; a JSON text has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail(std::string("parse error at line 1, column 1: syntax error while parsing value - unexpected byte-order mark"));
  }
  Value root;
  CheckingBuilder builder(root);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.data(), text.data() + text.size(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
  if (ok) return root;
  if (builder.too_deep()) return fail(depth_error(text));
  if (builder.too_large()) return fail(std::string(kTreeTooLarge));
  // Number overflows come without a position.
  if (builder.error().rfind("parse error at line ", 0) != 0) {
    return fail(position_text(text, builder.error_at() == 0 ? 0 : builder.error_at() - 1) + builder.error());
  }
  return fail(builder.error());
}

const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto& members = v.get_ref<const Value::object_t&>();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

std::string text_of(const Value* v) {
  if (!v || !v->is_string()) return {};
  return v->get_ref<const std::string&>();
}

}  // namespace brisel::json_input
