// The remote-desktop file reader on UTF-8 text.
#include "text_reader_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brisel::fuzz::read_text_input(brisel::imports::read_rdp_file, data, size, "fuzz.rdp", brisel::fuzz::Input::Utf8Only);
}
