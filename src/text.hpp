#pragma once
// Small text helpers shared across modules.
#include <string>
#include <string_view>

namespace brisel {

// UTF-8 with every maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brisel
