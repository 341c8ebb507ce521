#pragma once
// The tracking parse: error texts of readers that check a document while it
// is parsed (the update answer, vaults.json, a saved column mapping) name
// where the reader stood, as " at line L column C".
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace brisel {

// Walks the text for the parser (Json::parse or sax_parse over a pair of
// these) and remembers in `*reached` how far it has read, so that errors found
// in the parser's events can name a line and column.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** reached) : p_(p), reached_(reached) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    *reached_ = ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char** reached_;
};

// " at line L column C" for a byte offset into `text` (clamped to its end):
// the line counted from 1, the column in bytes since the last line feed (0
// right after it).
std::string json_text_position(std::string_view text, std::size_t offset);

}  // namespace brisel
