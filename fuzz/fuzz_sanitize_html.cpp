// The HTML sanitiser on arbitrary bytes (a mail's HTML part is UTF-8 after
// decoding, but the parser takes any bytes).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/mail/mail.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)brisel::commands::sanitize_html(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
