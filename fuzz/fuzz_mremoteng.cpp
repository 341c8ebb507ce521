// The mRemoteNG XML reader on arbitrary bytes (pugixml takes any bytes).
#include "text_reader_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brisel::fuzz::read_text_input(brisel::imports::read_mremoteng_xml, data, size, "fuzz.xml", brisel::fuzz::Input::AnyBytes);
}
