#include "json/depth.hpp"

#include <iterator>
#include <unordered_set>

namespace brisel {

bool json_text_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

namespace {

// nlohmann's DOM builder fed by its SAX parse, noting the first member an
// object gives twice. (The parse with a callback would do the same, but after
// every object it scans the whole enclosing container for discarded values,
// which makes a long array of objects quadratic.)
class DuplicateNotingDom : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  DuplicateNotingDom(Json& result, bool allow_exceptions, std::vector<std::string>& duplicate)
      : Base(result, allow_exceptions), duplicate_(duplicate) {}

  bool start_object(std::size_t len) {
    open_.emplace_back();
    return Base::start_object(len);
  }
  bool start_array(std::size_t len) {
    open_.emplace_back();
    return Base::start_array(len);
  }
  bool end_object() {
    open_.pop_back();
    return Base::end_object();
  }
  bool end_array() {
    open_.pop_back();
    return Base::end_array();
  }
  bool key(std::string& name) {
    Level& level = open_.back();
    level.key = name;
    if (!level.note(name) && duplicate_.empty()) {
      for (const auto& l : open_) duplicate_.push_back(l.key);
    }
    return Base::key(name);
  }

 private:
  // One open array or object: the member being read ("" in an array) and
  // the names the object has given so far, looked up in a list while it is
  // short and in a set once it is not.
  struct Level {
    static constexpr std::size_t kListed = 16;
    std::string key;
    std::vector<std::string> names;
    std::unordered_set<std::string> many;
    // False when the name was given before.
    bool note(const std::string& name) {
      if (!many.empty()) return many.insert(name).second;
      for (const auto& n : names) {
        if (n == name) return false;
      }
      names.push_back(name);
      if (names.size() > kListed) {
        many.insert(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
        names.clear();
      }
      return true;
    }
  };

  std::vector<std::string>& duplicate_;
  std::vector<Level> open_;
};

}  // namespace

Json parse_json_noting_duplicate(std::string_view text, std::vector<std::string>& duplicate, bool allow_exceptions) {
  duplicate.clear();
  Json result;
  DuplicateNotingDom dom(result, allow_exceptions, duplicate);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &dom);
  if (!parsed || dom.is_errored()) return Json(Json::value_t::discarded);
  return result;
}

}  // namespace brisel
