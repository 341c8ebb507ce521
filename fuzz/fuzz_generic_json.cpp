// The generic JSON reader on arbitrary bytes (the JSON parser checks UTF-8).
#include "text_reader_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brisel::fuzz::read_text_input(brisel::imports::read_generic_json, data, size, "fuzz.json", brisel::fuzz::Input::AnyBytes);
}
