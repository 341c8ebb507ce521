#include "text.hpp"

#include "brisel/core/unicode.hpp"

namespace brisel {

std::string utf8_lossy(std::string_view in) { return core::utf8_replace_invalid(in); }

}  // namespace brisel
