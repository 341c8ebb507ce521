#pragma once
// Small text helpers shared across modules.
#include <cstddef>
#include <string>
#include <string_view>

namespace brisel {

// UTF-8 with every maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `n` code points of valid UTF-8 (all of it when shorter).
std::string first_code_points(std::string_view utf8, std::size_t n);

}  // namespace brisel
