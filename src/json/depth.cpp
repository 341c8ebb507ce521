#include "json/depth.hpp"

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

Json parse_json_noting_duplicate(std::string_view text, std::vector<std::string>& duplicate,
                                 bool allow_exceptions) {
  duplicate.clear();
  // keys[i] is the member being read at level i + 1 ("" inside an array);
  // seen[level] the names the object at that level has given so far. The
  // parser reports a container's start with the number of containers
  // already open, and a key with the level of its own object.
  std::vector<std::string> keys;
  std::vector<std::unordered_set<std::string>> seen;
  auto note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    const auto level = static_cast<std::size_t>(depth);
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        keys.resize(level);
        keys.emplace_back();
        if (seen.size() < level + 2) seen.resize(level + 2);
        seen[level + 1].clear();
        break;
      case Json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        keys.resize(level);
        keys[level - 1] = name;
        if (!seen[level].insert(name).second && duplicate.empty()) duplicate = keys;
        break;
      }
      default:
        break;
    }
    return true;
  };
  return Json::parse(text.begin(), text.end(), note, allow_exceptions);
}

}  // namespace brisel
