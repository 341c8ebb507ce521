#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "brisel/core/codec.hpp"

namespace brisel::core::testing {

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto v = hex_decode(hex);
  return v ? *v : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace brisel::core::testing
