#pragma once
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisel/core/codec.hpp"

namespace brisel::core::testing {

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto v = hex_decode(hex);
  return v ? *v : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The mappings within [from, to) the kernel holds marked for huge pages
// ("hg" among an entry's VmFlags in /proc/self/smaps), as [start, end).
inline std::vector<std::pair<std::uintptr_t, std::uintptr_t>> huge_marked(std::uintptr_t from = 0,
                                                                          std::uintptr_t to = UINTPTR_MAX) {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> marked;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::pair<std::uintptr_t, std::uintptr_t> current{};
  while (std::getline(smaps, line)) {
    if (line.starts_with("VmFlags:")) {
      if (line.find(" hg") != std::string::npos && current.first >= from && current.second <= to) {
        marked.push_back(current);
      }
    } else if (const auto dash = line.find('-'); dash != std::string::npos && line.find(' ') > dash &&
                                                 std::isxdigit(static_cast<unsigned char>(line[0]))) {
      current = {std::stoull(line.substr(0, dash), nullptr, 16),
                 std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16)};
    }
  }
  return marked;
}

}  // namespace brisel::core::testing
