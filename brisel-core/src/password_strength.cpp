// Strength score 0..100. Two sizes are in play and must stay apart: L counts
// UTF-8 bytes, D counts distinct code points, so non-ASCII passwords earn a
// smaller variety term than ASCII ones with the same number of characters.
#include "brisel/core/password_strength.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace brisel::core {

namespace {

constexpr std::size_t kLengthCap = 20;
constexpr int kPointsPerByte = 2;
constexpr int kClassPoints = 10;
constexpr int kOtherPoints = 15;
constexpr float kVarietyPoints = 15.0f;
constexpr int kMaxScore = 100;

// Input is expected to be valid UTF-8; a stray ill-formed sequence counts as
// U+FFFD (a symbol) rather than being dropped.
std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  int32_t i = 0;
  while (i < len) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(p, i, len, c);
    out.push_back(c);
  }
  return out;
}

bool is_numeric(UChar32 c) {
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint8_t password_strength_score(std::string_view password_utf8) {
  const std::size_t L = password_utf8.size();
  std::vector<UChar32> chars = code_points(password_utf8);

  int score = kPointsPerByte * static_cast<int>(std::min(L, kLengthCap));
  auto any = [&](auto pred) { return std::any_of(chars.begin(), chars.end(), pred); };
  if (any([](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_LOWERCASE) != 0; })) {
    score += kClassPoints;
  }
  if (any([](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_UPPERCASE) != 0; })) {
    score += kClassPoints;
  }
  if (any([](UChar32 c) { return c >= '0' && c <= '9'; })) {
    score += kClassPoints;
  }
  if (any([](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) == 0 && !is_numeric(c); })) {
    score += kOtherPoints;
  }

  std::sort(chars.begin(), chars.end());
  const std::size_t D = static_cast<std::size_t>(std::unique(chars.begin(), chars.end()) - chars.begin());
  // The variety term is defined in single precision; keep it there so the
  // truncation lands where every other implementation of the score lands.
  const float variety = static_cast<float>(D) / static_cast<float>(std::max<std::size_t>(L, 1)) * kVarietyPoints;
  score += static_cast<int>(std::clamp(variety, 0.0f, 255.0f));

  return static_cast<std::uint8_t>(std::min(score, kMaxScore));
}

}  // namespace brisel::core
