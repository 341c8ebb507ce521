/*
 * Hands lossy decoding to the core library and cuts text at code point boundaries.
 */
#include "text.hpp"

#include <algorithm>

#include "brisel/core/unicode.hpp"

namespace brisel {

std::string utf8_lossy(std::string_view in) { return core::utf8_replace_invalid(in); }

std::string first_code_points(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // A last sequence with missing bytes can carry i past the end, hence the clamp.
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace brisel
