#pragma once
// The entry of the fuzz targets of the structured readers that take a file's
// text: the reader on the input, then row preparation of what it read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/import/prepare.hpp"
#include "commands/import/readers/formats/structured.hpp"
#include "utf8.hpp"

namespace brisel::fuzz {

enum class Input { AnyBytes, Utf8Only };

// Utf8Only skips what the front door never hands over (a file that is not
// UTF-8 fails before any reader).
template <class Reader>
int read_text_input(Reader reader, const std::uint8_t* data, std::size_t size, const char* file_name, Input input) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (input == Input::Utf8Only && !is_valid_utf8(text)) return 0;
  // A copy the reader may take (the XML readers parse in their text).
  auto parsed = reader(std::string(text), file_name);
  if (!parsed) {
    (void)imports::import_error_to_string(parsed.error());
    return 0;
  }
  (void)imports::prepare_sheet_rows(std::move(parsed->sheets));
  return 0;
}

}  // namespace brisel::fuzz
