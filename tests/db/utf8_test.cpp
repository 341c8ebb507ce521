// The strict UTF-8 check, which skips ASCII eight bytes at a time: a bad or
// good sequence at every offset of the words, against the lossy decoder's
// judgement (a text is valid exactly when replacing nothing leaves it whole).
#include <gtest/gtest.h>

#include <string>

#include "brisel/core/unicode.hpp"
#include "utf8.hpp"

namespace brisel::db {
namespace {

TEST(Utf8, ValidAtEveryOffsetOfTheAsciiWords) {
  struct Sequence {
    const char* what;
    std::string bytes;
    bool valid;
  } const kSequences[] = {
      {"ASCII", "a", true},
      {"two bytes", "\xC3\xA4", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"U+FFFD itself", "\xEF\xBF\xBD", true},
      {"lone continuation", "\x80", false},
      {"0xFF", "\xFF", false},
      {"cut three-byte", "\xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"NUL", std::string(1, '\0'), true},
  };
  for (const auto& seq : kSequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'x') + seq.bytes + std::string(after, 'y');
        SCOPED_TRACE(testing::Message() << seq.what << " after " << before << ", then " << after);
        EXPECT_EQ(is_valid_utf8(text), seq.valid);
        EXPECT_EQ(is_valid_utf8(text), core::utf8_replace_invalid(text) == text);
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string(20 * 1024, 'x')));
}

}  // namespace
}  // namespace brisel::db
