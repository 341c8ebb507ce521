#include <gtest/gtest.h>

#include <string>

#include "brisel/core/unicode.hpp"

namespace brisel::core {
namespace {

TEST(FoldText, LowerCasesAllOfUnicodeWithFullMappings) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ÄÖÜ", "äöü"},
      {"Straße GROSS", "straße gross"},
      {"İ", "i\xCC\x87"},            // one character becomes two (SpecialCasing)
      {"ΟΔΟΣ", "οδος"},              // final sigma at the end of a word
      {"ΣΑΣ ΣΑ", "σας σα"},          // medial and final sigma
      {"Σ", "σ"},                    // a lone capital sigma is not final
      {"ABC-123", "abc-123"},        // ASCII takes the fast path
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

TEST(FoldText, ReplacesInvalidUtf8BeforeLowerCasing) {
  EXPECT_EQ(fold_text("A\xE4" "B"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(fold_text("\xF0\x9F\x98"), "\xEF\xBF\xBD");  // a truncated sequence is one replacement
  EXPECT_EQ(utf8_replace_invalid("ok\xC3\xA4\xFF"), "ok\xC3\xA4\xEF\xBF\xBD");
}

TEST(UnicodeProperties, ClassifyBeyondAscii) {
  EXPECT_TRUE(is_white_space(0x00A0));   // no-break space
  EXPECT_TRUE(is_white_space(0x3000));   // ideographic space
  EXPECT_FALSE(is_white_space(0x200B));  // zero-width space is not White_Space
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_numeric(U'²'));         // No
  EXPECT_TRUE(is_numeric(0x0663));       // Arabic-Indic digit three, Nd
  EXPECT_TRUE(is_uppercase(U'Ä'));
  EXPECT_TRUE(is_lowercase(U'ß'));
  EXPECT_FALSE(is_letter_or_digit(U'-'));
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("\xC2\xA0 Name\t\xE3\x80\x80"), "Name");
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(code_point_count("äb"), 2u);
}

TEST(AppendUtf16, JoinsSurrogatePairsAndReplacesLoneOnes) {
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {u"Größe", "Größe"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                       // a pair
      {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},            // a high surrogate at the end
      {std::u16string{u'\xDE00', u'a'}, "\xEF\xBF\xBD" "a"},     // a low surrogate first
      {std::u16string{u'\xD83D', u'b'}, "\xEF\xBF\xBD" "b"},     // a high surrogate before a letter
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf16(out, c.units);
    EXPECT_EQ(out, "x" + c.utf8);
  }
}

}  // namespace
}  // namespace brisel::core
