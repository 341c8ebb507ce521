#pragma once
#include <cstdint>
#include <string_view>

namespace brisel::core {

// 0..100 from UTF-8 byte length, character classes and distinct characters.
std::uint8_t password_strength_score(std::string_view password_utf8);

}  // namespace brisel::core
