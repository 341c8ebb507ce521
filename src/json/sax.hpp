#pragma once
// One JSON document read for the password-manager readers of the structured
// imports, through nlohmann-json's SAX interface with a checking handler: a
// document nested 128 or more levels deep (arrays and objects) is refused
// before any deeper value is built, text after the document is refused, and
// a leading UTF-8 byte-order mark is refused rather than skipped. The tree keeps object
// members in ascending byte order of their keys (std::map of std::string);
// of two members with one key, the later wins.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace brisel::json_input {

using Value = nlohmann::json;

// Arrays and objects nested this deep are refused.
inline constexpr std::size_t kMaxDepth = 128;
// The tree costs many times the text it comes from (an object member about
// a hundred bytes for the five of "\"\":1,"), so the parse keeps a tally of
// what the values it builds take and refuses a document, with
// kTreeTooLarge, before the tally passes this.
inline constexpr std::size_t kMaxTreeBytes = std::size_t{256} << 20;
inline constexpr std::string_view kTreeTooLarge = "Datei zu groß: die JSON-Struktur braucht mehr als 256 MB Speicher";

// The document, or the parser's description of the fault with its line and
// column ("parse error at line 1, column 5: ...").
Result<Value> parse_document(std::string_view text);

// The member of an object by its exact key; none when `v` is not an object
// or has no such member.
const Value* member(const Value& v, std::string_view key);
inline const Value* member(const Value* v, std::string_view key) { return v ? member(*v, key) : nullptr; }

// A string's content; the empty text for anything else (also none).
std::string text_of(const Value* v);

// A, else B: member `a` when it exists, whatever its type, else member `b`.
inline const Value* member_else(const Value& v, std::string_view a, std::string_view b) {
  const Value* first = member(v, a);
  return first ? first : member(v, b);
}

}  // namespace brisel::json_input
