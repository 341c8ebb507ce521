#include <gtest/gtest.h>

#include "brisel/core/password_strength.hpp"

namespace brisel::core {
namespace {

struct StrengthCase {
  const char* why;
  std::string_view password;
  int score;
};

// Score = 2*min(bytes, 20) + 10 lower + 10 upper + 10 ASCII digit
//         + 15 other (neither alphabetic nor numeric)
//         + trunc(distinct characters / bytes * 15), capped at 100.
const StrengthCase kCases[] = {
    {"empty", "", 0},
    {"one lower-case letter", "a", 27},
    {"four equal letters: variety 3.75 truncates", "aaaa", 21},
    {"one upper-case letter", "A", 27},
    {"one digit", "7", 27},
    {"one punctuation mark", "!", 32},
    {"space and control characters are other", " \t", 34},
    {"twenty distinct, all four classes", "aB3!cdefghijklmnopqr", 100},
    {"thirty distinct, all four classes", "aB3!cdefghijklmnopqrstuvwxyzCD", 100},
    {"twenty distinct lower-case", "abcdefghijklmnopqrst", 65},
    {"thirty bytes: length capped, variety over 30", "abcdefghijklmnopqrstaaaaaaaaaa", 60},
    {"twenty equal letters score 50", "aaaaaaaaaaaaaaaaaaaa", 50},
    {"a second letter among 25 scores 51", "aaaaaaaaaaaaaaaaaaaaaaaab", 51},
    {"two-byte lower-case letters: variety 7.5 truncates", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8", 41},
    {"Greek upper and lower case", "\xCE\xA9\xCF\x89", 4 * 2 + 10 + 10 + 7},
    {"superscript two is numeric, not a digit, not other", "a\xC2\xB2", 6 + 10 + 10},
    {"vulgar fraction one half is numeric", "\xC2\xBD", 4 + 7},
    {"Arabic-Indic digit is numeric, not an ASCII digit", "\xD9\xA3", 4 + 7},
    {"Roman numeral one: a letter number, upper case, not other", "\xE2\x85\xA0", 6 + 10 + 5},
    {"euro sign is other", "\xE2\x82\xAC", 6 + 15 + 5},
    {"four-byte emoji is other", "\xF0\x9F\x94\x91", 8 + 15 + 3},
    {"CJK ideograph is alphabetic without case", "\xE5\xAF\x86", 6 + 5},
    {"repeated emoji counts once in distinct", "\xF0\x9F\x94\x91\xF0\x9F\x94\x91", 16 + 15 + 1},
};

TEST(PasswordStrength, Table) {
  for (const auto& c : kCases) {
    EXPECT_EQ(static_cast<int>(password_strength_score(c.password)), c.score) << c.why;
  }
}

}  // namespace
}  // namespace brisel::core
